/*
 * Exercises the typed getters and setters of the process-wide settings object, from raw text in
 * memory to the exact bytes of a saved file. Input arrives as text stored directly in the
 * underlying ConfigFile or as a file passed to Load, and the getters turn it into numbers. In the
 * other direction the setters turn numbers into text, and Save writes them to the path given to
 * the last Load. All tests share the one instance, so the fixture clears it around each of them,
 * and a test that saves has to call Load first, even for a file that does not exist.
 */
#include "foundation/TrackerConfig.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

// The settings object lives for the whole process: every test starts from
// empty settings and leaves nothing unsaved behind.
class TrackerConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Settings().GetConfigFile().Clear(); }
    void TearDown() override { Settings().GetConfigFile().Clear(); }
    static TrackerConfig& Settings() { return TrackerConfig::Inst(); }
    // Goes around the typed setters, so that a test can plant text no setter would produce. The
    // section is fixed, so only getters that read "Tracking" can be fed this way. SetString takes
    // the text first, then the key and the section.
    static void Store(const std::string& key, const std::string& text) {
        Settings().GetConfigFile().SetString(text, key, "Tracking");
    }
};

TEST_F(TrackerConfigTest, IsOneInstance) {
    EXPECT_EQ(&TrackerConfig::Inst(), &Settings());
}

// The getters share three variables, so a getter that returns false but still writes shows up in
// the comparisons after the calls.
TEST_F(TrackerConfigTest, MissingSettingsKeepCallersDefaults) {
    int i = 11;
    unsigned int u = 22;
    float f = 3.5f;
    EXPECT_FALSE(Settings().GetSyncOffset(i));
    EXPECT_FALSE(Settings().GetIntensity(i));
    EXPECT_FALSE(Settings().GetBlobDetectionMethod(i));
    EXPECT_FALSE(Settings().GetPacketSize(u));
    EXPECT_FALSE(Settings().GetThreePointMatching(u));
    EXPECT_FALSE(Settings().GetModelpointsToMatch(u));
    EXPECT_FALSE(Settings().GetMaximumBlobs(u));
    EXPECT_FALSE(Settings().GetExposure(f));
    EXPECT_FALSE(Settings().GetFrameToFrameDistance(f));
    EXPECT_FALSE(Settings().GetStereoEpiError(f));
    EXPECT_FALSE(Settings().GetMaximumTrackingMismatch(f));
    EXPECT_FALSE(Settings().GetTriggerFrequency(f));
    EXPECT_EQ(i, 11);
    EXPECT_EQ(u, 22u);
    EXPECT_EQ(f, 3.5f);

    // An empty value counts as missing.
    Store("MaximumBlobs", "9");
    // The 9 is stored first so that the second Store has a present value to replace; the getter
    // must then report nothing and leave 22 in place.
    Store("MaximumBlobs", "");
    EXPECT_FALSE(Settings().GetMaximumBlobs(u));
    EXPECT_EQ(u, 22u);
}

struct IntCase {
    const char* text;
    int expected;
};

// The return value reports that the key is present, not that its text is a number: "abc" gives
// true and 0. Reading stops at the first character that does not fit, so "3.9" gives 3, and values
// out of range end at the nearest int limit.
TEST_F(TrackerConfigTest, IntTexts) {
    const std::vector<IntCase> cases = {
        {"42", 42},
        {"-7", -7},
        {"+8", 8},
        {"12abc", 12},
        {"3.9", 3},
        {"abc", 0},
        {"-", 0},
        {"12345678901", 2147483647},
        {"-12345678901", -2147483647 - 1},
    };
    for (const IntCase& c : cases) {
        Store("BlobDetectionMethod", c.text);
        // No row expects 99, so a getter that returns true without writing fails the comparison.
        int value = 99;
        EXPECT_TRUE(Settings().GetBlobDetectionMethod(value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

struct UnsignedCase {
    const char* text;
    unsigned int expected;
};

// Negative text wraps modulo 2^32, so "-1" becomes 4294967295 and "-2" becomes 4294967294. Text
// that is too large stops at the maximum instead of wrapping: "4294967296" gives 4294967295, not
// 0.
TEST_F(TrackerConfigTest, UnsignedTexts) {
    const std::vector<UnsignedCase> cases = {
        {"200", 200u},
        {"-1", 4294967295u},
        {"-2", 4294967294u},
        {"4294967295", 4294967295u},
        {"4294967296", 4294967295u},
        {"7 points", 7u},
        {"many", 0u},
    };
    for (const UnsignedCase& c : cases) {
        Store("MaximumBlobs", c.text);
        unsigned int value = 99;
        EXPECT_TRUE(Settings().GetMaximumBlobs(value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

struct FloatCase {
    const char* text;
    float expected;
};

// Trailing text after a complete number is ignored, and a comma ends the number, so "7,5" gives 7.
// An exponent without digits spoils the whole number: "1e" gives 0, not 1. Texts beyond the float
// range expect the largest finite float with the sign kept.
TEST_F(TrackerConfigTest, FloatTexts) {
    const float big = std::numeric_limits<float>::max();
    const std::vector<FloatCase> cases = {
        {"4.5 mm", 4.5f},       {"0.004", 0.004f}, {".5", 0.5f},    {"-2.5e-1", -0.25f},
        {"1e3", 1000.0f},       {"7,5", 7.0f},     {"1e", 0.0f},    {"e5", 0.0f},
        {"not a number", 0.0f}, {"1e40", big},     {"-1e40", -big},
    };
    for (const FloatCase& c : cases) {
        Store("StereoEpiError", c.text);
        float value = 99.0f;
        EXPECT_TRUE(Settings().GetStereoEpiError(value)) << c.text;
        EXPECT_FLOAT_EQ(value, c.expected) << c.text;
    }
}

TEST_F(TrackerConfigTest, BlankTextLeavesVariableButCountsAsPresent) {
    Store("StereoEpiError", "   ");
    float value = 1.25f;
    // Here true comes without a write, unlike "abc", which yields 0. A caller therefore has to
    // preset its variable even if it checks the result.
    EXPECT_TRUE(Settings().GetStereoEpiError(value));
    EXPECT_EQ(value, 1.25f);
}

// Every getter reads its own section and key, whatever their letter case in
// the file; a key before the first section and the accessor's own name
// ("MaximumTrackingMismatch") are not read.
TEST_F(TrackerConfigTest, GettersReadTheirKeys) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    zavtest::WriteFile(path,
                       "maximumblobs = 5\n"
                       "[camera]\nsyncoffset = -3\npacketsize = 1500\nexposure = 0.25\n"
                       "[ILLUMINATION]\nINTENSITY = 7\n"
                       "[tracking]\nthreepointmatching = 1\nblobdetectionmethod = 2\n"
                       "modelpointstomatch = 4\nframetoframedistance = 0.03\nstereoepierror = 1.5\n"
                       "MaximumTrackingMismatch = 8\n"
                       "[triggering]\ntriggerfrequency = 60\n");
    ASSERT_TRUE(Settings().Load(path));

    // The variables are reused, but consecutive expected values for each differ, so a getter that
    // returns true without writing leaves the previous number and fails.
    int i = 0;
    unsigned int u = 0;
    float f = 0;
    EXPECT_TRUE(Settings().GetSyncOffset(i));
    EXPECT_EQ(i, -3);
    EXPECT_TRUE(Settings().GetPacketSize(u));
    EXPECT_EQ(u, 1500u);
    EXPECT_TRUE(Settings().GetExposure(f));
    EXPECT_FLOAT_EQ(f, 0.25f);
    EXPECT_TRUE(Settings().GetIntensity(i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(Settings().GetThreePointMatching(u));
    EXPECT_EQ(u, 1u);
    EXPECT_TRUE(Settings().GetBlobDetectionMethod(i));
    EXPECT_EQ(i, 2);
    EXPECT_TRUE(Settings().GetModelpointsToMatch(u));
    EXPECT_EQ(u, 4u);
    EXPECT_TRUE(Settings().GetFrameToFrameDistance(f));
    EXPECT_FLOAT_EQ(f, 0.03f);
    EXPECT_TRUE(Settings().GetStereoEpiError(f));
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_TRUE(Settings().GetTriggerFrequency(f));
    EXPECT_FLOAT_EQ(f, 60.0f);

    u = 77;
    // The file's only maximumblobs line stands before any section header, so the lookup in the
    // tracking section finds nothing.
    EXPECT_FALSE(Settings().GetMaximumBlobs(u));
    EXPECT_EQ(u, 77u);
    f = 9.0f;
    // The accessor pair uses the key "MaximumMismatch", so the file's line under the longer name
    // is just an unknown setting, which Save must still keep.
    EXPECT_FALSE(Settings().GetMaximumTrackingMismatch(f));
    EXPECT_EQ(f, 9.0f);

    // A setter replaces the value and keeps the file's spelling.
    Settings().SetStereoEpiError(2.0f);
    ASSERT_TRUE(Settings().Save());
    std::string saved = zavtest::ReadFile(path);
    EXPECT_NE(saved.find("[tracking]\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("stereoepierror = 2\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("MaximumTrackingMismatch = 8\n"), std::string::npos) << saved;
}

// Every setter writes its own section and key, sections in the order they
// were first set, numbers in default stream formatting.
TEST_F(TrackerConfigTest, SettersWriteTheirKeys) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    // Load returns false because there is nothing to read, yet it keeps the path, which is where
    // the later Save writes.
    EXPECT_FALSE(Settings().Load(path));

    EXPECT_TRUE(Settings().SetStereoEpiError(4.5f));
    EXPECT_TRUE(Settings().SetSyncOffset(-2));
    EXPECT_TRUE(Settings().SetPacketSize(8192u));
    // Default stream formatting keeps six significant digits, so this is saved as 1.23457 and a
    // reload does not give back the same float.
    EXPECT_TRUE(Settings().SetExposure(1.2345678f));
    EXPECT_TRUE(Settings().SetIntensity(15));
    EXPECT_TRUE(Settings().SetThreePointMatching(1u));
    EXPECT_TRUE(Settings().SetBlobdetectionMethod(3));
    EXPECT_TRUE(Settings().SetModelpointsToMatch(4u));
    EXPECT_TRUE(Settings().SetFrameToFrameDistance(0.004f));
    // The largest unsigned value shows that the number is not formatted as a signed int, which
    // would print -1.
    EXPECT_TRUE(Settings().SetMaximumBlobs(4294967295u));
    EXPECT_TRUE(Settings().SetMaximumTrackingMismatch(0.034f));
    EXPECT_TRUE(Settings().SetTriggerFrequency(30.0f));

    // Nothing reaches the disk before Save.
    EXPECT_FALSE(std::ifstream(path).is_open());
    ASSERT_TRUE(Settings().Save());
    // The calls above jump between sections, but the file groups keys under their section, in the
    // order they were set there. A blank line precedes each header, the first one included.
    EXPECT_EQ(zavtest::ReadFile(path),
              "\n[Tracking]\n"
              "StereoEpiError = 4.5\n"
              "ThreePointMatching = 1\n"
              "BlobDetectionMethod = 3\n"
              "ModelpointsToMatch = 4\n"
              "FrameToFrameDistance = 0.004\n"
              "MaximumBlobs = 4294967295\n"
              "MaximumMismatch = 0.034\n"
              "\n[Camera]\n"
              "SyncOffset = -2\n"
              "PacketSize = 8192\n"
              "Exposure = 1.23457\n"
              "\n[Illumination]\n"
              "Intensity = 15\n"
              "\n[Triggering]\n"
              "TriggerFrequency = 30\n");
}

TEST_F(TrackerConfigTest, LoadOfMissingFileThenSaveCreatesIt) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    EXPECT_FALSE(Settings().Load(path));
    Settings().SetStereoEpiError(4.5f);
    ASSERT_TRUE(Settings().Save());
    EXPECT_EQ(zavtest::ReadFile(path), "\n[Tracking]\nStereoEpiError = 4.5\n");
}

TEST_F(TrackerConfigTest, LoadMergesFurtherFiles) {
    zavtest::TempDir dir;
    zavtest::WriteFile(dir.file("a.cfg"), "[Tracking]\nMaximumBlobs = 10\nStereoEpiError = 1\n");
    zavtest::WriteFile(dir.file("b.cfg"), "[Tracking]\nMaximumBlobs = 20\n[Extra]\nkept = yes\n");
    ASSERT_TRUE(Settings().Load(dir.file("a.cfg")));
    // The second file overrides MaximumBlobs, 10 to 20, while StereoEpiError survives from the
    // first because b.cfg does not mention it.
    ASSERT_TRUE(Settings().Load(dir.file("b.cfg")));
    unsigned int blobs = 0;
    float epi = 0;
    EXPECT_TRUE(Settings().GetMaximumBlobs(blobs));
    EXPECT_TRUE(Settings().GetStereoEpiError(epi));
    EXPECT_EQ(blobs, 20u);
    EXPECT_EQ(epi, 1.0f);

    // Save goes to the last path loaded and keeps unknown settings.
    ASSERT_TRUE(Settings().Save());
    EXPECT_EQ(zavtest::ReadFile(dir.file("b.cfg")),
              "\n[Tracking]\nMaximumBlobs = 20\nStereoEpiError = 1\n\n[Extra]\nkept = yes\n");
}

// Values set after the last load and never saved reach the file when the
// process ends normally.
using TrackerConfigDeathTest = TrackerConfigTest;

TEST_F(TrackerConfigDeathTest, UnsavedSettingsAreWrittenAtExit) {
    zavtest::TempDir dir;
    std::string path = dir.file("server.cfg");
    zavtest::WriteFile(path, "[Tracking]\nMaximumBlobs = 10\n");
    // The statement runs in a child process, so std::exit does not end the test run and the
    // parent's settings stay as they were. The child never calls Save; std::exit, unlike an abort,
    // runs exit handlers and static destructors, so the new value can still be written. The parent
    // then reads the file.
    EXPECT_EXIT(
        {
            TrackerConfig::Inst().GetConfigFile().Clear();
            TrackerConfig::Inst().Load(path);
            TrackerConfig::Inst().SetMaximumBlobs(30u);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(zavtest::ReadFile(path), "\n[Tracking]\nMaximumBlobs = 30\n");
}

// Setters, getters, deletions through the settings file and saves on several
// threads. A getter sees either no value (its variable untouched) or one
// that some setter wrote, and the file saved at the end holds what the
// settings hold.
using TrackerConfigConcurrent = TrackerConfigTest;

TEST_F(TrackerConfigConcurrent, SettersGettersAndSaves) {
    zavtest::TempDir dir;
    const std::string path = dir.file("server.cfg");
    zavtest::WriteFile(path, "[Tracking]\nMaximumBlobs = 7\n");
    ASSERT_TRUE(Settings().Load(path));
    const unsigned int writers = 3;
    const unsigned int iterations = 500;

    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < writers; ++t) {
        threads.emplace_back([t] {
            for (unsigned int i = 0; i < iterations; ++i) {
                // The value encodes its writer and round: writer 2 in round 499 stores 200499,
                // which the readers split back into 2 and 499. The iteration count must stay at or
                // below 100000 to keep this unambiguous.
                Settings().SetMaximumBlobs(t * 100000u + i);
                Settings().SetStereoEpiError(0.5f * static_cast<float>(t + 1));
                Settings().SetTriggerFrequency(static_cast<float>(30 + t));
                // Deleting now and then, in another letter case, lets the readers meet a missing
                // key. The last deletion is in round 450, so each writer sets the key again before
                // it ends.
                if (i % 50 == 0) Settings().GetConfigFile().DeleteKey("maximumblobs", "TRACKING");
            }
        });
    }
    std::atomic<int> bad{0};
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&bad] {
            for (unsigned int i = 0; i < iterations; ++i) {
                // 4242 is a value no writer stores, since its remainder 4242 is not below 500. It
                // exposes both a write on a false return and a true return without a write.
                unsigned int blobs = 4242u;
                if (Settings().GetMaximumBlobs(blobs)) {
                    const bool written =
                        blobs == 7u || (blobs / 100000u < writers && blobs % 100000u < iterations);
                    if (!written) ++bad;
                } else if (blobs != 4242u) {
                    ++bad;
                }
                float epi = -1.0f;
                // 0.5, 1 and 1.5 are exact in binary and short as text, so they survive the round
                // trip and can be compared with !=.
                if (Settings().GetStereoEpiError(epi) && epi != 0.5f && epi != 1.0f && epi != 1.5f)
                    ++bad;
            }
        });
    }
    threads.emplace_back([] {
        // These saves only compete with the other threads; their results are not checked, and the
        // comparison below uses the Save made after all threads have joined.
        for (int i = 0; i < 10; ++i) Settings().Save();
    });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(bad.load(), 0);

    ASSERT_TRUE(Settings().Save());
    // A separate ConfigFile reads the file afresh, so the checks compare disk with memory. Which
    // writer came last varies between runs, so no fixed values can be expected.
    ConfigFile saved(path);
    for (const char* key : {"MaximumBlobs", "StereoEpiError"}) {
        EXPECT_EQ(saved.GetString(key, "Tracking"),
                  Settings().GetConfigFile().GetString(key, "Tracking"))
            << key;
    }
    EXPECT_EQ(saved.GetString("TriggerFrequency", "Triggering"),
              Settings().GetConfigFile().GetString("TriggerFrequency", "Triggering"));
    // Two missing values would also compare equal; this key is never deleted, so it must hold
    // text.
    EXPECT_FALSE(saved.GetString("TriggerFrequency", "Triggering").empty());
}

}  // namespace
