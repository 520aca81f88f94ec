// The library's free functions over a tracker interface with canned answers.

#include "zavsdk/Sdk.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "rest/FakeTrackerInterface.h"
#include "sdk/SdkState.h"

namespace {

using Norvek::zavsdk::_server;
using Norvek::zavsdk::GetCameraUrls;

class GetCameraUrlsTest : public ::testing::Test {
protected:
    // The server object outlives each test; resetting it lets the next one start without a
    // tracker.
    void TearDown() override { _server.SetTrackerInterface(nullptr); }
};

class FolderTracker : public resttest::FakeTrackerInterface {
public:
    // Contains both characters that the printed form escapes, the ampersand and the double quote.
    std::string GetConfigPath() const override { return "/home/a&b/\"cfg\""; }
};

TEST_F(GetCameraUrlsTest, PrintsTheLocationsAndTheEscapedFolder) {
    _server.SetTrackerInterface(std::make_shared<FolderTracker>());
    testing::internal::CaptureStdout();
    // Each & or quote in the folder gets an & in front, and the whole is put in quotes: a&b
    // becomes a&&b. The URLs keep the order of the keys.
    const auto urls = GetCameraUrls({"KEY2", "KEY0"}, false);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Calibration information for the cameras:\n"
        "KEY2: download location: http://www.norvek.example/zavsw/calibrations/kesa_KEY2.cam\n"
        "KEY0: download location: http://www.norvek.example/zavsw/calibrations/kesa_KEY0.cam\n"
        "Please download these files and copy them to your config directory at "
        "\"/home/a&&b/&\"cfg&\"\"\n");
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_STREQ(urls[0].c_str(), "http://www.norvek.example/zavsw/calibrations/kesa_KEY2.cam");
    EXPECT_STREQ(urls[1].c_str(), "http://www.norvek.example/zavsw/calibrations/kesa_KEY0.cam");

    testing::internal::CaptureStdout();
    // With true the URLs are still returned but nothing is printed; an empty key list prints
    // nothing even with false.
    EXPECT_EQ(GetCameraUrls({"KEY2"}, true).size(), 1u);
    EXPECT_EQ(GetCameraUrls({}, false).size(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(GetCameraUrlsTest, BeforeAnyTrackerTheFolderIsEmpty) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetCameraUrls({"K"}, false).size(), 1u);
    // Capturing ends before the check, so that a failure message reaches the real output.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("config directory at \"\"\n"), std::string::npos) << printed;
}

TEST(SdkTest, VersionText) {
    EXPECT_STREQ(Norvek::zavsdk::GetSdkVersion(), "6.0.0.0-4f18c6e (x64)");
}

}  // namespace
