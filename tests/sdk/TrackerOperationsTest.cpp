// The Tracker operations as an application uses them: through the shared
// library, on a tracker over the simulated camera plug-in (two cameras
// "cam0" and "cam1" in one group, 640 x 480 images, 60 or 250 frames per
// second, two targets standing still). One tracker serves the whole suite;
// each test leaves it paused with image transfer off and no listener.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "sdk/SdkSimFolder.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "zavsdk/Exceptions.h"
#include "zavsdk/Tracker.h"

namespace {

using Norvek::Utils::ZavString;
using Norvek::zavsdk::Image;
using Norvek::zavsdk::Tracker;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kTriangleJson =
    "{\"name\": \"triangle\", \"uuid\": \"\", \"id\": 7, \"status\": 1, \"points\": ["
    "{\"x\": 0, \"y\": 0, \"z\": 0, \"w\": 1}, {\"x\": 0.03, \"y\": 0, \"z\": 0, \"w\": 1}, "
    "{\"x\": 0, \"y\": 0.04, \"z\": 0, \"w\": 1}]}";

// Counts the frames the tracker hands to the application.
class FrameCounter : public Norvek::zavsdk::Listener {
public:
    void OnTrackerData(const Norvek::zavsdk::TrackerData&) override { ++frames; }
    std::atomic<long> frames{0};
};

class TrackerOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_folder = new sdktest::SdkSimFolder();
        s_tracker = new Tracker(ZavString(s_folder->path().c_str()), ZavString(), ZavString(),
                                ZavString(sdktest::SdkSimFolder::kGrabber));
    }

    static void TearDownTestSuite() {
        delete s_tracker;
        s_tracker = nullptr;
        delete s_folder;
        s_folder = nullptr;
    }

    void SetUp() override { ASSERT_NE(s_tracker, nullptr); }

    Tracker& tracker() { return *s_tracker; }
    static std::string ConfigFile(const std::string& name) { return s_folder->file(name); }

    static sdktest::SdkSimFolder* s_folder;
    static Tracker* s_tracker;
};

sdktest::SdkSimFolder* TrackerOperations::s_folder = nullptr;
Tracker* TrackerOperations::s_tracker = nullptr;

// Calls GetImage until it reports a new image set; false after 60 s.
bool WaitForNewImages(const Tracker& tracker, Image& image) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        if (tracker.GetImage(image) == 1) return true;
    }
    return false;
}

// The names of the files in the folder that end in ".temp".
std::vector<std::string> Backups(const std::string& folder) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".temp") found.push_back(entry.path().filename().string());
    }
    return found;
}

// The byte-for-byte contents of the cameras' calibration files.
std::vector<std::string> Calibrations(const std::string& folder) {
    return {zavtest::ReadFile(folder + "/kesa_cam0.cam"),
            zavtest::ReadFile(folder + "/kesa_cam1.cam")};
}

// Valid calibration files that differ from those of a stereo pair with
// another baseline (the configuration folder starts with 0.2 m).
void WriteOtherCalibrations(const std::string& folder, float baseline) {
    rigfixture::StereoOptions wider;
    wider.baseline = baseline;
    simfixture::WriteCalibrations(rigfixture::MakeStereoRig(wider), folder);
}

TEST_F(TrackerOperations, SettingsAndQueriesReachTheTracker) {
    EXPECT_EQ(tracker().Systemcheck(), Norvek::zavsdk::OK);
    EXPECT_STREQ(tracker().GetConfigPath().c_str(), s_folder->path().c_str());
    EXPECT_FALSE(tracker().GetVersionInfo().empty());

    const Norvek::Utils::ZavVector<float> rates = tracker().GetSupportedFramerates();
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0], 60.0f);
    EXPECT_EQ(rates[1], 250.0f);
    tracker().SetFramerate(250.0);
    EXPECT_EQ(tracker().GetFramerate(), 250.0);
    tracker().SetFramerate(60.0);
    EXPECT_EQ(tracker().GetFramerate(), 60.0);

    double minimum = -1.0;
    double maximum = -1.0;
    tracker().GetExposureRange(minimum, maximum);
    ASSERT_LT(minimum, maximum);
    const double middle = (minimum + maximum) / 2.0;
    tracker().SetExposure(middle);
    EXPECT_EQ(tracker().GetExposure(), static_cast<double>(static_cast<float>(middle)));

    tracker().EnableFiltering();
    tracker().SetPositionFilter(0.5);
    tracker().SetOrientationFilter(0.99);
    tracker().EnableTremorFilter();
    tracker().DisableTremorFilter();
    tracker().DisableFiltering();

    // Absolute: the matrix as given, row by row; relative: composed with it.
    Norvek::Utils::ZavArray<float, 16> shifted = {
        {1, 0, 0, 0.1f, 0, 1, 0, 0.2f, 0, 0, 1, 0.3f, 0, 0, 0, 1}};
    tracker().SetReference(shifted, false);
    Norvek::Utils::ZavArray<float, 16> reference = tracker().GetReference();
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(reference[i], shifted[i]) << i;
    tracker().SetReference(shifted, true);
    reference = tracker().GetReference();
    EXPECT_NE(reference[3], shifted[3]) << "a relative change moves the reference again";
    tracker().SetDefaultReference();
    reference = tracker().GetReference();
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(reference[i], i % 5 == 0 ? 1.0f : 0.0f) << i;
}

// Each failing call with the exception class the tracker raises and its
// text: the application receives both unchanged.
TEST_F(TrackerOperations, TrackerFailuresReachTheApplicationUnchanged) {
    using Norvek::JSONException;
    using Norvek::NotFoundException;
    using Norvek::NotSupportedException;
    using Norvek::OutOfRangeException;
    using Norvek::ZAVException;
    struct Case {
        const char* name;
        std::function<void(Tracker&)> call;
        std::function<bool(const ZAVException&)> isExpectedClass;
        std::string message;
    };
    auto is = [](auto* typed) {
        using Expected = std::remove_pointer_t<decltype(typed)>;
        return [](const ZAVException& e) { return dynamic_cast<const Expected*>(&e) != nullptr; };
    };
    const ZavString ghost("ghost");
    const std::vector<Case> cases = {
        {"SetFramerate", [](Tracker& t) { t.SetFramerate(33.0); },
         is(static_cast<NotSupportedException*>(nullptr)),
         "Setting this frame rate (33 fps) is not supported on this tracker.\n"},
        {"SetExposure", [](Tracker& t) { t.SetExposure(1000.0); },
         is(static_cast<OutOfRangeException*>(nullptr)),
         "Supplied shutter value 1000 is not within allowed range.\n"},
        {"SetPositionFilter", [](Tracker& t) { t.SetPositionFilter(2.0); },
         is(static_cast<OutOfRangeException*>(nullptr)),
         "Position filter value not in range [0, 0.99] (2).\n"},
        {"SetOrientationFilter", [](Tracker& t) { t.SetOrientationFilter(-0.5); },
         is(static_cast<OutOfRangeException*>(nullptr)),
         "Orientation filter value not in range [0, 0.99] (-0.5).\n"},
        {"GetTargetInfo", [&](Tracker& t) { t.GetTargetInfo(ghost); },
         is(static_cast<NotFoundException*>(nullptr)), "Model ghost could not be found.\n"},
        {"GetTargetStatus", [&](Tracker& t) { t.GetTargetStatus(ghost); },
         is(static_cast<NotFoundException*>(nullptr)), "Model ghost could not be found.\n"},
        {"GetTargetMarkers", [&](Tracker& t) { t.GetTargetMarkers(ghost); },
         is(static_cast<NotFoundException*>(nullptr)), "Model ghost could not be found.\n"},
        {"SetTargetId", [&](Tracker& t) { t.SetTargetId(ghost, 3); },
         is(static_cast<NotFoundException*>(nullptr)), "Model ghost could not be found.\n"},
        {"ExportJSONModel", [&](Tracker& t) { t.ExportJSONModel(ghost); },
         is(static_cast<NotFoundException*>(nullptr)), "Model ghost could not be found.\n"},
        {"SetTargetStatus", [&](Tracker& t) { t.SetTargetStatus(ghost, true); },
         is(static_cast<NotFoundException*>(nullptr)),
         "The following model(s) could not be found:\n\tghost\n"},
        {"RemoveTargetModel", [&](Tracker& t) { t.RemoveTargetModel(ghost); },
         is(static_cast<NotFoundException*>(nullptr)),
         "Model with name ghost could not be found.\n"},
        {"ImportJSONModel", [](Tracker& t) { t.ImportJSONModel(ZavString("{\"name\": ")); },
         is(static_cast<JSONException*>(nullptr)), "Error parsing the JSON object.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call(tracker());
            ADD_FAILURE() << "no exception";
        } catch (const ZAVException& e) {
            EXPECT_TRUE(c.isExpectedClass(e)) << typeid(e).name();
            EXPECT_EQ(std::string(e.what()), c.message);
            // The location is the tracker's, not the library's.
            EXPECT_NE(e.where(), nullptr);
        }
    }
}

TEST_F(TrackerOperations, TargetsAreListedChangedExportedAndRemoved) {
    tracker().ImportJSONModel(ZavString(kTriangleJson));

    auto find = [this](const char* name) {
        const Norvek::Utils::ZavVector<Norvek::zavsdk::TargetStatus> list =
            tracker().GetTargetList();
        for (const Norvek::zavsdk::TargetStatus& target : list) {
            if (target.name == ZavString(name))
                return std::make_unique<Norvek::zavsdk::TargetStatus>(target);
        }
        return std::unique_ptr<Norvek::zavsdk::TargetStatus>();
    };
    std::unique_ptr<Norvek::zavsdk::TargetStatus> listed = find("triangle");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->id, 7);
    EXPECT_TRUE(listed->status);

    const Norvek::zavsdk::Target info = tracker().GetTargetInfo(ZavString("triangle"));
    EXPECT_STREQ(info.name.c_str(), "triangle");
    EXPECT_EQ(info.id, 7);
    const auto markers = tracker().GetTargetMarkers(ZavString("triangle"));
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_FLOAT_EQ(markers[1][0], 0.03f);
    EXPECT_FLOAT_EQ(markers[2][1], 0.04f);
    EXPECT_FLOAT_EQ(markers[2][2], 0.0f);

    tracker().SetTargetStatus(ZavString("triangle"), false);
    EXPECT_FALSE(tracker().GetTargetStatus(ZavString("triangle")));
    EXPECT_FALSE(find("triangle")->status);
    tracker().SetTargetStatus(ZavString("triangle"), true);
    EXPECT_TRUE(tracker().GetTargetStatus(ZavString("triangle")));
    tracker().SetTargetId(ZavString("triangle"), 9);
    EXPECT_EQ(tracker().GetTargetInfo(ZavString("triangle")).id, 9);

    const std::string json = tracker().ExportJSONModel(ZavString("triangle")).c_str();
    EXPECT_NE(json.find("\"triangle\""), std::string::npos) << json;
    tracker().RemoveTargetModel(ZavString("triangle"));
    EXPECT_EQ(find("triangle"), nullptr);
    // The export imports again as the same target.
    tracker().ImportJSONModel(ZavString(json.c_str()));
    EXPECT_EQ(tracker().GetTargetInfo(ZavString("triangle")).id, 9);
    tracker().RemoveTargetModel(ZavString("triangle"));
}

TEST_F(TrackerOperations, GetImageReportsEachNewImageSetOnceWithStablePointers) {
    FrameCounter counter;
    tracker().AddTrackerListener(&counter);
    tracker().Start();
    tracker().EnableImageTransfer();

    Image image;
    ASSERT_TRUE(WaitForNewImages(tracker(), image));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 480u);
    ASSERT_EQ(image.images.size(), 2u);
    const std::vector<unsigned char*> first(image.images.begin(), image.images.end());
    for (unsigned char* pixels : first) {
        ASSERT_NE(pixels, nullptr);
        // The markers are bright discs on a dark background.
        EXPECT_NE(*std::max_element(pixels, pixels + 640 * 480), 0);
    }

    // Every later call hands out the same buffers; a call reports 1 only for
    // a set it has not seen, so no more often than frames arrive.
    const long framesBefore = counter.frames.load();
    int newSets = 0;
    for (int call = 0; call < 40; ++call) {
        Image again;
        newSets += tracker().GetImage(again);
        ASSERT_EQ(again.images.size(), 2u);
        EXPECT_EQ(again.images[0], first[0]);
        EXPECT_EQ(again.images[1], first[1]);
    }
    const long frames = counter.frames.load() - framesBefore;
    EXPECT_GE(newSets, 1);
    EXPECT_LE(newSets, frames + 1);

    tracker().DisableImageTransfer();
    tracker().Pause();
    tracker().RemoveTrackerListener(&counter);
}

// Several application threads fetch images at once: each sees whole image
// sets in the one set of buffers, and no buffer is replaced under another.
TEST_F(TrackerOperations, GetImageFromSeveralThreadsConcurrent) {
    tracker().Start();
    tracker().EnableImageTransfer();
    Image warmUp;
    ASSERT_TRUE(WaitForNewImages(tracker(), warmUp));
    const std::vector<unsigned char*> buffers(warmUp.images.begin(), warmUp.images.end());

    std::atomic<int> newSets{0};
    std::atomic<int> wrongSets{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int call = 0; call < 25; ++call) {
                Image image;
                newSets += tracker().GetImage(image);
                const bool whole = image.width == 640u && image.height == 480u &&
                                   image.images.size() == buffers.size() &&
                                   std::equal(buffers.begin(), buffers.end(), image.images.begin());
                if (!whole) ++wrongSets;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrongSets.load(), 0);
    EXPECT_GE(newSets.load(), 1);

    tracker().DisableImageTransfer();
    tracker().Pause();
}

// Records the time stamp of every frame it receives.
class FrameRecorder : public Norvek::zavsdk::Listener {
public:
    void OnTrackerData(const Norvek::zavsdk::TrackerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stamps.push_back(data.timestamp);
    }
    // How often the frame with the time stamp arrived.
    long Calls(double stamp) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::count(m_stamps.begin(), m_stamps.end(), stamp);
    }
    size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stamps.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<double> m_stamps;
};

// The last frame a listener received, through GetSingleMeasurement; false
// after 60 s without `more` new frames.
bool WaitForFrames(const FrameRecorder& recorder, size_t more) {
    const size_t target = recorder.Size() + more;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (recorder.Size() < target) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(TrackerOperations, ListenersAddedTwiceAreCalledTwiceUntilRemoved) {
    FrameRecorder recorder;
    tracker().AddTrackerListener(&recorder);
    tracker().AddTrackerListener(&recorder);
    tracker().Start();
    ASSERT_TRUE(WaitForFrames(recorder, 6));
    // Each frame went to both entries, and is the one kept as the last.
    Norvek::zavsdk::TrackerData last = tracker().GetSingleMeasurement();
    EXPECT_GT(last.timestamp, 0.0);
    EXPECT_EQ(recorder.Calls(last.timestamp), 2);

    tracker().RemoveTrackerListener(&recorder);
    ASSERT_TRUE(WaitForFrames(recorder, 3));
    tracker().Pause();
    tracker().RemoveTrackerListener(&recorder);
    last = tracker().GetSingleMeasurement();
    EXPECT_EQ(recorder.Calls(last.timestamp), 1);
    // Removing a listener that is not there changes nothing.
    tracker().RemoveTrackerListener(&recorder);

    try {
        tracker().AddTrackerListener(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Norvek::InvalidDataException& e) {
        EXPECT_STREQ(e.what(), "A null listener cannot be added.");
    }
}

TEST_F(TrackerOperations, LoadCalibrationInstallsEveryCamerasFile) {
    zavtest::TempDir source;
    WriteOtherCalibrations(source.path(), 0.3f);
    tracker().LoadCalibrationFromLocalPath(ZavString(source.path().c_str()));
    EXPECT_EQ(Calibrations(s_folder->path()), Calibrations(source.path()));
    EXPECT_EQ(Backups(s_folder->path()), std::vector<std::string>());
    // The tracker installed them: each has its default copy beside it.
    EXPECT_TRUE(fs::exists(ConfigFile("kesa_cam0.cam.fd")));
    EXPECT_TRUE(fs::exists(ConfigFile("kesa_cam1.cam.fd")));

    // From the configuration folder itself, however written: nothing to back
    // up and nothing changes.
    const std::vector<std::string> installed = Calibrations(s_folder->path());
    for (const std::string& folder : {s_folder->path(), s_folder->path() + "/"}) {
        SCOPED_TRACE(folder);
        tracker().LoadCalibrationFromLocalPath(ZavString(folder.c_str()));
        EXPECT_EQ(Calibrations(s_folder->path()), installed);
        EXPECT_EQ(Backups(s_folder->path()), std::vector<std::string>());
    }
}

TEST_F(TrackerOperations, LoadCalibrationReportsEveryMissingFileBeforeChangingAnything) {
    zavtest::TempDir source;
    const std::vector<std::string> before = Calibrations(s_folder->path());
    try {
        tracker().LoadCalibrationFromLocalPath(ZavString(source.path().c_str()));
        ADD_FAILURE() << "no exception";
    } catch (const Norvek::NotFoundException& e) {
        EXPECT_STREQ(e.what(),
                     "Calibration file kesa_cam0.cam could not be found.\n"
                     "Calibration file kesa_cam1.cam could not be found.\n");
    }
    EXPECT_EQ(Calibrations(s_folder->path()), before);
    EXPECT_EQ(Backups(s_folder->path()), std::vector<std::string>());
}

// Whatever makes an installation fail, the configuration folder keeps the
// files it had, and no backup is left behind.
TEST_F(TrackerOperations, LoadCalibrationFailureRestoresThePreviousFiles) {
    struct Case {
        const char* name;
        // Prepares the source folder (valid files already in it) and the
        // configuration folder for the failure.
        std::function<void(const std::string& source)> prepare;
    };
    const std::vector<Case> cases = {
        // The second camera's file is no calibration: the first camera's
        // new file was installed already and must go again.
        {"invalid data",
         [](const std::string& source) {
             zavtest::WriteFile(source + "/kesa_cam1.cam", "not a calibration\n");
         }},
        // The second camera's file cannot be read.
        {"unreadable source",
         [](const std::string& source) {
             fs::remove(source + "/kesa_cam1.cam");
             fs::create_directory(source + "/kesa_cam1.cam");
         }},
        // The tracker cannot write its temporary copy into the folder.
        {"write failure",
         [](const std::string&) {
             fs::create_directory(ConfigFile("derovazo.cam.tmp"));
             zavtest::WriteFile(ConfigFile("derovazo.cam.tmp") + "/keep", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::TempDir source;
        WriteOtherCalibrations(source.path(), 0.25f);
        c.prepare(source.path());
        const std::vector<std::string> before = Calibrations(s_folder->path());

        try {
            tracker().LoadCalibrationFromLocalPath(ZavString(source.path().c_str()));
            ADD_FAILURE() << "no exception";
        } catch (const Norvek::TrackerException&) {
        }
        EXPECT_EQ(Calibrations(s_folder->path()), before);
        EXPECT_EQ(Backups(s_folder->path()), std::vector<std::string>());
        fs::remove_all(ConfigFile("derovazo.cam.tmp"));
    }
}

}  // namespace
