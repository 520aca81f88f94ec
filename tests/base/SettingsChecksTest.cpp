// The Interfacing page's values as the settings file holds them: a text the
// page would refuse is not read as some other value ("0x10" as port 0) but
// refused with a line that names the key, the text and what is used instead.

#include "base/SettingsChecks.h"

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/ClientSettings.h"
#include "support/GuiTestSupport.h"

namespace {

using zavclient::ClientSettings;

// Runs settings texts through the checked getters and compares three things: the return value, the
// variable the caller passed in and the line written to the report. A case goes from LoadWith,
// which writes a one-key settings file and loads it into settings_, to the getter for that key.
// The fixture's settings_ serves all cases of a test in turn, and a case reads just the key it has
// written.
class SettingsChecksTest : public ::testing::Test {
protected:
    // Load is given no path, so HOME has to point at the temporary folder before the first
    // LoadWith for the file written there to be the one that is found.
    void SetUp() override { env_.Set("HOME", home_.path()); }

    // Loads a settings file whose section "Settings" or "Logging" holds the
    // line `key = text`.
    void LoadWith(const std::string& section, const std::string& key, const std::string& text) {
        const std::string folder = home_.path() + "/.zavkesa";
        std::filesystem::create_directories(folder);
        zavtest::WriteFile(folder + "/zavclient.ini",
                           "[" + section + "]\n" + key + " = " + text + "\n");
        // Takes whatever Load itself writes, so that the tests' own report stream holds the
        // getter's output alone.
        std::ostringstream ignored;
        // A failure here leaves LoadWith but not the calling test, whose loop goes on with the
        // failure recorded.
        ASSERT_TRUE(settings_.Load(ignored));
    }

    // Members are destroyed in reverse order, so env_ goes before the folder that HOME points to.
    zavtest::TempDir home_;
    zavtest::ScopedEnv env_;
    ClientSettings settings_;
};

const char* const kPort = "please enter a port from 1 to 65535";

TEST_F(SettingsChecksTest, NumbersThePageRefusesAreNotReadAsOtherNumbers) {
    struct Case {
        const char* key;
        std::string text;
        bool taken;
        int value;           // after the read; 5000 (ports) or 0 (frames) is the caller's default
        std::string reason;  // of the report; empty: no report
    };
    // The rows cover both sides of the limits, such as 65535 and 65536, and texts with a numeric
    // start: "7625.9" must not become 7625, nor "12ab" 12. For FramesLog, 0 is a valid entry and
    // equals the default, so the taken flag alone tells it from a refusal.
    const std::vector<Case> cases = {
        {"DTrackPort0", "6001", true, 6001, ""},
        {"DTrackPort0", "0x10", false, 5000, kPort},
        {"DTrackPort1", "0", false, 5000, kPort},
        {"DTrackPort2", "65536", false, 5000, kPort},
        {"DTrackPort2", "-5", false, 5000, kPort},
        {"DTrackPort2", "7625.9", false, 5000, kPort},
        {"DTrackPort2", "12ab", false, 5000, kPort},
        {"DTrackPort2", "99999999999", false, 5000, kPort},
        {"DTrackPort1", "65535", true, 65535, ""},
        {"DTrackMulticastPort", "0x10", false, 5000, kPort},
        {"DTrackMulticastPort", "7000", true, 7000, ""},
        {"FramesLog", "250", true, 250, ""},
        {"FramesLog", "0", true, 0, ""},
        {"FramesLog", "12x", false, 0, "please enter a whole number of frames from 0 to 10000000"},
        {"FramesLog", "-1", false, 0, "please enter a whole number of frames from 0 to 10000000"},
        {"FramesLog", "10000001", false, 0,
         "please enter a whole number of frames from 0 to 10000000"},
    };
    for (const Case& c : cases) {
        const std::string key = c.key;
        SCOPED_TRACE(key + " = " + c.text);
        const bool frames = key == "FramesLog";
        LoadWith(frames ? "Logging" : "Settings", key, c.text);
        // Preset to the caller's default, which a refused text must leave in place.
        int value = frames ? 0 : 5000;
        std::ostringstream report;
        bool taken = false;
        // Picks the getter by key. For the numbered ports the index is the key's last digit:
        // "DTrackPort2" gives '2' - '0' = 2.
        if (frames)
            taken = zavclient::GetCheckedFramesLog(settings_, value, report);
        else if (key == "DTrackMulticastPort")
            taken = zavclient::GetCheckedDTrackMulticastPort(settings_, value, report);
        else
            taken = zavclient::GetCheckedDTrackPort(settings_, key.back() - '0', value, report);
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(c.value, value);
        // For "0x10" in DTrackPort0 this builds: Settings: DTrackPort0 "0x10" is not used (please
        // enter a port from 1 to 65535); 5000 is used instead. In a refused row c.value is the
        // default, so it also serves as the replacement named in the line.
        const std::string expected =
            c.reason.empty() ? ""
                             : "Settings: " + key + " \"" + c.text + "\" is not used (" + c.reason +
                                   "); " + std::to_string(c.value) + " is used instead.\n";
        EXPECT_EQ(expected, report.str());
    }
}

TEST_F(SettingsChecksTest, AddressesThePageRefusesAreNotTaken) {
    const std::string client =
        "Please enter a valid client address before enabling DTrack output or leave the field "
        "empty";
    const std::string group =
        "Please enter a valid multicast address before enabling DTrack or leave the field empty";
    struct Case {
        const char* key;
        std::string text;
        bool taken;
        std::string reason;
    };
    // The client rows fail on the number of parts, three or five instead of four. The refused
    // group address is well formed but lies outside the IPv4 multicast range, whose first part
    // runs from 224 to 239.
    const std::vector<Case> cases = {
        {"DTrackAddress0", "192.168.1.5", true, ""},
        {"DTrackAddress1", "1.2.3", false, client},
        {"DTrackAddress2", "1.2.3.4.5", false, client},
        {"DTrackMulticastAddress", "239.255.0.1", true, ""},
        {"DTrackMulticastAddress", "10.0.0.1", false, group},
    };
    for (const Case& c : cases) {
        const std::string key = c.key;
        SCOPED_TRACE(key + " = " + c.text);
        LoadWith("Settings", key, c.text);
        // A marker that is no address: a refusal must leave it untouched and name it in the report
        // as the value used instead.
        std::string address = "before";
        std::ostringstream report;
        const bool taken =
            key == "DTrackMulticastAddress"
                ? zavclient::GetCheckedDTrackMulticastAddress(settings_, address, report)
                : zavclient::GetCheckedDTrackAddress(settings_, key.back() - '0', address, report);
        EXPECT_EQ(c.taken, taken);
        EXPECT_EQ(c.taken ? c.text : "before", address);
        // The text passes through EscapedSettingText here, so the expected line follows the same
        // escaping as the report.
        const std::string expected =
            c.reason.empty()
                ? ""
                : "Settings: " + key + " \"" + zavclient::EscapedSettingText(c.text) +
                      "\" is not used (" + c.reason + "); \"before\" is used instead.\n";
        EXPECT_EQ(expected, report.str());
    }
}

}  // namespace
