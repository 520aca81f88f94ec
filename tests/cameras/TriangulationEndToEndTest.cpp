// From the simulated cameras to 3D points: the plug-in loader loads the
// simulated camera from a plug-in list, and its distorted markers of known 3D
// points are corrected, rectified and triangulated back to the truth.

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "simcam/SimCamFixture.h"
#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "cameras/StereoRectification.h"
#include "cameras/Triangulation.h"
#include "simcam/SimCamTruth.h"

namespace {

// Known points 1 to 2 m ahead: two static targets and a loose marker.
const char* const kScene =
    "<pacing>lockstep</pacing>"
    "<target><id>1</id><marker>0 0 0</marker><marker>0.06 0 0</marker>"
    "<marker>0 0.08 0</marker><marker>-0.03 0.02 0.05</marker>"
    "<motion>static</motion><position>-0.15 0.05 1.2</position></target>"
    "<target><id>2</id><marker>0 0 0</marker><marker>0.05 0.05 0</marker>"
    "<marker>-0.07 0.01 0.02</marker>"
    "<motion>static</motion><position>0.2 -0.1 1.9</position></target>"
    "<looseMarker><position>0.05 0.2 1.5</position></looseMarker>";

// Each entry is a marker's offset plus its target's position, in the order of kScene, with the
// loose marker last: the fourth is (-0.03 - 0.15, 0.02 + 0.05, 0.05 + 1.2) = (-0.18, 0.07, 1.25).
// A change to the scene has to be repeated here.
const double kKnown[][3] = {{-0.15, 0.05, 1.2},  {-0.09, 0.05, 1.2}, {-0.15, 0.13, 1.2},
                            {-0.18, 0.07, 1.25}, {0.2, -0.1, 1.9},   {0.25, -0.05, 1.9},
                            {0.13, -0.09, 1.92}, {0.05, 0.2, 1.5}};

// The system's side: every camera as read from its calibration file, with
// the correction map built from its distortion model.
struct SystemCameras {
    explicit SystemCameras(const std::vector<std::string>& paths) : cameras(paths.size()) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
            koa_init_camera(&cameras[i], static_cast<int>(i));
            // The read stands before "&& ok", so the remaining files are still read after one has
            // failed, and a later success cannot hide the failure.
            ok = koa_read_camera(paths[i].c_str(), &cameras[i]) == 1 && ok;
        }
    }
    ~SystemCameras() {
        // The maps hang off the cameras as plain pointers, so they are released here, which also
        // covers a test left early by a failed ASSERT.
        for (KOA_CAMERA& camera : cameras) koad_destroy_dist2cormap(&camera);
    }
    std::vector<KOA_CAMERA> cameras;
    bool ok = true;
};

// Corrected marker positions of one camera by (target, marker) id.
std::map<std::pair<int, int>, TPoint<float>> Corrected(const KOA_CAMERA& camera,
                                                       const MarkerList& list) {
    std::vector<TPoint<float>> raw, ideal;
    for (const Marker& m : list.markers) raw.emplace_back(m.x, m.y);
    koa_correct_points(&camera, 1, raw, ideal);
    std::map<std::pair<int, int>, TPoint<float>> byId;
    // The corrected points keep the order of the input, so index i joins a marker's id with its
    // ideal pixel. Two markers with the same id would leave a single entry, which shows up in the
    // stereo test's size checks.
    for (std::size_t i = 0; i < list.markers.size(); ++i) {
        SimCamMarkerOrigin origin = SimCamOriginOf(list.markers[i]);
        byId[{origin.targetId, origin.markerId}] = ideal[i];
    }
    return byId;
}

// Loads the simulated unit for the rig and returns the first frame set with
// its truth.
struct LoadedFrame {
    std::map<std::string, MarkerList> markers;
    SimCamTruth truth;
    // Paths only, in the order of the camera keys: the files live in the test's temporary
    // directory, which must outlast their reading. The tests pair entry i with the markers of
    // "cam" followed by i.
    std::vector<std::string> calibrations;
};

// The order matters: the calibration files are written first, because the camera settings are made
// from their keys, and the plug-in is then loaded and started before a frame is requested. The
// loader comes from the caller and so outlives this function.
LoadedFrame LoadFrame(Norvek::CameraPluginLoader& loader, const rigfixture::Rig& rig,
                      const zavtest::TempDir& dir) {
    LoadedFrame frame;
    std::vector<std::string> keys = simfixture::WriteCalibrations(rig, dir.path());
    std::string list =
        simfixture::PluginList({simfixture::CameraSettings(keys, dir.path()) + kScene});
    Norvek::ICameraPlugin* camera = simfixture::LoadCamera(loader, dir.path(), list);
    EXPECT_TRUE(camera->Start());
    EXPECT_TRUE(camera->HasNewFrame());
    camera->GetMarkers(frame.markers);
    SimCamGroundTruthFunction truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    EXPECT_NE(truthOf, nullptr);
    // An EXPECT does not end the function, so the null check guards the call. The truth is read
    // with no further HasNewFrame after GetMarkers, so that both describe the same frame.
    if (truthOf != nullptr) truthOf(camera, &frame.truth);
    for (const std::string& key : keys)
        frame.calibrations.push_back(dir.file("kesa_" + key + ".cam"));
    return frame;
}

KOA::CameraIntrinsics DistortedLens() {
    KOA::CameraIntrinsics lens;
    // Non-zero coefficients make the correction step count: with an ideal lens, raw pixels would
    // triangulate just as well.
    lens.distortion[0] = -0.08f;
    lens.distortion[1] = 0.012f;
    lens.distortion[2] = 0.0006f;
    lens.distortion[3] = -0.0004f;
    return lens;
}

}  // namespace

TEST(EndToEndTest, StereoPairTriangulatesDistortedMarkersToTheTruth) {
    zavtest::TempDir dir;
    rigfixture::StereoOptions options;
    options.intrinsics = DistortedLens();
    Norvek::CameraPluginLoader loader;
    LoadedFrame frame = LoadFrame(loader, rigfixture::MakeStereoRig(options), dir);

    // The truth is the known points.
    ASSERT_EQ(frame.truth.markers.size(), std::size(kKnown));
    for (std::size_t i = 0; i < std::size(kKnown); ++i) {
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(frame.truth.markers[i].position[a], kKnown[i][a], 1e-12);
    }

    // From here on the cameras come from the calibration files and not from the rig, so an error
    // in writing or reading them would show up in the 3D points too.
    SystemCameras system(frame.calibrations);
    ASSERT_TRUE(system.ok);
    KOA_PAR_CAMERA pair;
    koa_get_parcam(&system.cameras[0], &system.cameras[1], &pair);
    auto left = Corrected(system.cameras[0], frame.markers.at("cam0"));
    auto right = Corrected(system.cameras[1], frame.markers.at("cam1"));
    // Both cameras must see all eight markers; the lookups by id below depend on it.
    ASSERT_EQ(left.size(), std::size(kKnown));
    ASSERT_EQ(right.size(), std::size(kKnown));

    for (const SimCamTruthMarker& truth : frame.truth.markers) {
        SCOPED_TRACE(::testing::Message() << truth.targetId << "/" << truth.markerId);
        TPoint<float> l, r;
        // The index passed to rectification has to match the order in which the cameras were given
        // to koa_get_parcam: 0 for the left view, 1 for the right.
        koa_rectify_point(&pair, 0, left.at({truth.targetId, truth.markerId}), l);
        koa_rectify_point(&pair, 1, right.at({truth.targetId, truth.markerId}), r);
        // A true correspondence lies on one row after rectification.
        EXPECT_NEAR(l.y, r.y, 0.05);
        TVector<float> point;
        ASSERT_EQ(koa_compute_3Dpoint(&pair, l, r, point), 1);
        double error = std::hypot(point.x - truth.position[0], point.y - truth.position[1],
                                  point.z - truth.position[2]);
        // The scene is in metres, so the limit is one millimetre over the whole path from
        // distorted pixels to the point.
        EXPECT_LT(error, 1e-3);
    }
}

TEST(EndToEndTest, FourCamerasTriangulateFromAllViews) {
    zavtest::TempDir dir;
    Norvek::CameraPluginLoader loader;
    LoadedFrame frame = LoadFrame(loader, rigfixture::MakeFourCameraRig(DistortedLens()), dir);
    SystemCameras system(frame.calibrations);
    ASSERT_TRUE(system.ok);
    ASSERT_EQ(frame.markers.size(), 4u);

    std::vector<std::map<std::pair<int, int>, TPoint<float>>> views;
    ProjectionMatrixList projections;
    for (std::size_t c = 0; c < 4; ++c) {
        views.push_back(Corrected(system.cameras[c], frame.markers.at("cam" + std::to_string(c))));
        // Views and projections are filled in the same pass, so index c means the same camera in
        // both. No rectification is needed here: corrected pixels fit the cameras' own projection
        // matrices.
        projections.push_back(rigfixture::Projection(system.cameras[c]));
    }
    for (const SimCamTruthMarker& truth : frame.truth.markers) {
        SCOPED_TRACE(::testing::Message() << truth.targetId << "/" << truth.markerId);
        Eigen::Matrix2Xd points(2, 4);
        for (std::size_t c = 0; c < 4; ++c) {
            // A marker that some camera did not see makes at() throw, which fails the test rather
            // than triangulating from fewer views.
            const TPoint<float>& p = views[c].at({truth.targetId, truth.markerId});
            points.col(static_cast<Eigen::Index>(c)) = Eigen::Vector2d(p.x, p.y);
        }
        Eigen::Vector3d point;
        ASSERT_TRUE(NViewTriangulateAlgebraic(points, projections, &point));
        EXPECT_LT((point - Eigen::Vector3d(truth.position)).norm(), 1e-3);
    }
}
