#include "base/ClientSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "support/FlushRecorder.h"
#include "support/GuiTestSupport.h"

namespace {

using zavclient::ClientSettings;

const std::string kFilter = ClientSettings::kFilterSettings;

// Every test gets a fresh HOME, so the settings folder is its own.
class ClientSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { env_.Set("HOME", home_.path()); }

    std::string Folder() const { return home_.path() + "/.zavkesa"; }
    std::string File() const { return Folder() + "/zavclient.ini"; }

    void WriteSettingsFile(const std::string& text) {
        std::filesystem::create_directories(Folder());
        zavtest::WriteFile(File(), text);
    }

    zavtest::TempDir home_;
    zavtest::ScopedEnv env_;
};

// "1 20 80": whether the getter found the key, then what the caller's
// variables hold afterwards.
template <class... T>
std::string Shown(bool found, const T&... values) {
    std::ostringstream text;
    text << found;
    ((text << ' ' << values), ...);
    return text.str();
}

TEST_F(ClientSettingsTest, FirstStartCreatesFolderAndFileOnSave) {
    ClientSettings settings;
    EXPECT_FALSE(settings.Load());
    EXPECT_EQ(settings.GetFolder(), Folder());
    EXPECT_EQ(settings.GetFilePath(), File());
    struct stat info {};
    ASSERT_EQ(stat(Folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    int setup = 7;
    EXPECT_FALSE(settings.GetSetupComplete(setup));
    EXPECT_EQ(setup, 7);  // a missing key leaves the caller's value alone
    settings.SetSetupComplete(1);
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(zavtest::ReadFile(File()), "\n[Settings]\nSetupComplete = 1\n");
}

// A save that reported success is on disk: the folder was flushed after
// the new file took the old one's place.
TEST_F(ClientSettingsTest, ASavedFileIsFlushedWithItsFolder) {
    WriteSettingsFile("[Settings]\nSetupComplete = 0\n");
    ClientSettings settings;
    ASSERT_TRUE(settings.Load());
    settings.SetSetupComplete(1);
    zavtest::FlushRecorder flushes({File()});
    ASSERT_TRUE(settings.Save());
    EXPECT_TRUE(flushes.FolderFlushedHolding(File(), "\n[Settings]\nSetupComplete = 1\n"));
}

TEST_F(ClientSettingsTest, SaveWithoutLoadAndDestructionWriteNothing) {
    {
        ClientSettings settings;
        settings.SetWindowState(1);
        EXPECT_FALSE(settings.Save());  // no file chosen yet
    }
    {
        ClientSettings settings;
        settings.Load();
        settings.SetWindowState(1);
    }  // dropped: only Save writes
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// Readers for the table below: whether the getter found its key, then what
// the caller's variables hold afterwards. Each variable starts at a value the
// file does not hold, so a missing key shows as that value.
std::string WindowPos(const ClientSettings& s) {
    int x = -1, y = -1;
    const bool found = s.GetWindowPos(x, y);
    return Shown(found, x, y);
}
std::string WindowSize(const ClientSettings& s) {
    int w = -1, h = -1;
    const bool found = s.GetWindowSize(w, h);
    return Shown(found, w, h);
}
std::string ReferenceDevice(const ClientSettings& s) {
    int device = 5;
    const bool found = s.GetUsedReferenceDevice(device);
    return Shown(found, device);
}
std::string DTrackPort1(const ClientSettings& s) {
    int port = 5000;
    const bool found = s.GetDTrackPort(1, port);
    return Shown(found, port);
}
std::string AutoConnect(const ClientSettings& s) {
    int count = -1;
    const bool found = s.GetAutoConnect(count);
    return Shown(found, count);
}
std::string ConfigFileEnabled(const ClientSettings& s) {
    bool on = false;
    const bool found = s.GetVRPNConfigFileEnabled(on);
    return Shown(found, on);
}
std::string BatonsMerged(const ClientSettings& s) {
    bool on = true;
    const bool found = s.GetVRPNReachBatonsMerged(on);
    return Shown(found, on);
}
std::string TremorReduction(const ClientSettings& s) {
    bool on = true;
    const bool found = s.GetTremorReduction(kFilter, on);
    return Shown(found, on);
}
std::string SpeedRange(const ClientSettings& s) {
    float low = -1, high = -1;
    const bool found = s.GetTranslationSpeedRange(kFilter, low, high);
    return Shown(found, low, high);
}
std::string PositionFilter(const ClientSettings& s) {
    float value = -1;
    const bool found = s.GetPositionFilter(kFilter, value);
    return Shown(found, value);
}
std::string UnitName0(const ClientSettings& s) {
    std::string name = "old";
    const bool found = s.GetLastConnectedUnitName(0, name);
    return Shown(found, "[" + name + "]");
}
std::string UnitName1(const ClientSettings& s) {
    std::string name = "old";
    const bool found = s.GetLastConnectedUnitName(1, name);
    return Shown(found, "[" + name + "]");
}
std::string VRPNInterface(const ClientSettings& s) {
    std::string name = "old";
    const bool found = s.GetVRPNInterface(name);
    return Shown(found, "[" + name + "]");
}
std::string Broadcast(const ClientSettings& s) {
    std::string address = "old";
    const bool found = s.GetBroadcastAddress(address);
    return Shown(found, "[" + address + "]");
}
std::string ValueSeparator(const ClientSettings& s) {
    std::string separator = "old";
    const bool found = s.GetValueSeparator(separator);
    return Shown(found, "[" + separator + "]");
}

// What the getters make of lines written into the file by hand (or by an
// older client).
TEST_F(ClientSettingsTest, GettersReadTheFileForms) {
    struct Case {
        std::string file;
        std::string (*read)(const ClientSettings&);
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Integer pairs: one character, a number, one character, a number.
        {"[Geometry]\nWindowPos = [120, 80]\n", WindowPos, "1 120 80"},
        {"[Geometry]\nWindowPos = 120, 80\n", WindowPos, "1 20 80"},
        {"[geometry]\nwindowpos = [640, 480]\n", WindowPos, "1 640 480"},
        {"[Geometry]\nWindowSize = [abc, 480]\n", WindowSize, "1 0 0"},
        {"[Geometry]\nWindowSize = [-3,-4]\n", WindowSize, "1 -3 -4"},
        {"[Geometry]\nWindowState = 1\n", WindowPos, "0 -1 -1"},
        {"[Settings]\nWindowPos = [1, 2]\n", WindowPos, "0 -1 -1"},
        // Integers: a value that is no number reads as 0.
        {"[Settings]\nUsedReferenceDevice = -99\n", ReferenceDevice, "1 -99"},
        {"[Settings]\nDTrackPort1 = abc\n", DTrackPort1, "1 0"},
        {"[Settings]\nAutoConnect = 12abc\n", AutoConnect, "1 12"},
        {"[Settings]\nAutoConnect = 99999999999\n", AutoConnect, "1 0"},
        // Flags: any integer but 0 is on, a word is off.
        {"[Settings]\nVRPNConfigFileEnabled = 2\n", ConfigFileEnabled, "1 1"},
        {"[Settings]\nVRPNReachBatonsMerged = true\n", BatonsMerged, "1 0"},
        {"[Settings]\nVRPNReachBatonsMerged = 0\n", BatonsMerged, "1 0"},
        // Tremor reduction is on only for exactly 1.
        {"[Filter settings]\nTremorReduction = 2\n", TremorReduction, "1 0"},
        {"[Filter settings]\nTremorReduction = 1\n", TremorReduction, "1 1"},
        // Reals and real pairs.
        {"[Filter settings]\nTranslationSpeedRange = [0.001, 0.05]\n", SpeedRange, "1 0.001 0.05"},
        {"[Filter settings]\nTranslationSpeedRange = 0.5\n", SpeedRange, "1 0.5 0"},
        {"[Filter settings]\nPositionFilter = 1.25e-05\n", PositionFilter, "1 1.25e-05"},
        {"[Filter settings]\nPositionFilter = nan\n", PositionFilter, "1 0"},
        {"[Other]\nPositionFilter = 0.5\n", PositionFilter, "0 -1"},
        // Texts always assign (the empty text when missing); words keep the
        // first word only.
        {"[Settings]\nLastConnectedUnitName0 = ZAV one\nLastConnectedUnitName2 = ZAV 3\n",
         UnitName1, "0 []"},
        {"[Settings]\nLastConnectedUnitName0 = ZAV one\n", UnitName0, "1 [ZAV one]"},
        {"[Settings]\nVRPNInterface = 192.168.0.7 eth0\n", VRPNInterface, "1 [192.168.0.7]"},
        {"[Settings]\nVRPNInterface = 1\n", VRPNInterface, "1 [1]"},
        {"[Settings]\n", VRPNInterface, "0 [old]"},
        {"[Settings]\nBroadcastAddress =   \n", Broadcast, "0 []"},
        {"[Logging]\nValueSeparator = ;\n", ValueSeparator, "1 [;]"},
    };
    for (const Case& c : cases) {
        WriteSettingsFile(c.file);
        ClientSettings settings;
        ASSERT_TRUE(settings.Load());
        EXPECT_EQ(c.read(settings), c.expected) << c.file;
    }
}

// The line each setter leaves in the saved file.
TEST_F(ClientSettingsTest, SettersWriteTheFileForms) {
    struct Case {
        std::function<void(ClientSettings&)> write;
        std::string line;
    };
    const std::vector<Case> cases = {
        {[](ClientSettings& s) { s.SetWindowPos(120, 80); }, "WindowPos = [120, 80]"},
        {[](ClientSettings& s) { s.SetWindowSize(-5, 0); }, "WindowSize = [-5, 0]"},
        {[](ClientSettings& s) { s.SetUsedReferenceDevice(-99); }, "UsedReferenceDevice = -99"},
        {[](ClientSettings& s) { s.SetDTrackPort(2, 5001); }, "DTrackPort2 = 5001"},
        {[](ClientSettings& s) { s.SetDTrackAddress(0, "10.0.0.2"); }, "DTrackAddress0 = 10.0.0.2"},
        {[](ClientSettings& s) { s.SetLastConnectedUnitIP(3, "local"); },
         "LastConnectedUnitIP3 = local"},
        {[](ClientSettings& s) { s.SetTimestampFile(true); }, "TimestampFile = 1"},
        {[](ClientSettings& s) { s.SetLogRelativeTimestamp(false); }, "LogRelativeTimestamp = 0"},
        {[](ClientSettings& s) { s.SetTremorReduction(kFilter, true); }, "TremorReduction = 1"},
        {[](ClientSettings& s) { s.SetPositionFilter(kFilter, 0.001f); }, "PositionFilter = 0.001"},
        {[](ClientSettings& s) { s.SetPositionFilter(kFilter, 20.0f); }, "PositionFilter = 20"},
        {[](ClientSettings& s) { s.SetOrientationFilter(kFilter, 0.0000125f); },
         "OrientationFilter = 1.25e-05"},
        {[](ClientSettings& s) { s.SetOrientationOffsetRange(kFilter, 0.0012345678f, 0.05f); },
         "OrientationOffsetRange = [0.00123457, 0.05]"},
        {[](ClientSettings& s) { s.SetValueSeparator(";"); }, "ValueSeparator = ;"},
        {[](ClientSettings& s) { s.SetValueSeparator("\t"); }, "ValueSeparator = \"\\t\""},
        {[](ClientSettings& s) { s.SetDecimalSeparator(" "); }, "DecimalSeparator = \" \""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(File());
        ClientSettings settings;
        settings.Load();
        c.write(settings);
        ASSERT_TRUE(settings.Save());
        EXPECT_NE(zavtest::ReadFile(File()).find("\n" + c.line + "\n"), std::string::npos)
            << c.line << " in:\n"
            << zavtest::ReadFile(File());
    }
}

// Texts come back from the file as they were stored, also when the file's
// reader would trim them or cut them at a line break.
TEST_F(ClientSettingsTest, TextsSurviveSaveAndReload) {
    const std::vector<std::string> texts = {
        " ",
        "\t",
        "  ",
        " \t ",
        ";",
        ",",
        "\"",
        "\\",
        "a\"b",
        "\"x\"",
        "C:\\logs\\",
        "log file.csv ",
        "ZAV\n[Geometry]\nWindowPos = [1, 1]",
        "\r\n",
    };
    for (const std::string& text : texts) {
        std::filesystem::remove(File());
        {
            ClientSettings settings;
            settings.Load();
            settings.SetValueSeparator(text);
            settings.SetDecimalSeparator(text);
            settings.SetTrackLogFile(text);
            settings.SetLastConnectedUnitName(0, text);
            settings.SetFramesLog(3);
            ASSERT_TRUE(settings.Save());
        }
        ClientSettings settings;
        ASSERT_TRUE(settings.Load());
        std::string value;
        EXPECT_TRUE(settings.GetValueSeparator(value));
        EXPECT_EQ(value, text);
        EXPECT_TRUE(settings.GetDecimalSeparator(value));
        EXPECT_EQ(value, text);
        EXPECT_TRUE(settings.GetTrackLogFile(value));
        EXPECT_EQ(value, text);
        EXPECT_TRUE(settings.GetLastConnectedUnitName(0, value));
        EXPECT_EQ(value, text);
        // The keys around them are untouched, and no key came from a text.
        int frames = 0;
        EXPECT_TRUE(settings.GetFramesLog(frames));
        EXPECT_EQ(frames, 3);
        int x = 0, y = 0;
        EXPECT_FALSE(settings.GetWindowPos(x, y));
    }
}

TEST_F(ClientSettingsTest, EmptyTextRemovesTheKeyAtTheNextSave) {
    WriteSettingsFile("[Settings]\nBroadcastAddress = 10.255.255.255\n");
    {
        ClientSettings settings;
        ASSERT_TRUE(settings.Load());
        settings.SetBroadcastAddress("");
        ASSERT_TRUE(settings.Save());
    }
    ClientSettings settings;
    ASSERT_TRUE(settings.Load());
    std::string address = "x";
    EXPECT_FALSE(settings.GetBroadcastAddress(address));
    EXPECT_EQ(address, "");
}

// Groups of flags are read in order and stop at the first missing key; the
// flags after it keep the caller's values even when their keys are there.
TEST_F(ClientSettingsTest, FlagGroupsStopAtFirstMissingKey) {
    struct Case {
        std::string file;
        std::string expected;  // found, timestamp, devices, points, numDevs
    };
    const std::vector<Case> cases = {
        {"DTrackTimestamp = 0\nDTrackDevices = 0\nDTrackPoints = 1\nDTrackNumDevs = 1\n",
         "1 0 0 1 1"},
        {"DTrackTimestamp = 0\nDTrackPoints = 1\nDTrackNumDevs = 1\n", "0 0 1 0 0"},
        {"DTrackDevices = 0\nDTrackPoints = 1\n", "0 1 1 0 0"},
        {"", "0 1 1 0 0"},
    };
    for (const Case& c : cases) {
        WriteSettingsFile("[Settings]\n" + c.file);
        ClientSettings settings;
        ASSERT_TRUE(settings.Load());
        bool timestamp = true, devices = true, points = false, numDevs = false;
        const bool found = settings.GetDTrackOptions(timestamp, devices, points, numDevs);
        EXPECT_EQ(Shown(found, timestamp, devices, points, numDevs), c.expected) << c.file;
    }

    const std::vector<Case> logging = {
        {"LoggingDevices = 0\nLogging3DPoints = 1\n", "1 0 1"},
        {"Logging3DPoints = 1\n", "0 1 0"},
    };
    for (const Case& c : logging) {
        WriteSettingsFile("[Logging]\n" + c.file);
        ClientSettings settings;
        ASSERT_TRUE(settings.Load());
        bool devices = true, points = false;
        const bool found = settings.GetLoggingOptions(devices, points);
        EXPECT_EQ(Shown(found, devices, points), c.expected) << c.file;
    }

    ClientSettings settings;
    settings.Load();
    settings.SetDTrackOptions(false, true, true, false);
    settings.SetLoggingOptions(false, true);
    bool flags[6] = {true, false, false, true, true, false};
    EXPECT_TRUE(settings.GetDTrackOptions(flags[0], flags[1], flags[2], flags[3]));
    EXPECT_TRUE(settings.GetLoggingOptions(flags[4], flags[5]));
    EXPECT_EQ(Shown(true, flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]),
              "1 0 1 1 0 0 1");
}

TEST_F(ClientSettingsTest, SaveKeepsTheLoadedOrderAndAppendsNewKeys) {
    WriteSettingsFile(
        "; written by hand\n[Logging]\nFramesLog = 10\n[Settings]\nAutoConnect = 2\n"
        "UnknownKey = kept\n");
    ClientSettings settings;
    ASSERT_TRUE(settings.Load());
    settings.SetAutoConnect(1);
    settings.SetWindowState(3);
    settings.SetVRPN(1);
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(zavtest::ReadFile(File()),
              "\n[Logging]\nFramesLog = 10\n"
              "\n[Settings]\nAutoConnect = 1\nUnknownKey = kept\nVRPN = 1\n"
              "\n[Geometry]\nWindowState = 3\n");
}

// Lines that are no "key = value" pair of text (random bytes, a key or a
// value with control characters, a line without "=") are not kept as keys:
// the next save leaves them out, and the load names each on standard error.
// A value in another 8-bit encoding (a Latin-1 path) is text and stays.
TEST_F(ClientSettingsTest, LinesThatAreNoPairAreDroppedAndNamed) {
    const std::string garbage("\x8F\x02=\xFF\x01z\x00q", 8);
    WriteSettingsFile("[Settings]\nAutoConnect = 2\n" + garbage +
                      "\nkey\x01 = v\nBad = va\x07lue\njust words\n= no key\nEmpty =\n"
                      "[Logging]\nTrackLogFile = /tmp/caf\xE9.csv\n[\xFF\xFE]\nHidden = 1\n"
                      "[Geometry]\nWindowState = 1\n");
    ClientSettings settings;
    std::ostringstream report;
    ASSERT_TRUE(settings.Load(report));
    ASSERT_TRUE(settings.Save());
    EXPECT_EQ(zavtest::ReadFile(File()),
              "\n[Settings]\nAutoConnect = 2\n"
              "\n[Logging]\nTrackLogFile = /tmp/caf\xE9.csv\n"
              "\n[Geometry]\nWindowState = 1\n");
    const std::string where = "Settings: line ";
    const std::string of = " of " + File() + " is not a key = value pair and is dropped: ";
    EXPECT_EQ(report.str(), where + "3" + of + "\"\\x8F\\x02=\\xFF\\x01z\"\n" + where + "4" + of +
                                "\"key\\x01 = v\"\n" + where + "5" + of + "\"Bad = va\\x07lue\"\n" +
                                where + "6" + of + "\"just words\"\n" + where + "7" + of +
                                "\"= no key\"\n" + where + "11" + of + "\"[\\xFF\\xFE]\"\n" +
                                where + "12" + of + "\"Hidden = 1\"\n");
}

// A file of random bytes: nothing of it is written back, and the report
// names a limited number of lines.
TEST_F(ClientSettingsTest, RandomBytesAreNotWrittenBack) {
    std::string bytes;
    unsigned state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        bytes += static_cast<char>((state >> 16) & 0xFF);
    }
    WriteSettingsFile(bytes);
    ClientSettings settings;
    std::ostringstream report;
    settings.Load(report);
    settings.SetSetupComplete(1);
    ASSERT_TRUE(settings.Save());
    // Compared as a truth value: the bytes would flood the failure's text.
    EXPECT_TRUE(zavtest::ReadFile(File()) == "\n[Settings]\nSetupComplete = 1\n");
    const std::string said = report.str();
    EXPECT_NE(said.find("is not a key = value pair and is dropped"), std::string::npos);
    EXPECT_LE(std::count(said.begin(), said.end(), '\n'), 11);
}

// A save that cannot write the file keeps the old one whole and says why.
TEST_F(ClientSettingsTest, FailedSaveKeepsTheOldFileAndSaysWhy) {
    const std::string old = "\n[Settings]\nDTrackPort0 = 5000\n";
    WriteSettingsFile(old);
    ClientSettings settings;
    ASSERT_TRUE(settings.Load());
    settings.SetDTrackPort(0, 6000);
    for (int i = 0; i < 50; ++i) settings.SetLastConnectedUnitName(i, std::string(60, 'u'));
    std::string error;
    {
        zavtest::FileSizeLimit full(64);  // as a disk that fills up while writing
        EXPECT_FALSE(settings.Save(&error));
    }
    EXPECT_EQ(zavtest::ReadFile(File()), old);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    EXPECT_EQ(zavtest::CountEntries(Folder()), 1u) << "no temporary file is left";
    EXPECT_TRUE(settings.Save(&error));
}

}  // namespace
