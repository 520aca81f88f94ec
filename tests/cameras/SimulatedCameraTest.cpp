// The simulated camera plug-in, loaded through the plug-in loader.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "simcam/SimCamFixture.h"
#include "TestSupport.h"
#include "simcam/SimCamTruth.h"
#include "foundation/XMLConfig.h"

using Norvek::CameraPluginLoader;
using Norvek::ICameraPlugin;

namespace {

// A static target with four known markers 1.5 m ahead and a loose marker.
const char* const kScene =
    "<target><id>5</id><marker>0 0 0</marker><marker>0.05 0 0</marker>"
    "<marker>0 0.07 0</marker><marker>0.02 0.03 0.04</marker>"
    "<motion>static</motion><position>0 0 1.5</position></target>"
    "<looseMarker><position>0.1 0.1 1.2</position></looseMarker>";

using Frame = std::map<std::string, MarkerList>;

Frame NextFrame(ICameraPlugin* camera) {
    Frame frame;
    EXPECT_TRUE(camera->HasNewFrame());
    camera->GetMarkers(frame);
    return frame;
}

bool SameMarkers(const Frame& a, const Frame& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, list] : a) {
        const MarkerList& other = b.at(key);
        if (list.time != other.time || list.markers.size() != other.markers.size()) return false;
        for (std::size_t i = 0; i < list.markers.size(); ++i) {
            if (std::memcmp(&list.markers[i], &other.markers[i], sizeof(Marker)) != 0) return false;
        }
    }
    return true;
}

// A stereo rig's calibration files in a temporary folder, and plug-in lists
// that use them.
class SimCamTest : public ::testing::Test {
protected:
    SimCamTest() : keys_(simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), dir_.path())) {}

    // Lock-step settings for the rig with the test scene and the extra text,
    // which comes first: of two keys of one name the first counts.
    std::string Settings(const std::string& extra) const {
        return extra + simfixture::CameraSettings(keys_, dir_.path()) +
               "<pacing>lockstep</pacing>" + kScene;
    }

    // Loads one instance per settings fragment and starts them all.
    std::vector<ICameraPlugin*> Load(const std::vector<std::string>& settings) {
        simfixture::WriteFile(dir_.file("simcam.xml"), simfixture::PluginList(settings));
        loader_.LoadPluginList(dir_.file("simcam.xml"));
        std::vector<ICameraPlugin*> cameras;
        for (Norvek::IPlugin* plugin : loader_.GetPlugins())
            cameras.push_back(static_cast<ICameraPlugin*>(plugin));
        return cameras;
    }

    ICameraPlugin* Started(const std::string& extra) {
        ICameraPlugin* camera = Load({Settings(extra)}).at(0);
        EXPECT_TRUE(camera->Start());
        return camera;
    }

    zavtest::TempDir dir_;
    std::vector<std::string> keys_;
    CameraPluginLoader loader_;
};

}  // namespace

TEST_F(SimCamTest, DeliversOneListPerCameraWithFrameTimes) {
    // The four-camera rig too: one list per camera, whatever the count.
    rigfixture::Rig quad = rigfixture::MakeFourCameraRig();
    zavtest::TempDir quadDir;
    std::vector<std::string> quadKeys = simfixture::WriteCalibrations(quad, quadDir.path());
    std::vector<ICameraPlugin*> cameras =
        Load({Settings("<framerate>60</framerate>"),
              simfixture::CameraSettings(quadKeys, quadDir.path()) + "<pacing>lockstep</pacing>" +
                  kScene});
    for (ICameraPlugin* camera : cameras) {
        ASSERT_TRUE(camera->Start());
        EXPECT_EQ(camera->GetStatus(), 0);
        EXPECT_GT(camera->GetSensorPixelSize(), 0.0);
        int n = camera->GetNumCameras();
        for (int k = 0; k < 3; ++k) {
            Frame frame = NextFrame(camera);
            ASSERT_EQ(frame.size(), static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                std::string key;
                ASSERT_EQ(camera->GetCameraKey(i, key), 0);
                const MarkerList& list = frame.at(key);
                EXPECT_DOUBLE_EQ(list.time, k / 60.0);
                EXPECT_EQ(list.markers.size(), 5u) << key;  // four on the target, one loose
                for (const Marker& m : list.markers) {
                    EXPECT_GE(m.x, 0.0f);
                    EXPECT_LT(m.x, 640.0f);
                    SimCamMarkerOrigin origin = SimCamOriginOf(m);
                    EXPECT_TRUE(origin.targetId == 5 || origin.targetId == -1);
                }
            }
        }
        std::string key;
        EXPECT_NE(camera->GetCameraKey(n, key), 0);
        EXPECT_NE(camera->GetCameraKey(-1, key), 0);
    }
}

TEST_F(SimCamTest, SameSeedGivesSameFrames) {
    const std::string noisy =
        "<noise>0.3</noise><dropout>0.2</dropout><ghosts>2</ghosts><shuffle>1</shuffle>";
    std::vector<ICameraPlugin*> cameras =
        Load({Settings("<seed>11</seed>" + noisy), Settings("<seed>11</seed>" + noisy),
              Settings("<seed>12</seed>" + noisy)});
    for (ICameraPlugin* camera : cameras) ASSERT_TRUE(camera->Start());
    bool otherSeedDiffers = false;
    for (int k = 0; k < 5; ++k) {
        Frame a = NextFrame(cameras[0]);
        Frame b = NextFrame(cameras[1]);
        Frame c = NextFrame(cameras[2]);
        EXPECT_TRUE(SameMarkers(a, b)) << "frame " << k;
        otherSeedDiffers = otherSeedDiffers || !SameMarkers(a, c);
    }
    EXPECT_TRUE(otherSeedDiffers);
}

TEST_F(SimCamTest, NoiseDropoutGhostAndShuffleSwitches) {
    struct Case {
        const char* name;
        const char* settings;
    };
    const Case cases[] = {
        {"noise", "<noise>0.5</noise>"},
        {"dropout all", "<dropout>1</dropout>"},
        {"dropout half", "<dropout>0.5</dropout>"},
        {"ghosts", "<ghosts>3</ghosts>"},
        {"shuffle", "<shuffle>1</shuffle>"},
    };
    std::vector<std::string> settings{Settings("")};
    for (const Case& c : cases) settings.push_back(Settings(c.settings));
    std::vector<ICameraPlugin*> cameras = Load(settings);
    for (ICameraPlugin* camera : cameras) ASSERT_TRUE(camera->Start());

    const int kFrames = 40;
    double noiseSquares = 0;
    std::size_t noiseCount = 0, clean = 0, keptHalf = 0, ghosts = 0;
    bool reordered = false;
    for (int k = 0; k < kFrames; ++k) {
        Frame base = NextFrame(cameras[0]);
        std::vector<Frame> variant;
        for (std::size_t i = 1; i < cameras.size(); ++i) variant.push_back(NextFrame(cameras[i]));
        for (const auto& [key, list] : base) {
            const std::vector<Marker>& truth = list.markers;
            clean += truth.size();
            // Noise moves every marker a little and keeps count and order.
            const std::vector<Marker>& noisy = variant[0].at(key).markers;
            ASSERT_EQ(noisy.size(), truth.size());
            for (std::size_t m = 0; m < truth.size(); ++m) {
                noiseSquares +=
                    std::pow(noisy[m].x - truth[m].x, 2) + std::pow(noisy[m].y - truth[m].y, 2);
                noiseCount += 2;
            }
            EXPECT_TRUE(variant[1].at(key).markers.empty());
            keptHalf += variant[2].at(key).markers.size();
            // Ghosts come on top of the real markers.
            const std::vector<Marker>& withGhosts = variant[3].at(key).markers;
            ASSERT_EQ(withGhosts.size(), truth.size() + 3);
            for (const Marker& m : withGhosts) ghosts += SimCamOriginOf(m).targetId == -2;
            // Shuffling keeps the markers and changes their order.
            const std::vector<Marker>& shuffled = variant[4].at(key).markers;
            ASSERT_EQ(shuffled.size(), truth.size());
            std::multiset<std::pair<float, float>> a, b;
            for (std::size_t m = 0; m < truth.size(); ++m) {
                a.insert({truth[m].x, truth[m].y});
                b.insert({shuffled[m].x, shuffled[m].y});
                reordered = reordered || shuffled[m].x != truth[m].x;
            }
            EXPECT_EQ(a, b);
        }
    }
    double sigma = std::sqrt(noiseSquares / noiseCount);
    EXPECT_GT(sigma, 0.4);
    EXPECT_LT(sigma, 0.6);
    EXPECT_GT(keptHalf, clean * 35 / 100);
    EXPECT_LT(keptHalf, clean * 65 / 100);
    EXPECT_EQ(ghosts, static_cast<std::size_t>(kFrames) * keys_.size() * 3);
    EXPECT_TRUE(reordered);
}

// Markers whose images lie closer than the merge distance are one blob, as
// for a real camera: a chain of three markers 5 mm apart (about 2 pixels)
// becomes one marker at their mean, marked as a blob; a marker farther away
// and the scene's other markers stay as they are.
TEST_F(SimCamTest, MarkersCloserThanTheMergeDistanceFormOneBlob) {
    const std::string chain =
        "<looseMarker><position>0.2 -0.1 1.5</position></looseMarker>"
        "<looseMarker><position>0.205 -0.1 1.5</position></looseMarker>"
        "<looseMarker><position>0.21 -0.1 1.5</position></looseMarker>"
        "<looseMarker><position>0.2 0.1 1.5</position></looseMarker>";
    std::vector<ICameraPlugin*> cameras =
        Load({Settings(chain), Settings("<mergeDistance>5</mergeDistance>" + chain)});
    for (ICameraPlugin* camera : cameras) ASSERT_TRUE(camera->Start());
    const Frame apart = NextFrame(cameras[0]);
    const Frame merged = NextFrame(cameras[1]);
    for (const auto& [key, list] : apart) {
        SCOPED_TRACE(key);
        ASSERT_EQ(list.markers.size(), 9u);  // the scene's five and the four above
        float meanX = 0, meanY = 0;
        for (const Marker& m : list.markers) {
            const SimCamMarkerOrigin origin = SimCamOriginOf(m);
            // The settings' extra text comes first: the chain is loose markers 0 to 2.
            if (origin.targetId == -1 && origin.markerId <= 2) {
                meanX += m.x / 3;
                meanY += m.y / 3;
            }
        }
        const std::vector<Marker>& blobbed = merged.at(key).markers;
        ASSERT_EQ(blobbed.size(), 7u);
        int blobs = 0;
        for (const Marker& m : blobbed) {
            const SimCamMarkerOrigin origin = SimCamOriginOf(m);
            if (origin.targetId == -3) {
                ++blobs;
                EXPECT_NEAR(m.x, meanX, 1e-3);
                EXPECT_NEAR(m.y, meanY, 1e-3);
            } else {
                // Everything else is delivered unchanged.
                EXPECT_TRUE(std::any_of(
                    list.markers.begin(), list.markers.end(),
                    [&](const Marker& a) { return std::memcmp(&a, &m, sizeof(Marker)) == 0; }));
            }
        }
        EXPECT_EQ(blobs, 1);
    }
}

TEST_F(SimCamTest, GroundTruthFollowsTheScene) {
    ICameraPlugin* camera = Started(
        "<target><id>8</id><markerCount>4</markerCount><size>0.1</size><motion>orbit</motion>"
        "<position>0 0 1.6</position><radius>0.25</radius><period>2</period></target>"
        "<target><id>9</id><marker>0 0 0</marker><motion>random</motion>"
        "<position>0 0 1.4</position><amplitude>0.1</amplitude></target>");
    SimCamGroundTruthFunction truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    ASSERT_NE(truthOf, nullptr);
    SimCamTruth truth;
    ASSERT_EQ(truthOf(camera, &truth), 1);
    EXPECT_EQ(truth.frame, -1);

    // Targets in settings order: the orbit, the wanderer, then the scene's
    // static target.
    Eigen::Vector3d lastWander(0, 0, 1.4);
    for (int k = 0; k < 30; ++k) {
        NextFrame(camera);
        ASSERT_EQ(truthOf(camera, &truth), 1);
        EXPECT_EQ(truth.frame, k);
        EXPECT_DOUBLE_EQ(truth.time, k / 60.0);
        ASSERT_EQ(truth.poses.size(), 3u);
        // The orbit keeps its radius around its centre.
        EXPECT_EQ(truth.poses[0].targetId, 8);
        const double* orbit = truth.poses[0].pose;
        EXPECT_NEAR(std::hypot(orbit[3], orbit[7]), 0.25, 1e-9);
        EXPECT_NEAR(orbit[11], 1.6, 1e-9);
        // The random motion stays within its amplitude and moves smoothly.
        const double* wander = truth.poses[1].pose;
        Eigen::Vector3d at(wander[3], wander[7], wander[11]);
        EXPECT_LE((at - Eigen::Vector3d(0, 0, 1.4)).cwiseAbs().maxCoeff(), 0.1 + 1e-12);
        if (k > 0) {
            EXPECT_LT((at - lastWander).norm(), 0.01);
        }
        lastWander = at;
        // The static target stands where the settings put it.
        EXPECT_EQ(truth.poses[2].targetId, 5);
        EXPECT_DOUBLE_EQ(truth.poses[2].pose[3], 0.0);
        EXPECT_DOUBLE_EQ(truth.poses[2].pose[11], 1.5);
    }
    // Markers: the generated ones, the wandering one, the known ones of
    // target 5 and the loose one, each with its ids.
    ASSERT_EQ(truth.markers.size(), 4u + 1u + 4u + 1u);
    EXPECT_EQ(truth.markers[6].targetId, 5);
    EXPECT_EQ(truth.markers[6].markerId, 1);
    EXPECT_DOUBLE_EQ(truth.markers[6].position[0], 0.05);
    EXPECT_DOUBLE_EQ(truth.markers[6].position[2], 1.5);
    EXPECT_EQ(truth.markers.back().targetId, -1);
    EXPECT_DOUBLE_EQ(truth.markers.back().position[2], 1.2);
    // The generated constellation has pairwise distinct distances.
    std::vector<double> distances;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            const double* p = truth.markers[i].position;
            const double* q = truth.markers[j].position;
            distances.push_back(std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]));
        }
    }
    std::sort(distances.begin(), distances.end());
    for (std::size_t i = 1; i < distances.size(); ++i)
        EXPECT_GT(distances[i] - distances[i - 1], 0.003);
}

TEST_F(SimCamTest, BadSettingsKeepTheCamerasFromStarting) {
    zavtest::TempDir empty;
    struct Case {
        const char* name;
        std::string settings;
        int status;
    };
    const Case cases[] = {
        {"one camera",
         "<camera>cam0</camera><calibrationFolder>" + dir_.path() + "</calibrationFolder>", 3},
        {"no cameras", "<pacing>lockstep</pacing>", 3},
        {"unreadable number", Settings("<noise>lots</noise>"), 9},
        {"out of range", Settings("<dropout>1.5</dropout>"), 9},
        {"unknown motion", Settings("<target><marker>0 0 0</marker><motion>spin</motion></target>"),
         9},
        {"target without markers", Settings("<target><id>3</id></target>"), 9},
        {"repeated camera key", Settings("<camera>cam0</camera>"), 9},
        {"shutter outside its range", Settings("<shutter>50</shutter>"), 9},
        {"no calibration files",
         simfixture::CameraSettings(keys_, empty.path()) + "<pacing>lockstep</pacing>", 9},
        {"calibration for another image size", Settings("<imageWidth>800</imageWidth>"), 9},
    };
    std::vector<std::string> settings;
    for (const Case& c : cases) settings.push_back(c.settings);
    std::vector<ICameraPlugin*> cameras = Load(settings);
    ASSERT_EQ(cameras.size(), std::size(cases));
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_FALSE(cameras[i]->Start());
        EXPECT_EQ(cameras[i]->GetStatus(), cases[i].status);
        EXPECT_FALSE(cameras[i]->HasNewFrame());
        Frame frame;
        cameras[i]->GetMarkers(frame);
        for (const auto& entry : frame) EXPECT_TRUE(entry.second.markers.empty());
    }
}

TEST_F(SimCamTest, WithoutSettingsThereAreNoCameraModelSettings) {
    CameraPluginLoader loader;
    loader.LoadPluginListString(
        "<g><plugin><path>" + simfixture::LibraryPath() +
            "</path><classes><instance><name>SimulatedCamera</name></instance></classes>"
            "</plugin></g>",
        dir_.file("list.xml"));
    auto* camera = static_cast<ICameraPlugin*>(loader.GetPlugins().at(0));
    EXPECT_EQ(camera->GetSensorPixelSize(), -1.0);
    EXPECT_EQ(camera->GetCategory(), "Norvek::ICameraPlugin");
    EXPECT_FALSE(camera->Start());
}

TEST_F(SimCamTest, FramerateShutterAndGroups) {
    ICameraPlugin* camera = Started(
        "<framerates>30 60 120</framerates><shutter>2</shutter>"
        "<shutterMin>0.5</shutterMin><shutterMax>8</shutterMax>");
    std::vector<double> rates;
    camera->GetSupportedFramerates(rates);
    EXPECT_EQ(rates, (std::vector<double>{30, 60, 120}));
    EXPECT_NE(camera->SetFramerate(100), 0);
    EXPECT_DOUBLE_EQ(camera->GetFramerate(), 60);
    EXPECT_DOUBLE_EQ(NextFrame(camera).begin()->second.time, 0.0);
    EXPECT_DOUBLE_EQ(NextFrame(camera).begin()->second.time, 1 / 60.0);
    // Time goes on from the current frame at the new rate.
    EXPECT_EQ(camera->SetFramerate(120), 0);
    EXPECT_DOUBLE_EQ(camera->GetFramerate(), 120);
    EXPECT_NEAR(NextFrame(camera).begin()->second.time, 1 / 60.0 + 1 / 120.0, 1e-12);

    double lo = 0, hi = 0;
    camera->GetShutterRange(lo, hi);
    EXPECT_EQ(lo, 0.5);
    EXPECT_EQ(hi, 8);
    EXPECT_EQ(camera->GetShutter(), 2);
    EXPECT_NE(camera->SetShutter(9), 0);
    EXPECT_EQ(camera->SetShutter(4), 0);
    EXPECT_EQ(camera->GetShutter(), 4);

    std::vector<CameraGroup> groups;
    camera->GetCameraGroups(groups);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(camera->GetNumCameraGroups(), 1);
    EXPECT_EQ(groups[0].camera_indices, (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(groups[0].camera_keys, keys_);
}

TEST_F(SimCamTest, RendersImagesWhileTransferIsOn) {
    ICameraPlugin* camera = Started("");
    Frame frame = NextFrame(camera);
    std::map<std::string, CameraImage*> images;
    camera->GetImages(images);
    EXPECT_TRUE(images.empty());

    camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_ON);
    camera->GetImages(images);
    ASSERT_EQ(images.size(), 2u);
    for (const auto& [key, image] : images) {
        ASSERT_EQ(image->width, 640u);
        ASSERT_EQ(image->height, 480u);
        EXPECT_EQ(image->frameid(), 0u);
        EXPECT_TRUE(image->updated());
        // A bright disc at every marker, darkness elsewhere.
        std::size_t lit = 0;
        for (std::size_t i = 0; i < 640u * 480u; ++i) lit += image->data[i] > 0;
        for (const Marker& m : frame.at(key).markers) {
            auto x = static_cast<unsigned>(std::lround(m.x));
            auto y = static_cast<unsigned>(std::lround(m.y));
            EXPECT_EQ(image->data[y * 640 + x], 255);
        }
        EXPECT_GT(lit, 5u * 20u);
        EXPECT_LT(lit, 5u * 80u);
    }

    camera->SetImageTransfer(keys_[0], IMAGE_TRANSFER_OFF);
    images.clear();
    camera->GetImages(images);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images.begin()->first, keys_[1]);
}

TEST_F(SimCamTest, RealTimePacingWaitsForTheNextFrame) {
    ICameraPlugin* camera =
        Load({Settings("<pacing>realtime</pacing><framerate>120</framerate>")})[0];
    SimCamGroundTruthFunction truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    ASSERT_NE(truthOf, nullptr);
    auto start = std::chrono::steady_clock::now();
    const double startSeconds = std::chrono::duration<double>(start.time_since_epoch()).count();
    ASSERT_TRUE(camera->Start());
    Frame frame;
    double lastTime = -1;
    SimCamTruth truth;
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(camera->HasNewFrame());
        const auto now = std::chrono::steady_clock::now();
        std::chrono::duration<double> elapsed = now - start;
        camera->GetMarkers(frame);
        double time = frame.begin()->second.time;
        // Frames come on the frame clock, never before they are due; a late
        // reader may skip some.
        EXPECT_NEAR(std::fmod(time * 120.0 + 0.5, 1.0), 0.5, 1e-6);
        EXPECT_GE(elapsed.count() + 1e-6, time);
        EXPECT_GT(time, lastTime);
        lastTime = time;
        // The frame was available from its due time on: as far after the
        // start as its time says, and before it was delivered.
        ASSERT_EQ(truthOf(camera, &truth), 1);
        EXPECT_GE(truth.available - startSeconds + 1e-6, time);
        EXPECT_LE(truth.available, std::chrono::duration<double>(now.time_since_epoch()).count());
    }
    EXPECT_GE(lastTime, 3 / 120.0 - 1e-9);
    camera->Pause();
    EXPECT_FALSE(camera->HasNewFrame());
    ASSERT_TRUE(camera->Start());
    EXPECT_TRUE(camera->HasNewFrame());
}

// Settings applied to a running camera take effect from the next frame: time
// goes on from the last frame at the new rate, the next frame is due at once
// (it used to be due as far ahead as the camera had run), and the cameras see
// the scene again.
TEST_F(SimCamTest, SettingsWhileRunningGoOnFromTheLastFrame) {
    ICameraPlugin* camera = Started("<framerate>60</framerate>");
    for (int k = 0; k < 3600; ++k) {  // one minute of simulated time
        ASSERT_TRUE(camera->HasNewFrame());
    }
    Frame frame;
    camera->GetMarkers(frame);
    const double last = frame.begin()->second.time;
    EXPECT_NEAR(last, 3599 / 60.0, 1e-9);

    XMLConfig settings;
    ASSERT_TRUE(
        settings.parse("<settings><pacing>realtime</pacing><framerate>30</framerate>"
                       "</settings>"));
    camera->Settings(settings.root);
    EXPECT_DOUBLE_EQ(camera->GetFramerate(), 30);
    // A stalled camera would answer only after about a minute.
    auto next = std::async(std::launch::async, [camera] { return NextFrame(camera); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    frame = next.get();
    // Time goes on from the last frame in steps of the new rate; on a busy
    // machine the real-time pacing may have passed a frame or two before the
    // first look.
    const double steps = (frame.begin()->second.time - last) * 30.0;
    EXPECT_GE(steps, 1.0 - 1e-6);
    EXPECT_LE(steps, 30.0) << "time went on from the last frame";
    EXPECT_NEAR(steps, std::round(steps), 1e-6);
    for (const auto& [key, list] : frame) EXPECT_GE(list.markers.size(), 5u) << key;
    EXPECT_EQ(camera->GetStatus(), 0);

    // Settings that leave the camera unusable stop its frames.
    XMLConfig wrongSize;
    ASSERT_TRUE(wrongSize.parse("<settings><imageWidth>800</imageWidth></settings>"));
    camera->Settings(wrongSize.root);
    EXPECT_FALSE(camera->HasNewFrame());
    EXPECT_EQ(camera->GetStatus(), 9);
}
