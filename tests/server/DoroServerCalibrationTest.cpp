// The tracking server's calibration and camera-setting operations over a
// scripted camera plug-in: calibration install through the temporary file,
// camera keys that go into file names, reading calibrations back, the
// synchronisation settings file, and the checks of the camera settings.

#include "server/DoroServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "foundation/FileUtils.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "server/CalibrationInstall.h"
#include "server/ScriptedStatusCamera.h"
#include "server/TestServer.h"
#include "server/TrackerProcess.h"
#include "simcam/RigFixture.h"
#include "support/ScopedSettings.h"
#include "support/WriteFault.h"

namespace {

using Norvek::DoroServer;
using servertest::Caught;
using servertest::TestServer;

// A scripted camera whose cameras form one group, with keys the test
// chooses, a frame rate it may refuse, and a shutter range.
class KeyedCamera : public modetest::ScriptedStatusCamera {
public:
    // The count and order of the keys give the cameras their indices: {"left", "right"} makes
    // "left" camera 0 and "right" camera 1, and the tests address the cameras by these numbers.
    explicit KeyedCamera(std::vector<std::string> keys)
        : modetest::ScriptedStatusCamera(std::move(keys)) {}
    // Builds one group holding the indices from 0 to GetNumCameras() - 1, so two keys give {0, 1}.
    // The group is appended, and entries the caller already had in the vector stay.
    void GetCameraGroups(std::vector<CameraGroup>& groups) override {
        CameraGroup group;
        group.name = "unit";
        for (int i = 0; i < GetNumCameras(); ++i) group.camera_indices.push_back(i);
        groups.push_back(group);
    }
    // A non-zero result is the refusal. The comparison is exact: with refusedRate at 60.0, a
    // request for 60.0 returns 1 while 59.5 returns 0.
    int SetFramerate(double framerate) override { return framerate == refusedRate ? 1 : 0; }
    // Reports the same two constants that SetShutter checks against, so the announced range and
    // the accepted range cannot drift apart.
    void GetShutterRange(double& minimum, double& maximum) override {
        minimum = kShortestShutter;
        maximum = kLongestShutter;
    }
    // Refuses a shutter outside its range.
    int SetShutter(double shutter) override {
        // Both ends are accepted. 0.01 lies inside and gives 0, 5.0 gives 1, and a NaN fails both
        // comparisons and is refused as well.
        return shutter >= kShortestShutter && shutter <= kLongestShutter ? 0 : 1;
    }
    // Neither limit is a whole number of millionths: this one is 10.4 and the upper one 32000.9.
    // That makes the direction of rounding visible when the server reports the range.
    static constexpr double kShortestShutter = 0.0000104;
    static constexpr double kLongestShutter = 0.0320009;
    // Stays at -1.0 unless a test sets it. No test asks for that rate, so by default no requested
    // frame rate is refused.
    double refusedRate = -1.0;
};

// Records the completion calls it receives.
struct CountingSignal : Norvek::DoroSignal {
    // A count rather than a flag, so that a test can tell one completion from a repeated one.
    void SuccessSignal() override { ++successes; }
    // Keeps the codes in order of arrival; an empty vector therefore means that no failure was
    // reported.
    void FailureSignal(int code) override { failures.push_back(code); }
    int successes = 0;
    std::vector<int> failures;
};

// The bytes of a valid calibration file (camera 0 of a stereo rig).
std::string ValidCalibration(int camera = 0) {
    // A folder of its own, apart from the server's, so that making the sample puts nothing where
    // the tests look for installed or temporary files.
    zavtest::TempDir dir;
    const rigfixture::Rig rig = rigfixture::MakeStereoRig();
    const std::string path = dir.file("valid.cam");
    // The writer answers 1 on success. EXPECT is used because the ASSERT macros return without a
    // value and do not compile in a function returning a string.
    EXPECT_EQ(koa_writecam(path.c_str(), &rig[static_cast<size_t>(camera)]), 1);
    return zavtest::ReadFile(path);
}

// A server whose processing thread runs over a two-camera keyed camera in
// an empty configuration folder.
class CalibrationServer : public testing::Test {
protected:
    // The default keys are plain file names. A derived fixture passes others through here, since
    // the keys have to be fixed before SetUp starts the tracker.
    explicit CalibrationServer(std::vector<std::string> keys = {"left", "right"})
        : camera(std::move(keys)) {}
    // The plug-in must be in place before StartTracker, which brings up the processing over it. If
    // the ASSERT fails, GoogleTest skips the test body, so no test runs against a server that did
    // not start.
    void SetUp() override {
        server.SetCameraPlugin(&camera);
        server.StartTracker();
        ASSERT_TRUE(server.IsInitialized());
    }
    // Spells out the installed name independently of the server: key "left" gives kesa_left.cam in
    // the test folder. The default copy is this path with ".fd" added.
    std::string CamFile(const std::string& key) const { return dir.file("kesa_" + key + ".cam"); }
    // One fixed name for whichever camera is being uploaded, so a single existence check tells
    // whether an upload left its temporary file behind.
    std::string Temporary() const { return dir.file("derovazo.cam.tmp"); }

    // The declaration order matters. The server is built from dir.path() and is later given the
    // camera's address, so it comes last: members are destroyed in reverse order, and the server
    // goes before the camera and the folder it uses.
    zavtest::TempDir dir;
    KeyedCamera camera;
    TestServer server{dir.path(), "scripted"};
};

// The plug-in's stop counter stands in for a reload, which cannot be observed directly. Camera 0
// alone must leave it as it was, and camera 1, completing the set, must raise it by exactly one.
TEST_F(CalibrationServer, InstallWritesTheFileAndItsDefaultCopyAndReloadsOnlyWhenAllAreCalibrated) {
    const std::string valid = ValidCalibration();
    std::vector<unsigned int> uncalibrated{7};
    server.GetUncalibratedCameras(uncalibrated);
    EXPECT_EQ(uncalibrated, (std::vector<unsigned int>{7, 0, 1}));  // appended, not cleared

    // The later checks compare with this value rather than with zero, so stops made while the
    // tracker was starting do not count.
    const int stopsBefore = camera.stopCalls.load();
    server.CalibrationDataUpload(0, valid);
    EXPECT_EQ(zavtest::ReadFile(CamFile("left")), valid);
    EXPECT_EQ(zavtest::ReadFile(CamFile("left") + ".fd"), valid);
    EXPECT_FALSE(KOA::FileExists(Temporary()));
    EXPECT_EQ(server.GetCalibrationFile(0), CamFile("left"));
    // Camera 1 still has no file: no reload yet (a reload stops the cameras).
    EXPECT_EQ(camera.stopCalls.load(), stopsBefore);

    // The second camera goes through the path-taking upload, so that both entry points are seen to
    // end in the same installed result.
    zavtest::WriteFile(dir.file("upload.cam"), ValidCalibration(1));
    server.CalibrationFileUpload(1, dir.file("upload.cam"));
    EXPECT_TRUE(KOA::FileExists(dir.file("upload.cam")));  // the given file stays
    EXPECT_EQ(zavtest::ReadFile(CamFile("right")), ValidCalibration(1));
    EXPECT_EQ(camera.stopCalls.load(), stopsBefore + 1);
    // Needed because the call appends: without it the 7, 0 and 1 from the first query would still
    // be there and the list could not be empty.
    uncalibrated.clear();
    server.GetUncalibratedCameras(uncalibrated);
    EXPECT_TRUE(uncalibrated.empty());
}

// A good calibration is installed first, so that each refusal has something to lose; the file is
// compared byte for byte after every attempt.
TEST_F(CalibrationServer, RefusedUploadsLeaveTheOldCalibrationAndNoTemporaryFile) {
    const std::string valid = ValidCalibration();
    server.CalibrationDataUpload(0, valid);

    // Not a calibration: the message names the temporary file.
    const auto invalid = Caught<Norvek::InvalidDataException>(
        [&] { server.CalibrationDataUpload(0, std::string("not a calibration")); });
    // The first part of the pair is the place the exception reports, the second its message. Both
    // are compared whole, so a change to either text in the server has to be made here too.
    EXPECT_EQ(invalid.first, "CalibrationUpload(627)");
    EXPECT_EQ(invalid.second, "The supplied calibration file " + Temporary() +
                                  " could not be used for camera calibration.\n");
    EXPECT_EQ(zavtest::ReadFile(CamFile("left")), valid);
    EXPECT_FALSE(KOA::FileExists(Temporary()));

    // A truncated calibration is no calibration either.
    EXPECT_THROW(
        server.CalibrationDataUpload(0, valid.data(), static_cast<unsigned>(valid.size() / 2)),
        Norvek::InvalidDataException);
    // Half of the valid bytes went in through the pointer-and-length overload. They begin like a
    // real calibration, so this shows that a good start is not enough to replace the installed
    // file.
    EXPECT_EQ(zavtest::ReadFile(CamFile("left")), valid);

    // A path that does not exist touches nothing.
    const auto missing = Caught<Norvek::NotFoundException>(
        [&] { server.CalibrationFileUpload(0, dir.file("absent.cam")); });
    EXPECT_EQ(missing.first, "CalibrationFileUpload(658)");
    EXPECT_EQ(missing.second,
              "Calibration file " + dir.file("absent.cam") + " could not be found.\n");
    EXPECT_FALSE(KOA::FileExists(Temporary()));
    EXPECT_EQ(zavtest::ReadFile(CamFile("left")), valid);
}

// Each file step that fails is an IOException, never a success; the
// temporary file does not stay behind.
TEST_F(CalibrationServer, FailedFileStepsAreIOExceptions) {
    // The same valid bytes are used in all three cases, so a failure can come only from the folder
    // placed in the way. Each obstacle is removed before the next, which lets the following upload
    // get as far as the step it is meant to fail at.
    const std::string valid = ValidCalibration();
    // The temporary file cannot be written.
    std::filesystem::create_directories(Temporary() + "/inside");
    // A directory cannot be opened for writing, so the very first step fails and nothing may
    // appear under the camera's own name.
    EXPECT_THROW(server.CalibrationDataUpload(0, valid), Norvek::IOException);
    EXPECT_FALSE(KOA::FileExists(CamFile("left")));
    std::filesystem::remove_all(Temporary());

    // The rename into place fails (a non-empty folder is in the way).
    std::filesystem::create_directories(CamFile("left") + "/inside");
    // This time the temporary file can be written and the failure comes later, which is why its
    // removal is checked here.
    EXPECT_THROW(server.CalibrationDataUpload(0, valid), Norvek::IOException);
    EXPECT_FALSE(KOA::FileExists(Temporary()));
    std::filesystem::remove_all(CamFile("left"));

    // The default copy cannot be written: the calibration is not installed
    // either (both or neither), and the failure names the copy.
    std::filesystem::create_directories(CamFile("left") + ".fd/inside");
    // Here the camera's own path is free and just the copy's path is blocked. The upload could
    // therefore leave a calibration without its default copy, which the checks below rule out.
    const auto copy = Caught<Norvek::IOException>([&] { server.CalibrationDataUpload(0, valid); });
    EXPECT_NE(copy.second.find(CamFile("left") + ".fd"), std::string::npos) << copy.second;
    EXPECT_FALSE(KOA::FileExists(CamFile("left")));
    EXPECT_FALSE(KOA::FileExists(Temporary()));
}

// Three outcomes are told apart: a missing file throws without any signal, a complete read signals
// success once, and a file that opens but fails while being read signals failure and throws as
// well.
TEST_F(CalibrationServer, GetCalibrationDataSignalsSuccessOnlyAfterACompleteRead) {
    CountingSignal signal;
    const auto missing =
        Caught<Norvek::NotFoundException>([&] { server.GetCalibrationData(0, &signal); });
    EXPECT_EQ(missing.first, "GetCalibrationData(744)");
    EXPECT_EQ(missing.second, "Calibration file " + CamFile("left") + " could not be opened.\n");
    // Neither callback may have run: for a file that could not be opened the exception is the
    // whole report.
    EXPECT_EQ(signal.successes, 0);
    EXPECT_TRUE(signal.failures.empty());
    const auto notFound = Caught<Norvek::NotFoundException>([&] { server.GetCalibrationFile(0); });
    EXPECT_EQ(notFound.first, "GetCalibrationFile(764)");
    EXPECT_EQ(notFound.second, "Calibration file " + CamFile("left") + " could not be found.\n");

    const std::string valid = ValidCalibration();
    server.CalibrationDataUpload(0, valid);
    // The signal is the one from the missing-file attempt, so a count of 1 also confirms that the
    // earlier attempt added nothing.
    EXPECT_EQ(server.GetCalibrationData(0, &signal), valid);
    EXPECT_EQ(signal.successes, 1);
    // For a caller that does not want to be told of completion: the bytes returned are the same.
    EXPECT_EQ(server.GetCalibrationData(0, &DoroServer::m_nullsignal), valid);

    // A file that opens but cannot be read (a folder): failure, not success.
    std::filesystem::create_directory(CamFile("right"));
    // A fresh counter, since the first one already holds a success.
    CountingSignal unreadable;
    const auto read =
        Caught<Norvek::IOException>([&] { server.GetCalibrationData(1, &unreadable); });
    EXPECT_EQ(read.first, "GetCalibrationData(735)");
    EXPECT_EQ(read.second, "Error reading calibration file " + CamFile("right") + ".\n");
    EXPECT_EQ(unreadable.successes, 0);
    // Exactly one failure call, with this code. A second call would make the vector longer and
    // fail the comparison.
    EXPECT_EQ(unreadable.failures, std::vector<int>{9});
}

// Keys that would put a file outside the folder, or that are no file name,
// are refused before anything is written.
class UnsafeKeyServer : public CalibrationServer, public testing::WithParamInterface<const char*> {
protected:
    // GoogleTest sets the parameter before it constructs the fixture, so GetParam() can already be
    // used here. The key under test belongs to camera 0, while camera 1 keeps an ordinary one.
    UnsafeKeyServer() : CalibrationServer({GetParam(), "right"}) {}
};

// Each operation that turns a key into a path is tried: upload, path query, reading the data and
// listing the uncalibrated cameras. All have to refuse, not just the one that writes.
TEST_P(UnsafeKeyServer, RefusesTheKeyWithAClearError) {
    const std::string valid = ValidCalibration();
    const auto upload =
        Caught<Norvek::InvalidDataException>([&] { server.CalibrationDataUpload(0, valid); });
    // Only the common part of the message is looked for, so that one check serves all the keys.
    EXPECT_NE(upload.second.find("cannot name a calibration file"), std::string::npos)
        << upload.second;
    EXPECT_FALSE(KOA::FileExists(Temporary()));
    // No calibration file was written, in the folder or anywhere else.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().rfind("kesa_", 0), std::string::npos)
            << entry.path();
    EXPECT_FALSE(KOA::FileExists(dir.path() + "/../outside.cam"));
    EXPECT_THROW(server.GetCalibrationFile(0), Norvek::InvalidDataException);
    CountingSignal signal;
    EXPECT_THROW(server.GetCalibrationData(0, &signal), Norvek::InvalidDataException);
    EXPECT_EQ(signal.successes, 0);
    // Camera 1 has an acceptable key, yet the listing as a whole throws; a bad key is not skipped
    // or counted as merely uncalibrated.
    std::vector<unsigned int> cameras;
    EXPECT_THROW(server.GetUncalibratedCameras(cameras), Norvek::InvalidDataException);
}

// Every value runs with its own folder, camera and server. "a..b" holds no separator and is
// refused all the same: two dots in a row are not accepted anywhere in a key.
INSTANTIATE_TEST_SUITE_P(Keys, UnsafeKeyServer,
                         testing::Values("../outside", "sub/key", "..", "a..b", "",
                                         "key with blank", "back\\slash", "/abs"));

// A single dot passes because the key is only the middle of the name: "." gives "kesa_..cam", an
// ordinary file name. The last refused key is one accented letter in UTF-8, so "letters" means
// ASCII letters.
TEST(CalibrationKeyTest, SafeKeysAreLettersDigitsUnderscoreDashAndDot) {
    for (const char* key : {"cam0", "Basler-22.104_A", "a.b", "."})
        EXPECT_TRUE(Norvek::IsSafeCameraKey(key)) << key;
    for (const char* key : {"", "..", "a/b", "x..", "k\n", "k:1", "\xc3\xa9"})
        EXPECT_FALSE(Norvek::IsSafeCameraKey(key)) << key;
    EXPECT_EQ(Norvek::CalibrationFilePath("/cfg", "cam0"), "/cfg/kesa_cam0.cam");
}

// The failure is switched on after SetUp, so the tracker has started with both keys readable.
// Camera 0 must go on answering, and an index beyond the two cameras gives the same type of
// exception as a key that cannot be read.
TEST_F(CalibrationServer, AFailedCameraKeyCallIsAnError) {
    camera.failingKeys.insert(1);
    EXPECT_EQ(server.GetCameraUUID(0), "left");
    const auto uuid = Caught<Norvek::NotFoundException>([&] { server.GetCameraUUID(1); });
    EXPECT_EQ(uuid.second, "The key of camera 1 could not be read (plug-in code 1).\n");
    EXPECT_THROW(server.GetCameraUUID(5), Norvek::NotFoundException);
    EXPECT_THROW(server.CalibrationDataUpload(1, ValidCalibration()), Norvek::NotFoundException);
    EXPECT_FALSE(KOA::FileExists(Temporary()));
    // An empty key would give kesa_.cam. Its absence shows that a failed key call was not taken
    // for an empty key and written under that name.
    EXPECT_FALSE(KOA::FileExists(CamFile("")));
    std::vector<unsigned int> cameras;
    EXPECT_THROW(server.GetUncalibratedCameras(cameras), Norvek::NotFoundException);
}

// The second write is empty on purpose: the file must then exist with no bytes, neither deleted
// nor still holding the earlier text.
TEST_F(CalibrationServer, WriteSyncConfigReplacesTheFileWithTheCallersText) {
    const std::string file = dir.file("RR_settings.ini");
    server.WriteSyncConfig("[Sync]\nOffset=3\n");
    EXPECT_EQ(zavtest::ReadFile(file), "[Sync]\nOffset=3\n");
    server.WriteSyncConfig("");
    EXPECT_TRUE(KOA::FileExists(file));
    EXPECT_EQ(zavtest::ReadFile(file), "");

    // The file has to go first, since create_directory does not replace one. A folder of that name
    // then makes opening for writing fail.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    const auto caught = Caught<Norvek::IOException>([&] { server.WriteSyncConfig("x"); });
    EXPECT_EQ(caught.first, "WriteSyncConfig(985)");
    EXPECT_EQ(caught.second,
              "Could not open " + file + " for writing synchronization configuration.\n");
}

// ---------------------------------------------------------------------------
// Camera and processing settings

TEST_F(CalibrationServer, FilterStrengthsMustLieInTheClosedRange) {
    // Both ends of the range are included. The order matters too: 0.99 comes last and is the value
    // that must still be stored after every refusal below.
    for (double good : {0.0, 0.5, 0.99}) {
        server.SetPositionFilter(good);
        server.SetOrientationFilter(good);
        EXPECT_EQ(server.GetPositionFilter(), good);
        EXPECT_EQ(server.GetOrientationFilter(), good);
    }
    struct Bad {
        double value;
        const char* text;
    };
    // NaN needs its own case: it compares false with both limits, so a test for "below 0 or above
    // 0.99" alone would let it through. The texts are the numbers as the message prints them, so
    // 2.0 appears as "2".
    for (const Bad& bad : {Bad{-0.01, "-0.01"}, Bad{0.995, "0.995"}, Bad{2.0, "2"},
                           Bad{std::numeric_limits<double>::quiet_NaN(), "nan"}}) {
        const auto position =
            Caught<Norvek::OutOfRangeException>([&] { server.SetPositionFilter(bad.value); });
        EXPECT_EQ(position.first, "SetPositionFilter(1228)");
        EXPECT_EQ(position.second, std::string("Position filter value not in range [0, 0.99] (") +
                                       bad.text + ").\n");
        const auto orientation =
            Caught<Norvek::OutOfRangeException>([&] { server.SetOrientationFilter(bad.value); });
        EXPECT_EQ(orientation.first, "SetOrientationFilter(1244)");
        EXPECT_EQ(
            orientation.second,
            std::string("Orientation filter value not in range [0, 0.99] (") + bad.text + ").\n");
        // Still the last accepted value from the first loop, so a refused strength was not stored
        // before the check.
        EXPECT_EQ(server.GetPositionFilter(), 0.99);
    }
}

TEST_F(CalibrationServer, RefusedFrameRateKeepsTheTriggerFrequency) {
    // Starts the entry at 30, a value different from both rates requested below, so that whichever
    // value is read back shows which request was stored.
    support::ScopedSettings settings({{"Triggering", "TriggerFrequency"}},
                                     {{{"Triggering", "TriggerFrequency"}, "30"}});
    camera.refusedRate = 60.0;
    const auto caught = Caught<Norvek::NotSupportedException>([&] { server.SetFramerate(60.0); });
    EXPECT_EQ(caught.first, "SetFramerate(1335)");
    EXPECT_EQ(caught.second,
              "Setting this frame rate (60 fps) is not supported on this tracker.\n");
    float frequency = 0.0f;
    ASSERT_TRUE(TrackerConfig::Inst().GetTriggerFrequency(frequency));
    EXPECT_EQ(frequency, 30.0f);
    // The same camera takes this rate, so the earlier refusal came from the rate and not from the
    // state of the server. 59.5 is exact in a float, and the equality check below can be strict.
    server.SetFramerate(59.5);
    ASSERT_TRUE(TrackerConfig::Inst().GetTriggerFrequency(frequency));
    EXPECT_EQ(frequency, 59.5f);
}

// What a request changed and the server acknowledged is in the settings (the
// tracker interface writes them to the file); a shutter the plug-in refused
// is stored by neither SetShutter nor SetCameraConfiguration.
TEST_F(CalibrationServer, AcknowledgedSettingsChangeAndRefusedShuttersNever) {
    support::ScopedSettings settings({{"Triggering", "TriggerFrequency"}, {"Camera", "Exposure"}},
                                     {});
    // Gives -1 when no exposure is stored, a value none of the requests use, so a missing entry
    // cannot pass for a stored shutter.
    const auto exposure = [] {
        float value = 0.0f;
        return TrackerConfig::Inst().GetExposure(value) ? value : -1.0f;
    };

    server.SetFramerate(59.5);
    float frequency = 0.0f;
    ASSERT_TRUE(TrackerConfig::Inst().GetTriggerFrequency(frequency));
    EXPECT_EQ(frequency, 59.5f);
    // The shutter is stored as the exposure entry, which is why the lambda reads that one back.
    server.SetShutter(0.01f);
    EXPECT_EQ(exposure(), 0.01f);
    // Starts from the server's current configuration, so that the shutter is the one field this
    // request changes.
    CameraConfiguration configuration = server.GetCameraConfiguration();
    configuration.shutter = 0.02f;
    server.SetCameraConfiguration(configuration);
    EXPECT_EQ(exposure(), 0.02f);

    // Refused on both paths: the one with an error, the other silently.
    const auto refused = Caught<Norvek::OutOfRangeException>([&] { server.SetShutter(5.0f); });
    EXPECT_EQ(refused.first, "SetShutter(1031)");
    EXPECT_EQ(refused.second, "Supplied shutter value 5 is not within allowed range.\n");
    // Still 0.02 from the configuration request. If the value were stored before asking the
    // plug-in, this would read 5.
    EXPECT_EQ(exposure(), 0.02f);
    configuration.shutter = 5.0f;
    // This path gives the caller no sign of the refusal, so the stored exposure is the evidence
    // the test goes by.
    EXPECT_NO_THROW(server.SetCameraConfiguration(configuration));
    EXPECT_EQ(exposure(), 0.02f);
}

TEST_F(CalibrationServer, CameraConfigurationRoundsTheShutterRangeToMillionths) {
    const CameraConfiguration configuration = server.GetCameraConfiguration();
    // The range is rounded inwards: 10.4 millionths up to 11, and 32000.9 down to 32000. Rounding
    // to the nearest would give 10 and 32001, both outside the plug-in's limits, and a caller
    // choosing a reported end would be refused.
    EXPECT_FLOAT_EQ(configuration.shutter_range.x, 0.000011f);
    EXPECT_FLOAT_EQ(configuration.shutter_range.y, 0.032f);
    EXPECT_EQ(configuration.resolution.x, 640);
    EXPECT_EQ(configuration.resolution.y, 480);
    EXPECT_EQ(configuration.trigger_frequency, 60.0f);
    EXPECT_EQ(configuration.exposure, 7.0f);
}

// Zero or more is a measurement and -1 says there is none, so callers can tell cameras that are
// not ready from a rate of zero.
TEST_F(CalibrationServer, MeasuredFramerateIsMinusOneUnlessTheCamerasAreReady) {
    EXPECT_GE(server.GetMeasuredFramerate(), 0.0);
    camera.status = modetest::ScriptedStatusCamera::kDisconnected;
    EXPECT_EQ(server.GetMeasuredFramerate(), -1.0);
}

// The size of the images vector says how many are expected. With none the call succeeds at once;
// with two that do not come it returns false rather than throwing.
TEST_F(CalibrationServer, RawImageDataWaitsOnlyForExpectedImages) {
    RawImageData nothingExpected;
    EXPECT_TRUE(server.GetRawImageData(nothingExpected, nullptr));
    RawImageData expected;
    expected.images.resize(2);
    EXPECT_FALSE(server.GetRawImageData(expected, nullptr));
}

// Both bad sets are derived from the server's own answer, one with a matrix too few and one with a
// single infinite element. That answer is accepted unchanged at the end, so the refusals come from
// the alterations.
TEST_F(CalibrationServer, RefusedExtrinsicParametersAreAnError) {
    ExtrinsicParameters parameters = server.GetExtrinsicParameters();
    ASSERT_EQ(parameters.matrices.size(), 2u);
    ExtrinsicParameters one;
    one.matrices.push_back(parameters.matrices[0]);
    EXPECT_THROW(server.SetExtrinsicParameters(one), Norvek::InvalidDataException);
    ExtrinsicParameters notFinite = parameters;
    notFinite.matrices[1].m[3] = std::numeric_limits<float>::infinity();
    EXPECT_THROW(server.SetExtrinsicParameters(notFinite), Norvek::InvalidDataException);
    EXPECT_NO_THROW(server.SetExtrinsicParameters(parameters));
}

// The factory calibration comes back for both cameras or neither, and a
// refusal says why: a camera without a factory copy, a calibration file that
// cannot be replaced. The poses the tracker runs on are those in the files.
// New extrinsic parameters that cannot be written name the system's reason.
TEST_F(CalibrationServer, CalibrationChangesThatCannotBeWrittenSayWhyAndChangeNothing) {
    server.CalibrationDataUpload(0, ValidCalibration(0));
    server.CalibrationDataUpload(1, ValidCalibration(1));
    ExtrinsicParameters moved = server.GetExtrinsicParameters();
    ASSERT_EQ(moved.matrices.size(), 2u);
    // Moves both cameras away from their factory poses. Without this the files would equal the
    // default copies, and a reset that wrongly went through could not be told from one that
    // changed nothing.
    for (TMatrix<float>& pose : moved.matrices) pose(2, 3) += 0.25f;
    server.SetExtrinsicParameters(moved);
    const std::string left = zavtest::ReadFile(CamFile("left"));
    const std::string right = zavtest::ReadFile(CamFile("right"));
    // Files are compared exactly, poses within 1e-4. The shift of 0.1 in the refused set is a
    // thousand times that, so even one pose taken over would show. The ASSERT leaves just this
    // lambda, not the test.
    const auto unchanged = [&] {
        EXPECT_EQ(zavtest::ReadFile(CamFile("left")), left);
        EXPECT_EQ(zavtest::ReadFile(CamFile("right")), right);
        const ExtrinsicParameters now = server.GetExtrinsicParameters();
        ASSERT_EQ(now.matrices.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c)
            for (int i = 0; i < 16; ++i)
                EXPECT_NEAR(now.matrices[c].m[i], moved.matrices[c].m[i], 1e-4) << c << " " << i;
    };

    // Valid poses that differ from the current ones for both cameras, so a refusal can come only
    // from the writing and a partial change to either camera is noticed.
    ExtrinsicParameters other = moved;
    other.matrices[0](0, 3) += 0.1f;
    other.matrices[1](0, 3) += 0.1f;
    {
        // Only the second camera's file is blocked, for the length of this block. The first could
        // still be written, which is the case where a change made camera by camera would leave the
        // two out of step.
        zavtest::WriteFault fault(zavtest::WriteFault::Kind::FileUnwritable, {CamFile("right")});
        const auto reset = Caught<Norvek::IOException>([&] { server.SetCalibrationDefault(); });
        EXPECT_NE(reset.second.find("Operation not permitted"), std::string::npos) << reset.second;
        unchanged();
        const auto poses =
            Caught<Norvek::IOException>([&] { server.SetExtrinsicParameters(other); });
        EXPECT_NE(poses.second.find("Operation not permitted"), std::string::npos) << poses.second;
        EXPECT_NE(poses.second.find(CamFile("right")), std::string::npos) << poses.second;
        unchanged();
    }
    {
        // Now the folder is blocked instead of one file, and the system's reason is a different
        // one.
        zavtest::WriteFault fault(zavtest::WriteFault::Kind::FolderUnwritable, {dir.path()});
        const auto poses =
            Caught<Norvek::IOException>([&] { server.SetExtrinsicParameters(other); });
        EXPECT_NE(poses.second.find("Permission denied"), std::string::npos) << poses.second;
        // That wording belongs to the refusal of bad poses. These poses are good, so the caller
        // must not be told to look for the trouble in them.
        EXPECT_EQ(poses.second.find("one finite pose"), std::string::npos) << poses.second;
        unchanged();
    }

    // The first camera still has its factory copy, so the reset must notice the missing one before
    // it replaces anything.
    std::filesystem::remove(CamFile("right") + ".fd");
    const auto missing = Caught<Norvek::IOException>([&] { server.SetCalibrationDefault(); });
    EXPECT_NE(missing.second.find(CamFile("right") + ".fd is missing"), std::string::npos)
        << missing.second;
    unchanged();

    // Uploading again brings back the second camera's default copy and also resets its file. The
    // first camera's file still holds the moved pose until the next call, so it is the one that
    // shows the reset at work.
    server.CalibrationDataUpload(1, ValidCalibration(1));
    server.SetCalibrationDefault();
    EXPECT_EQ(zavtest::ReadFile(CamFile("left")), ValidCalibration(0));
    EXPECT_EQ(zavtest::ReadFile(CamFile("right")), ValidCalibration(1));
}

// No plug-in is set and StartTracker is never called. The configuration can still be read and
// gives fixed values, while the setters differ: some throw and one does nothing.
TEST(DoroServerSettingsTest, DefaultsWithoutAPlugin) {
    zavtest::TempDir dir;
    DoroServer server(dir.path(), "none");
    EXPECT_EQ(server.GetSensorPixelSize(), 6e-6);
    const CameraConfiguration c = server.GetCameraConfiguration();
    EXPECT_EQ(c.interface, 0);
    EXPECT_EQ(c.sharpness, 0.0f);
    EXPECT_EQ(c.exposure, 7.0f);
    EXPECT_EQ(c.shutter, 32.0f);
    EXPECT_EQ(c.brightness, 255.0f);
    EXPECT_EQ(c.gain, 50.0f);
    EXPECT_EQ(c.sensor_shift, 56);
    EXPECT_EQ(c.resolution.x, 640);
    EXPECT_EQ(c.resolution.y, 480);
    EXPECT_EQ(c.shutter_range.x, 8.0f);
    EXPECT_EQ(c.shutter_range.y, 32.0f);
    EXPECT_EQ(c.trigger_frequency, 55.0f);
    EXPECT_EQ(c.trigger_duration, 2.0f);
    EXPECT_EQ(c.illumination_intensity, 0);
    EXPECT_EQ(c.illumination_range.x, 0.0f);
    EXPECT_EQ(c.illumination_range.y, 15.0f);
    // The one rate offered equals the trigger frequency above, so the two have to be changed
    // together.
    EXPECT_EQ(c.supported_framerates, std::vector<float>{55.0f});

    // Not the same type as the exceptions below: without a plug-in this request counts as
    // unsupported, while SetExtData, GetShutter and the upload report a tracker that is not
    // initialized.
    const auto config = Caught<Norvek::NotSupportedException>(
        [&] { server.SetCameraConfiguration(CameraConfiguration()); });
    EXPECT_EQ(config.first, "SetCameraConfiguration(1389)");
    EXPECT_EQ(config.second,
              "Setting the camera configuration is not supported on this tracker.\n");
    const auto ext = Caught<Norvek::NotInitializedException>([&] { server.SetExtData(true); });
    EXPECT_EQ(ext.first, "SetExtData(1430)");
    EXPECT_EQ(ext.second, "The tracker has not been initialized.\n");
    EXPECT_FALSE(server.GetExtData());
    EXPECT_NO_THROW(server.SetFramerate(60.0));  // silently nothing
    EXPECT_THROW(server.GetShutter(), Norvek::NotInitializedException);
    // "x" is no calibration either, so the exception type shows that the missing initialization is
    // noticed before the data is looked at, and the check below that no temporary file was left.
    EXPECT_THROW(server.CalibrationDataUpload(0, std::string("x")),
                 Norvek::NotInitializedException);
    EXPECT_FALSE(KOA::FileExists(dir.file("derovazo.cam.tmp")));
}

}  // namespace
