/*
 * Builds a simulated camera setup in a folder and answers questions about its true state. The
 * constructor makes the database models and the scene's XML from one target list, so both describe
 * the same markers, then loads the camera and looks up its truth function. FetchTruth refreshes
 * the shared truth member that TruePose and FullyVisible read, so it has to run first for each
 * frame. The destructor stops the camera before it clears the process-wide model database.
 */
#include "simcam/SimCameraUnit.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "foundation/TPoint.h"
#include "simcam/SimCamFixture.h"
#include "tracking/DeviceModelDB.h"

namespace simunit {

namespace {

void EmptyModelDatabase() {
    DeviceModelDB* db = DeviceModelDB::Inst();
    for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    db->ResetExtModels();
}

}  // namespace

// The distance table is symmetric with a zero diagonal, as entry i, j is the length between points
// i and j. A model of 3 points needs all 3 to match, one of 8 points only 5.
DeviceModel MakeModel(const std::string& name, const Points& points, bool active) {
    DeviceModel model;
    model.name = name;
    model.points = points;
    const int n = static_cast<int>(points.size());
    model.matrix.SetOrder(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            model.matrix(i, j) =
                (points[static_cast<size_t>(i)] - points[static_cast<size_t>(j)]).Length();
        }
    }
    model.active = active;
    model.pointsToMatch = std::min(n, 5);
    return model;
}

// Rejection sampling around a first marker at the origin. The list starts with that marker, so
// markers must be at least 1 or the outer loop never ends. A set still short after 5000 draws is
// dropped and begun again; the generator runs on, so the next round sees other candidates.
Points Constellation(unsigned seed, int markers) {
    std::mt19937 random(seed * 7919u + 17u);
    std::uniform_real_distribution<float> coordinate(-0.08f, 0.08f);
    for (;;) {
        Points points = {TVector<float>(0, 0, 0)};
        for (int attempt = 0; attempt < 5000 && static_cast<int>(points.size()) < markers;
             ++attempt) {
            // One draw per statement, so every compiler makes the same point.
            TVector<float> p;
            p.x = coordinate(random);
            p.y = coordinate(random);
            p.z = coordinate(random);
            std::vector<float> distances;
            for (size_t i = 0; i < points.size(); ++i) {
                for (size_t j = i + 1; j < points.size(); ++j) {
                    distances.push_back((points[i] - points[j]).Length());
                }
            }
            bool usable = true;
            std::vector<float> fresh;
            for (const TVector<float>& q : points) {
                const float d = (p - q).Length();
                usable = usable && d >= 0.045f && d <= 0.16f;
                fresh.push_back(d);
            }
            // With a known distance of 0.050 m, a candidate 0.053 m from some marker is refused,
            // as 3 mm is below the 4 mm gap. The inner loop compares the candidate's own distances
            // with one another, which the list of older pairs does not hold.
            for (size_t i = 0; usable && i < fresh.size(); ++i) {
                for (float d : distances) usable = usable && std::fabs(d - fresh[i]) >= 0.004f;
                for (size_t j = i + 1; j < fresh.size(); ++j) {
                    usable = usable && std::fabs(fresh[j] - fresh[i]) >= 0.004f;
                }
            }
            if (usable) points.push_back(p);
        }
        if (static_cast<int>(points.size()) == markers) return points;
    }
}

std::string MarkerXml(const Points& markers) {
    std::string xml;
    for (const TVector<float>& m : markers) {
        xml += "<marker>" + std::to_string(m.x) + " " + std::to_string(m.y) + " " +
               std::to_string(m.z) + "</marker>";
    }
    return xml;
}

void InitTracker(Tracker& tracker, double positionStrength, double orientationStrength) {
    tracker.Init(positionStrength, orientationStrength, TPoint<float>(0.001f, 0.05f),
                 TPoint<float>(0.01f, 0.1f), TPoint<float>(0.1f, 5.0f), TPoint<float>(2.0f, 20.0f));
}

std::string ModelName(int id) {
    return "model" + std::to_string(id);
}

namespace {

// The simulator's frame rate settings: the rate itself among the rates the
// cameras accept, so that the processing thread can set it again.
std::string FrameRateXml(double rate) {
    // The same text goes into the list and the setting, so both parse to the same number; 60 is
    // written as 60.000000 in both.
    const std::string r = std::to_string(rate);
    return "<framerates>30 60 120 250 " + r + "</framerates><framerate>" + r + "</framerate>";
}

}  // namespace

SimCameraUnit::SimCameraUnit(const std::string& folderPath, const std::vector<TargetSetup>& targets,
                             UnitOptions options)
    : folder(folderPath), rig(std::move(options.rig)) {
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Close();
    db->Open(folder + "/models.db");
    EmptyModelDatabase();

    std::string scene = "<pacing>" + options.pacing + "</pacing><seed>" +
                        std::to_string(options.seed) + "</seed>" + FrameRateXml(options.frameRate) +
                        options.extra;
    for (const TargetSetup& t : targets) {
        scene += "<target><id>" + std::to_string(t.id) + "</id>" + MarkerXml(t.markers) + t.motion +
                 "</target>";
        db->AddModel(MakeModel(ModelName(t.id), t.markers));
    }
    // The plug-in settings need the keys this call returns, so the calibrations are written before
    // the camera is loaded.
    const std::vector<std::string> keys = simfixture::WriteCalibrations(rig, folder);
    camera = simfixture::LoadCamera(
        loader, folder, simfixture::PluginList({simfixture::CameraSettings(keys, folder) + scene}));
    // The lookup finds only a library that is already loaded, so it must follow LoadCamera.
    truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    ok = camera != nullptr && truthOf != nullptr;
}

SimCameraUnit::~SimCameraUnit() {
    // The loader is a member and is destroyed after this body, so the camera it made can still be
    // stopped here.
    if (camera != nullptr) camera->Stop();
    EmptyModelDatabase();
    DeviceModelDB::Inst()->Close();
}

void SimCameraUnit::FetchTruth() {
    if (truthOf != nullptr) truthOf(camera, &truth);
}

// Reads the last fetched truth, copying the 16 values in their given row-by-row order.
TMatrix<float> SimCameraUnit::TruePose(int id) const {
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (const SimCamTruthPose& p : truth.poses) {
        if (p.targetId != id) continue;
        for (int k = 0; k < 16; ++k) pose.m[k] = static_cast<float>(p.pose[k]);
    }
    return pose;
}

// One marker outside one camera's image is enough for false. An id without markers in the fetched
// truth gives true, as nothing contradicts it.
bool SimCameraUnit::FullyVisible(int id) const {
    for (const SimCamTruthMarker& m : truth.markers) {
        if (m.targetId != id) continue;
        const TVector<float> p(static_cast<float>(m.position[0]), static_cast<float>(m.position[1]),
                               static_cast<float>(m.position[2]));
        for (size_t c = 0; c < rig.size(); ++c) {
            if (!rigfixture::InImage(rig[c], rigfixture::IdealPixel(rig[c], p))) return false;
        }
    }
    return true;
}

}  // namespace simunit
