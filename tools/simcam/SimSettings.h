#pragma once
// The simulated camera's settings, read from the settings sections of its
// plug-in list entry. Every section adds to what earlier ones set: cameras,
// targets and loose markers accumulate, single values are replaced.
//
//   <settings>
//     <seed>7</seed>                          every run with one seed is the same
//     <pacing>realtime</pacing>               or lockstep: a new frame on every request
//     <calibrationFolder>/path</calibrationFolder>   where kesa_<key>.cam files are
//     <camera>left</camera> <camera>right</camera>   camera keys, in index order
//     <imageWidth>640</imageWidth> <imageHeight>480</imageHeight>
//     <framerate>60</framerate> <framerates>30 60 120</framerates>
//     <shutter>1</shutter> <shutterMin>0.1</shutterMin> <shutterMax>10</shutterMax>
//     <pixelSize>0.006</pixelSize>             sensor pixel size, millimetres
//     <noise>0.1</noise>                      Gaussian pixel noise, standard deviation
//     <dropout>0.05</dropout>                 chance that a camera misses a marker
//     <ghosts>2</ghosts>                      false markers per camera and frame
//     <shuffle>1</shuffle>                    deliver markers in random order
//     <discRadius>3</discRadius>              marker disc radius in rendered images
//     <mergeDistance>5</mergeDistance>        markers closer than this in an image (pixels)
//                                             are seen as one blob; 0: never
//     <target>
//       <id>1</id>
//       <marker>0 0 0</marker> <marker>0.06 0 0</marker> ...   metres, target frame
//       (or <markerCount>4</markerCount> <size>0.12</size> for a generated one)
//       <motion>orbit</motion>                static, orbit or random
//       <position>0 0 1.5</position> <rotation>0 0 0</rotation>   degrees
//       <radius>0.2</radius> <period>4</period> <axis>0 0 1</axis>   orbit
//       <amplitude>0.1</amplitude> <angle>20</angle>                 random
//     </target>
//     <looseMarker> the motion keys of a target </looseMarker>
//   </settings>

#include <cstdint>
#include <string>
#include <vector>

#include "simcam/SimScene.h"
#include "foundation/XMLSection.h"

namespace simcam {

enum class Pacing { RealTime, LockStep };

struct SimSettings {
    bool configured = false;  // at least one settings section was given
    std::uint64_t seed = 1;
    Pacing pacing = Pacing::RealTime;
    std::string calibrationFolder;
    std::vector<std::string> cameraKeys;
    int imageWidth = 640;
    int imageHeight = 480;
    double framerate = 60.0;
    std::vector<double> framerates{30.0, 60.0, 120.0};
    double shutter = 1.0;
    double shutterMin = 0.1;
    double shutterMax = 10.0;
    double pixelSize = 0.006;
    double noise = 0.0;
    double dropout = 0.0;
    int ghosts = 0;
    bool shuffle = false;
    double discRadius = 3.0;
    double mergeDistance = 0.0;
    std::vector<SimTarget> targets;
    std::vector<Motion> looseMarkers;

    // Every value that could not be used, one readable line each.
    std::vector<std::string> errors;
};

// Adds one settings section to the settings; bad values are recorded in
// settings.errors and leave the earlier value.
void ApplySettings(const XMLSection& section, SimSettings& settings);

// Checks the settings as a whole (camera count, ranges); appends to errors.
void ValidateSettings(SimSettings& settings);

}  // namespace simcam
