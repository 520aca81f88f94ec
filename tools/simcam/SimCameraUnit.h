#pragma once
// The camera side of a simulated tracking unit: calibration files of a rig
// and the plug-in list in a folder, the simulated camera plug-in loaded from
// that list, the targets' models stored active in the folder's models.db,
// and the simulator's ground truth at hand. What runs the frames is up to the
// owner: the whole processing thread (SimTrackingUnit), or a benchmark's own
// point detector and tracker when it measures those pieces alone.

#include <string>
#include <vector>

#include "cameras/CameraPluginLoader.h"
#include "cameras/ICameraPlugin.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamTruth.h"
#include "tracking/DeviceModel.h"
#include "tracking/Tracker.h"

namespace simunit {

using Points = std::vector<TVector<float>>;

// A model over the points with its full distance table; at most 5 points
// have to match.
DeviceModel MakeModel(const std::string& name, const Points& points, bool active = true);

// `markers` points within 8 cm of the first one, 4.5 to 16 cm apart, whose
// distances differ from one another by at least 4 mm, as real targets are
// designed. The same seed gives the same constellation.
Points Constellation(unsigned seed, int markers = 5);

// The simulator's <marker> elements of a constellation.
std::string MarkerXml(const Points& markers);

// The tracking server core's default filter strengths and ranges.
void InitTracker(Tracker& tracker, double positionStrength = 0.79,
                 double orientationStrength = 0.84);

// One simulated target: its id in the scene (its model is "model<id>"), its
// markers, and the motion settings (the XML of the simulator's <target>
// without id and markers).
struct TargetSetup {
    int id;
    Points markers;
    std::string motion;
};

// The name of the model of simulator target `id`.
std::string ModelName(int id);

struct UnitOptions {
    rigfixture::Rig rig = rigfixture::MakeStereoRig();
    // Further simulator settings: noise, loose markers, image size, ...
    std::string extra;
    // "lockstep" (every pass gets the next frame at once) or "realtime".
    std::string pacing = "lockstep";
    int seed = 5;
    // The cameras' frame rate, Hz.
    double frameRate = 60.0;
};

class SimCameraUnit {
public:
    // Everything lives in `folder`, which must exist; the process-wide model
    // database is reopened on folder/models.db and emptied first.
    SimCameraUnit(const std::string& folder, const std::vector<TargetSetup>& targets,
                  UnitOptions options = UnitOptions());
    // Stops the cameras and empties and closes the model database.
    virtual ~SimCameraUnit();
    SimCameraUnit(const SimCameraUnit&) = delete;
    SimCameraUnit& operator=(const SimCameraUnit&) = delete;

    // Reads the simulator's truth of its current frame into `truth`.
    void FetchTruth();
    // The true pose of target `id` in the fetched frame (identity if unknown).
    TMatrix<float> TruePose(int id) const;
    // True when every camera sees every marker of target `id` in its image.
    bool FullyVisible(int id) const;

    std::string folder;
    rigfixture::Rig rig;
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = nullptr;
    SimCamGroundTruthFunction truthOf = nullptr;
    SimCamTruth truth;
    // False when the simulated camera could not be loaded.
    bool ok = false;
};

}  // namespace simunit
