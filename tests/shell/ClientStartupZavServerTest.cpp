// zav-client's start-up from its settings file, end to end: the program in
// a process of its own under the virtual X server, against zav-server on the
// simulated camera where it must run. The window geometry and the output
// flag groups are read back from the settings the client saves at quit; the
// client's log lines from its standard error.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "support/GuiTestSupport.h"

// Last: Xlib defines macros (Success, None) that other headers use as names.
#include "ScreenshotSupport.h"

namespace {

// The virtual X server's screen (scripts/with-xvfb.sh).
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1200;

// Output-block keys of this test process, apart from the product's and from
// those of the other client tests (taken once, so that every client of the
// process gets the same); the semaphore set's key follows the block's.
int BlockKey() {
    static const int key =
        zavtest::NoteRunKey(0x5C000000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    return key;
}

// What a client killed by a test leaves behind: the block, its semaphore set
// and the lock file.
void RemoveBlock() {
    zavtest::RemoveClientLeftovers(BlockKey(), BlockKey() + 1);
}

// One run of zav-client (at `program`, the build's by default) on this
// test's block keys.
class ClientRun : public zavtest::ClientProcess {
public:
    ClientRun(const zavtest::ZavServerHome& home, const std::string& suffix,
              const std::string& program = ZAV_CLIENT_PROGRAM)
        : zavtest::ClientProcess(home.home(), suffix, BlockKey(), BlockKey() + 1, {}, {}, program) {
    }

    // Whether the client runs with the unit connected: it publishes the
    // scene's first target in its output block. False when it ended first.
    bool WaitUntilTracking(double seconds = 90.0) {
        bool tracking = false;
        zavtest::PollUntil(
            [&] {
                if (Ended()) return true;
                void* block = br_attach(BlockKey());
                if (block == nullptr) return false;
                br_target target{};
                tracking = br_read_target(block, 1, &target) == 1;
                br_detach(block);
                return tracking;
            },
            seconds);
        return tracking;
    }
};

// The integer pair of a saved "key = [a, b]" line, when the line is there.
std::optional<std::pair<int, int>> SavedPair(const std::string& settings, const std::string& key) {
    const std::size_t at = settings.find("\n" + key + " = [");
    if (at == std::string::npos) return std::nullopt;
    std::pair<int, int> pair;
    if (std::sscanf(settings.c_str() + at + key.size() + 5, "%d, %d", &pair.first, &pair.second) !=
        2)
        return std::nullopt;
    return pair;
}

// A UDP socket on a free loopback port.
class DatagramReceiver {
public:
    DatagramReceiver() {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~DatagramReceiver() {
        if (m_fd >= 0) close(m_fd);
    }
    DatagramReceiver(const DatagramReceiver&) = delete;
    DatagramReceiver& operator=(const DatagramReceiver&) = delete;

    int Port() const { return m_port; }
    // Whether a datagram has come (it is read).
    bool Received() {
        char buffer[65536];
        return recv(m_fd, buffer, sizeof buffer, 0) >= 0;
    }
    void Drain() {
        while (Received()) {
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

class ClientStartupZavServerTest : public testing::Test {
protected:
    void SetUp() override {
        zavtest::WriteStillScene(m_home);
        zavtest::StoreStillModels(m_home);
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "zav-client needs an X display: run the tests under xvfb-run";
        RemoveBlock();
    }
    void TearDown() override {
        RemoveBlock();
        unsetenv("ZAV_CLIENT_VRPN_PORT");
    }

    std::string SettingsPath() const { return m_home.folder() + "/zavclient.ini"; }
    std::string Settings() const { return zavtest::ReadFile(SettingsPath()); }
    // Each of `lines` stands as a whole line in the settings the client saved.
    void ExpectSavedLines(const std::vector<const char*>& lines) const {
        const std::string settings = Settings();
        for (const char* line : lines)
            EXPECT_NE(settings.find(std::string("\n") + line + "\n"), std::string::npos)
                << line << "\n"
                << settings << m_output;
    }
    // Settings that start the DTrack output towards `receiver`: its first
    // datagram tells that the client's start-up is through.
    static std::string DTrackTo(const DatagramReceiver& receiver) {
        return "DTrack = 1\nDTrackAddress0 = 127.0.0.1\nDTrackPort0 = " +
               std::to_string(receiver.Port()) + "\n";
    }
    // The settings of a client that has run before and uses no reference
    // device, with `more` added to their sections.
    void WriteSettings(const std::string& geometry, const std::string& settings = "",
                       const std::string& logging = "") {
        zavtest::WriteFile(SettingsPath(), "[Geometry]\n" + geometry +
                                               "[Settings]\nSetupComplete = 1\n"
                                               "UsedReferenceDevice = -99\n" +
                                               settings + "[Logging]\n" + logging);
    }
    std::string Boxes() const { return zavtest::ReadFile(m_home.home() + "/boxes.txt"); }

    // Runs the client until it tracks, then quits it with SIGINT (which
    // saves the settings); false (with a failure) when either did not work.
    // `ready`, when given, tells when the start-up has got far enough: the
    // first target is published while the unit connects, before the outputs
    // are set up.
    bool RunAndQuit(zavtest::ZavServerProcess& server, const std::string& screenshot = "",
                    const std::function<bool()>& ready = nullptr) {
        ClientRun client(m_home, m_suffix);
        // Whatever happens, what the client wrote is kept for the messages.
        struct KeepOutput {
            ClientRun& client;
            std::string& output;
            ~KeepOutput() { output = client.Output(); }
        } keep{client, m_output};
        const bool tracking = client.WaitUntilTracking();
        EXPECT_TRUE(tracking) << client.Output() << server.Output() << Boxes();
        if (!tracking) return false;
        if (ready && !zavtest::PollUntil(ready, 60.0)) {
            ADD_FAILURE() << "the start-up did not finish\n" << client.Output();
            return false;
        }
        if (!screenshot.empty())
            shelltest::SaveWindowByTitle("ZAV", zavtest::ScreenshotFolder() + "/" + screenshot);
        client.Interrupt();
        const int exit = client.Wait(60.0);
        EXPECT_EQ(exit, 0) << client.Output();
        return exit == 0;
    }

    zavtest::ShmNames m_names;
    // What the last client run wrote (standard output and error).
    std::string m_output;
    std::string m_suffix = m_names.suffix();
    zavtest::ZavServerHome m_home;
};

// Hostile window geometry in the settings: the client starts, and the
// geometry it saves is the window's minimum size or more, the screen's size
// or less, with the window wholly on the screen.
TEST_F(ClientStartupZavServerTest, HostileGeometryStartsAndIsSavedSane) {
    struct Row {
        const char* lines;
        int width;  // the saved size, 0 where the window's own stays
        int height;
    };
    const Row rows[] = {
        {"WindowSize = [100000, 100000]\n", kScreenWidth, kScreenHeight},
        {"WindowSize = [0, 0]\n", 1020, 700},
        {"WindowSize = [-3, -4]\n", 1020, 700},
        {"WindowSize = [abc, 480]\n", 1020, 700},
        {"WindowPos = [100000, -100000]\nWindowSize = [1100, 750]\n", 1100, 750},
        {"WindowPos = [-100000, 100000]\n", 0, 0},
        {"WindowPos = [2000000000, 2000000000]\nWindowSize = [1100, 750]\n", 1100, 750},
    };
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lines);
        WriteSettings(row.lines);
        // A picture of the window brought up from a zero size.
        const bool zero = row.lines == rows[1].lines;
        if (!RunAndQuit(server, zero ? "zav-client-zero-size-settings.png" : "")) continue;
        const std::string settings = Settings();
        const auto size = SavedPair(settings, "WindowSize");
        const auto pos = SavedPair(settings, "WindowPos");
        ASSERT_TRUE(size && pos) << settings;
        if (row.width != 0) {
            EXPECT_EQ(std::make_pair(row.width, row.height), *size) << settings;
        }
        EXPECT_GE(size->first, ClientUI::kMainWindowMinWidth) << settings;
        EXPECT_GE(size->second, ClientUI::kMainWindowMinHeight) << settings;
        EXPECT_LE(size->first, kScreenWidth) << settings;
        EXPECT_LE(size->second, kScreenHeight) << settings;
        EXPECT_GE(pos->first, 0) << settings;
        EXPECT_GE(pos->second, 0) << settings;
        EXPECT_LE(pos->first + size->first, kScreenWidth) << settings;
        EXPECT_LE(pos->second + size->second, kScreenHeight) << settings;
    }
}

// The DTrack line flags and the track log's content flags are groups: a
// missing key stops the reading, so the flags after it keep the outputs'
// own values (DTrack: time stamp and targets on, markers and target count
// off; log: targets on, markers off) even where their keys are present. The
// client saves the outputs' live flags at quit. (The DTrack output runs, so
// that its first datagram tells when the start-up has set both groups.)
TEST_F(ClientStartupZavServerTest, FlagGroupsStopAtTheFirstMissingKey) {
    struct Row {
        const char* settings;
        const char* logging;
        std::vector<const char*> saved;
    };
    const Row rows[] = {
        {"DTrackTimestamp = 0\nDTrackPoints = 1\nDTrackNumDevs = 1\n",
         "Logging3DPoints = 1\n",
         {"DTrackTimestamp = 0", "DTrackDevices = 1", "DTrackPoints = 0", "DTrackNumDevs = 0",
          "LoggingDevices = 1", "Logging3DPoints = 0"}},
        {"DTrackTimestamp = 0\nDTrackDevices = 0\nDTrackPoints = 1\nDTrackNumDevs = 1\n",
         "LoggingDevices = 0\nLogging3DPoints = 1\n",
         {"DTrackTimestamp = 0", "DTrackDevices = 0", "DTrackPoints = 1", "DTrackNumDevs = 1",
          "LoggingDevices = 0", "Logging3DPoints = 1"}},
    };
    // The DTrack output runs towards this socket: its first datagram shows
    // that the start-up has applied both groups (the log's comes first).
    DatagramReceiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    const std::string dtrack = DTrackTo(receiver);
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.settings) + row.logging);
        WriteSettings("", dtrack + row.settings, row.logging);
        receiver.Drain();
        if (!RunAndQuit(server, "", [&] { return receiver.Received(); })) continue;
        ExpectSavedLines(row.saved);
    }
}

// Separators in the settings file that the Interfacing page would refuse
// (bytes that form no UTF-8 character, a decimal separator outside ASCII,
// two equal ones) are not used: the log keeps its own, which the client saves at quit, and
// a line on standard error says so. Usable ones are taken. (The DTrack
// output's first datagram tells that the start-up has set up the log.)
TEST_F(ClientStartupZavServerTest, SeparatorsThatAreNoCharacterFallBackWithAMessage) {
    struct Row {
        const char* logging;
        std::vector<const char*> saved;
        std::vector<const char*> reported;
    };
    const Row rows[] = {
        {"ValueSeparator = \xFF\nDecimalSeparator = \xC3\xA9\n",
         {"ValueSeparator = ,", "DecimalSeparator = ."},
         {"Settings: the track log's ValueSeparator \"\\xFF\" is not used",
          "Settings: the track log's DecimalSeparator \"\\xC3\\xA9\" is not used"}},
        // The value separator's fallback is the file's decimal separator:
        // the pair is refused as the page refuses it.
        {"ValueSeparator = \xE2\x82\nDecimalSeparator = ,\n",
         {"ValueSeparator = ,", "DecimalSeparator = ."},
         {"Settings: the track log's ValueSeparator \"\\xE2\\x82\" is not used",
          "Settings: the track log's ValueSeparator and DecimalSeparator are both \",\""}},
        {"ValueSeparator = \xC3\xA9\nDecimalSeparator = ,\n",
         {"ValueSeparator = \xC3\xA9", "DecimalSeparator = ,"},
         {}},
    };
    DatagramReceiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    const std::string dtrack = DTrackTo(receiver);
    const std::string kReport = "Settings: the track log's";
    std::size_t reports = 0;
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logging);
        WriteSettings("", dtrack, row.logging);
        receiver.Drain();
        if (!RunAndQuit(server, "", [&] { return receiver.Received(); })) continue;
        ExpectSavedLines(row.saved);
        for (const char* line : row.reported)
            EXPECT_NE(m_output.find(line), std::string::npos) << line << "\n" << m_output;
        // The client's output gathers over the runs: a usable separator
        // adds no line.
        reports += row.reported.size();
        std::size_t found = 0;
        for (std::size_t at = m_output.find(kReport); at != std::string::npos;
             at = m_output.find(kReport, at + 1))
            ++found;
        EXPECT_EQ(reports, found) << m_output;
    }
}

// What the Interfacing page would refuse is not read from the settings file
// as something else, and lines that are no key = value pair are not written
// back: the client starts, standard error names each, and the settings it
// saves at quit hold the outputs' own values instead and none of the
// dropped lines. (The DTrack output's first datagram tells that the start-up
// has set up the outputs.)
TEST_F(ClientStartupZavServerTest, SettingsThePageWouldRefuseAreNotTakenOrWrittenBack) {
    DatagramReceiver receiver;
    ASSERT_NE(receiver.Port(), 0);
    const std::string garbage = "\x8F\x02=\xFF\x01z";
    WriteSettings("",
                  DTrackTo(receiver) + garbage +
                      "\nDTrackPort1 = 0x10\n"
                      "DTrackMulticastPort = 65536\n",
                  "ValueSeparator = -\nDecimalSeparator = 5\nFramesLog = 12x\n");
    zavtest::ZavServerProcess server(m_home, m_suffix);
    if (!RunAndQuit(server, "", [&] { return receiver.Received(); })) return;
    ExpectSavedLines({"DTrackPort1 = 5000", "DTrackMulticastPort = 5000", "ValueSeparator = ,",
                      "DecimalSeparator = .", "FramesLog = 0"});
    EXPECT_EQ(Settings().find(garbage), std::string::npos) << Settings();
    for (const char* line :
         {"is not a key = value pair and is dropped: \"\\x8F\\x02=\\xFF\\x01z\"",
          "Settings: DTrackPort1 \"0x10\" is not used (please enter a port from 1 to 65535); "
          "5000 is used instead.",
          "Settings: DTrackMulticastPort \"65536\" is not used",
          "Settings: FramesLog \"12x\" is not used",
          "Settings: the track log's ValueSeparator \"-\" is not used",
          "Settings: the track log's DecimalSeparator \"5\" is not used"})
        EXPECT_NE(m_output.find(line), std::string::npos) << line << "\n" << m_output;
}

// A quit signal while the start-up still connects (the server stopped in
// the connect's first command, so the attempt hangs) comes before the
// start-up has applied the settings to the outputs: the file saved at that
// quit holds every setting of the user's file, SIGINT, SIGTERM and SIGHUP
// alike.
TEST_F(ClientStartupZavServerTest, QuitDuringTheConnectKeepsTheUsersSettings) {
    DatagramReceiver receiver;  // the DTrack destination: nobody else's port
    ASSERT_NE(receiver.Port(), 0);
    const int vrpnPort = zavtest::FreeLocalPort();
    ASSERT_NE(vrpnPort, 0);
    setenv("ZAV_CLIENT_VRPN_PORT", std::to_string(vrpnPort).c_str(), 1);
    const std::string dtrackPort = "DTrackPort0 = " + std::to_string(receiver.Port());
    const std::vector<std::string> geometry = {"WindowPos = [100, 120]",
                                               "WindowSize = [1100, 750]"};
    const std::vector<std::string> settings = {"VRPN = 1",
                                               "VRPNInterface = 127.0.0.1",
                                               "DTrack = 1",
                                               "DTrackAddress0 = 127.0.0.1",
                                               dtrackPort,
                                               "DTrackPort1 = 5100",
                                               "DTrackMulticastPort = 5200",
                                               "DTrackTimestamp = 0",
                                               "DTrackDevices = 1",
                                               "DTrackPoints = 1",
                                               "DTrackNumDevs = 1"};
    const std::vector<std::string> logging = {"TrackLogFile = " + m_home.home() + "/track.csv",
                                              "ValueSeparator = ;",
                                              "DecimalSeparator = ,",
                                              "TimestampFile = 1",
                                              "FramesLog = 250",
                                              "LoggingDevices = 0",
                                              "Logging3DPoints = 1"};
    const auto lines = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& line : list) text += line + "\n";
        return text;
    };
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteSettings(lines(geometry), lines(settings), lines(logging));
        zavtest::ZavServerProcess server(m_home, m_suffix,
                                         {{"ZAV_SERVER_STOP_AFTER_COMMAND", "130"}});
        ClientRun client(m_home, m_suffix);
        ASSERT_TRUE(zavtest::PollUntil([&] { return server.Stopped() || client.Ended(); }, 60.0))
            << server.Output();
        ASSERT_FALSE(client.Ended()) << client.Output();
        client.Signal(signal);
        EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
        m_output = client.Output();
        server.Signal(SIGCONT);
        server.Stop();
        std::vector<const char*> kept = {"[Geometry]", "[Settings]", "SetupComplete = 1",
                                         "UsedReferenceDevice = -99", "[Logging]"};
        for (const auto* list : {&geometry, &settings, &logging})
            for (const std::string& line : *list) kept.push_back(line.c_str());
        ExpectSavedLines(kept);
        RemoveBlock();
    }
}

// An extension library that is refused, and one that fails to load, are
// reported on the client's standard error. The client runs from a link in
// a folder of the test's own, so that its plug-in folder
// (<program folder>/../zavtrack-plugins) is one the test may fill; no
// server runs, so the client ends after its failed connection.
TEST_F(ClientStartupZavServerTest, PluginRefusalsReachStandardError) {
    namespace fs = std::filesystem;
    const std::string root = m_home.home() + "/install";
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/zavtrack-plugins");
    const std::string program = root + "/bin/zav-client";
    std::error_code linkError;
    fs::create_hard_link(ZAV_CLIENT_PROGRAM, program, linkError);
    if (linkError) fs::copy_file(ZAV_CLIENT_PROGRAM, program);
    // Writable by others: refused before it is opened.
    const std::string open = root + "/zavtrack-plugins/open.dll";
    zavtest::WriteFile(open, "not a library");
    ASSERT_EQ(0, chmod(open.c_str(), 0666));
    // Safe to open, but no library: the loader's error.
    const std::string broken = root + "/zavtrack-plugins/broken.dll";
    zavtest::WriteFile(broken, "not a library");
    ASSERT_EQ(0, chmod(broken.c_str(), 0600));
    WriteSettings("");

    ClientRun client(m_home, m_suffix, program);
    ASSERT_EQ(client.Wait(90.0), 0) << client.Output();
    const std::string output = client.Output();
    // The paths as the pattern found them (through bin/..).
    EXPECT_NE(output.find("/zavtrack-plugins/open.dll refused: it is writable by others"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("/zavtrack-plugins/broken.dll not loaded: "), std::string::npos)
        << output;
    EXPECT_NE(Boxes().find("Connection error|"), std::string::npos) << Boxes();
}

// A SIGINT while a message box waits for the user (the "Connection error"
// box of a start without a unit, shown on screen) ends the client within a
// second or two through its quit path, which saves the settings.
TEST_F(ClientStartupZavServerTest, InterruptWithABoxOpenQuits) {
    WriteSettings("");
    zavtest::ClientProcess client(m_home.home(), m_suffix, BlockKey(), BlockKey() + 1, {},
                                  {"ZAV_CLIENT_BOX_LOG"});
    ASSERT_TRUE(shelltest::WaitForWindowByTitle("Connection error", 90.0)) << client.Output();
    const auto start = std::chrono::steady_clock::now();
    client.Interrupt();
    const int exit = client.Wait(10.0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(exit, 0) << client.Output();
    std::printf("the client ended %.2f s after SIGINT\n", seconds);
    EXPECT_NE(Settings().find("WindowState = "), std::string::npos) << Settings();
    EXPECT_EQ(Boxes(), "");
}

// A settings file that remembers the one local unit twice (hand-edited, or
// written by an older client) with the automatic connection on for both:
// the client connects the unit once and tracks, standard error names the
// entry it cannot use, and the settings it saves at quit hold neither that
// entry nor a count that covers it, so that the next start is as good.
TEST_F(ClientStartupZavServerTest, TheOneUnitRememberedTwiceConnectsOnceAndIsNotWrittenBack) {
    WriteSettings("",
                  "AutoConnect = 2\nLastConnectedUnitName0 = ZAV\nLastConnectedUnitIP0 = local\n"
                  "LastConnectedUnitName1 = ZAV\nLastConnectedUnitIP1 = unit2\n");
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        if (!RunAndQuit(server, start == 0 ? "zav-client-unit-remembered-twice.png" : "")) return;
        EXPECT_EQ(m_output.find("stopped answering"), std::string::npos) << m_output;
        EXPECT_EQ(Boxes().find("Communication error"), std::string::npos) << Boxes();
        const std::string settings = Settings();
        ExpectSavedLines(
            {"AutoConnect = 1", "LastConnectedUnitName0 = ZAV", "LastConnectedUnitIP0 = local"});
        EXPECT_EQ(settings.find("LastConnectedUnitName1"), std::string::npos) << settings;
        EXPECT_EQ(settings.find("unit2"), std::string::npos) << settings;
        // The output of both runs stands in one file: the line comes once.
        const std::string line =
            "Settings: LastConnectedUnitName1 \"ZAV\" (LastConnectedUnitIP1 \"unit2\") names "
            "the unit of LastConnectedUnitName0 again and is not used.";
        const std::size_t first = m_output.find(line);
        EXPECT_NE(first, std::string::npos) << m_output;
        EXPECT_EQ(m_output.find(line, first + 1), std::string::npos) << m_output;
    }
}

// The client's own pause is no silence of its server: the client stopped
// (SIGSTOP) for longer than its server's silence bound while the server ran
// on, then continued, declares no loss and does not reconnect; its output
// block shows current poses again at once and its connected word never
// drops. Judged from outside through the block, over several pauses (the
// judging thread and the reading one race after each).
TEST_F(ClientStartupZavServerTest, AClientPausedLongerThanTheSilenceBoundLosesNothing) {
    WriteSettings("");
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientRun client(m_home, m_suffix);
    ASSERT_TRUE(client.WaitUntilTracking()) << client.Output() << server.Output();
    void* block = br_attach(BlockKey());
    ASSERT_NE(block, nullptr);
    const auto current = [block] {
        br_target target{};
        return br_frame_current(block) == 1 && br_read_target(block, 1, &target) == 1;
    };
    std::vector<double> backAfter;
    for (int round = 0; round < 4 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(
            zavtest::PollUntil([&] { return br_connected_word(block) == 1 && current(); }, 60.0))
            << client.Output();
        client.Signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(4500));
        EXPECT_FALSE(current()) << "a stopped client's poses passed for current";
        client.Signal(SIGCONT);
        const auto continued = std::chrono::steady_clock::now();
        bool dropped = false;
        const bool back = zavtest::PollUntil(
            [&] {
                dropped = dropped || br_connected_word(block) != 1;
                return current();
            },
            10.0, std::chrono::milliseconds(1));
        backAfter.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - continued).count());
        EXPECT_TRUE(back) << client.Output();
        // The connected word stays up while the client goes on.
        zavtest::PollUntil(
            [&] {
                dropped = dropped || br_connected_word(block) != 1;
                return false;
            },
            1.0, std::chrono::milliseconds(5));
        EXPECT_FALSE(dropped) << client.Output();
    }
    br_detach(block);
    for (double seconds : backAfter) std::printf("current again %.3f s after SIGCONT\n", seconds);
    // A reconnect takes 0.4 s or more; a pool that goes on takes a frame or
    // two. The bound leaves room for a loaded machine.
    for (double seconds : backAfter) EXPECT_LT(seconds, 0.25);
    const std::string output = client.Output();
    EXPECT_EQ(output.find("the connection is lost"), std::string::npos) << output;
    EXPECT_EQ(output.find("Reconnecting"), std::string::npos) << output;
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// The block's connected word, or -1 while there is no block.
int ConnectedWord() {
    void* block = br_attach(BlockKey());
    if (block == nullptr) return -1;
    const int word = static_cast<int>(br_connected_word(block));
    br_detach(block);
    return word;
}

// A server killed inside the client's start-up connect, right after it
// accepted the client and took its status query: the client never says it
// is connected (its block's connected word stays 0, no loss of a unit is
// told), reports the failed query once, and says "Connection error" within
// the bound for a channel left behind (about 10 s after the kill), then
// ends as it does without a server.
TEST_F(ClientStartupZavServerTest, AServerKilledDuringTheConnectIsNeverConnected) {
    WriteSettings("");
    zavtest::ZavServerProcess server(m_home, m_suffix, {{"ZAV_SERVER_STOP_AFTER_COMMAND", "44"}});
    ClientRun client(m_home, m_suffix);
    ASSERT_TRUE(zavtest::PollUntil([&] { return server.Stopped() || client.Ended(); }, 60.0))
        << server.Output();
    ASSERT_FALSE(client.Ended()) << client.Output();
    const auto killed = std::chrono::steady_clock::now();
    server.Kill();
    int connected = 0;
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            connected = std::max(connected, ConnectedWord());
            return Boxes().find("Connection error|") != std::string::npos || client.Ended();
        },
        60.0))
        << client.Output();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
    const std::string output = client.Output();
    EXPECT_EQ(connected, 0);
    EXPECT_NE(Boxes().find("Connection error|"), std::string::npos) << Boxes();
    EXPECT_LT(seconds, 13.5) << output;
    EXPECT_EQ(output.find("was lost"), std::string::npos) << output;
    const std::size_t first = output.find("MSG_COMMUNICATION_ERROR at 212");
    EXPECT_EQ(output.find("MSG_COMMUNICATION_ERROR at 212", first + 1), std::string::npos)
        << output;
}

// A server ended with Ctrl-C (it removes its channel) and started again
// 2 s later: the client's reconnect looks for it within its bound and
// tracks again, with no "Communication error".
TEST_F(ClientStartupZavServerTest, AServerEndedWithCtrlCAndStartedAgainIsReconnected) {
    WriteSettings("");
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    ClientRun client(m_home, m_suffix);
    ASSERT_TRUE(client.WaitUntilTracking()) << client.Output() << server->Output();
    server->Signal(SIGINT);
    ASSERT_TRUE(zavtest::PollUntil([&] { return ConnectedWord() == 0; }, 30.0)) << client.Output();
    server->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server.emplace(m_home, m_suffix);
    EXPECT_TRUE(zavtest::PollUntil([&] { return ConnectedWord() == 1 || client.Ended(); }, 60.0));
    EXPECT_TRUE(client.WaitUntilTracking()) << client.Output() << server->Output();
    EXPECT_FALSE(client.Ended()) << client.Output();
    EXPECT_EQ(Boxes().find("Communication error"), std::string::npos) << Boxes();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A second start while the running client is stopped (SIGSTOP, for longer
// than its block's clock limit or for a moment only, when the clock is still
// fresh): the running client cannot show its window, so the second start
// says why on standard error and in a box and ends with status 1 instead of
// handing over and ending silently. The first client, continued, runs on
// and quits as usual.
TEST_F(ClientStartupZavServerTest, ASecondStartWhileTheClientIsStoppedSaysSo) {
    WriteSettings("");
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientRun first(m_home, m_suffix);
    ASSERT_TRUE(first.WaitUntilTracking()) << first.Output() << server.Output();
    for (const int stoppedMs : {1000, 3500}) {
        SCOPED_TRACE(stoppedMs);
        const size_t said = Boxes().size();
        first.Signal(SIGSTOP);
        std::this_thread::sleep_for(std::chrono::milliseconds(stoppedMs));
        std::string output;
        {
            ClientRun second(m_home, m_suffix);
            EXPECT_EQ(second.Wait(30.0), 1) << second.Output();
            output = second.Output();
        }
        first.Signal(SIGCONT);
        output += first.Output();
        EXPECT_NE(output.find("does not run (stopped or held by a debugger"), std::string::npos)
            << output;
        EXPECT_NE(Boxes().find("Error|Another ZAV Client", said), std::string::npos) << Boxes();
        EXPECT_TRUE(first.WaitUntilTracking()) << first.Output();
    }
    first.Interrupt();
    EXPECT_EQ(first.Wait(60.0), 0) << first.Output();
}

}  // namespace
