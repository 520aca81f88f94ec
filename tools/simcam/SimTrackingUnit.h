#pragma once
// A whole tracking unit on the simulated camera plug-in: calibration files of
// a rig and the plug-in list in a folder, the plug-in loaded from that list,
// the targets' models stored active in the folder's models.db, a point
// detector with the tracking-mode settings of the tracking core, and a
// tracker over the stored models. After every pass the simulator's ground
// truth of the frame is at hand. Tests, benchmarks and the demo run frames
// through it.

#include <memory>
#include <string>
#include <vector>

#include "simcam/RigFixture.h"
#include "cameras/CameraPluginLoader.h"
#include "cameras/PointDetector.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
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

struct UnitOptions {
    rigfixture::Rig rig = rigfixture::MakeStereoRig();
    // Further simulator settings: noise, loose markers, image size, ...
    std::string extra;
    // "lockstep" (every pass gets the next frame at once) or "realtime".
    std::string pacing = "lockstep";
    int seed = 5;
    double frameRate = 60.0;
};

class SimTrackingUnit {
public:
    // Everything lives in `folder`, which must exist; the process-wide model
    // database is reopened on folder/models.db and emptied first.
    SimTrackingUnit(const std::string& folder, const std::vector<TargetSetup>& targets,
                    UnitOptions options = UnitOptions());
    // Stops the cameras and empties and closes the model database.
    ~SimTrackingUnit();
    SimTrackingUnit(const SimTrackingUnit&) = delete;
    SimTrackingUnit& operator=(const SimTrackingUnit&) = delete;

    // One processing pass: the tracker asks the detector for the frame's
    // points and tracks its models; then the frame's truth is fetched.
    void Pass();

    // Index of the tracker's model of simulator target `id`, -1 if none.
    int ModelOf(int id) const;
    // The true pose of target `id` in this frame (identity if unknown).
    TMatrix<float> TruePose(int id) const;
    // True when every camera sees every marker of target `id` in its image.
    bool FullyVisible(int id) const;

    std::string folder;
    rigfixture::Rig rig;
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = nullptr;
    SimCamGroundTruthFunction truthOf = nullptr;
    std::unique_ptr<PointDetector> detector;
    Tracker tracker;
    SimCamTruth truth;
    // False when the simulated cameras did not start.
    bool ok = false;
};

}  // namespace simunit
