// zav-client end to end: the program in a process of its own under the
// virtual X server, against zav-server on the simulated camera. The client
// gets a temporary HOME with its settings, its own output-block keys and the
// server's segment suffix through the environment; message boxes are written
// to a file instead of being shown. The tests read the results from the
// settings file, the box file and the output block.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "outputs/OutputBlockLayout.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/AgreementText.h"
#include "shell/ClientUI.h"
#include "shell/UnitConnection.h"
#include "support/GuiTestSupport.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"

#include "LocalHttpServer.h"

// Last: Xlib (which fl_draw.H brings too) defines macros (Success, None) that
// other headers use as names.
#include <FL/fl_draw.H>
#include <FL/x.H>
#include "BuiltMainWindow.h"
#include "MainLoopProbe.h"
#include "ScreenshotSupport.h"

namespace {

constexpr std::size_t kConnectedWord = 19208;
constexpr std::size_t kAliveWord = 19212;
constexpr std::size_t kReleasedWord = 19216;

// Output-block keys of this test process, far from the product's (taken
// once, so that the client processes forked later get the same).
int BlockKey() {
    static const int key =
        zavtest::NoteRunKey(0x5A000000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    return key;
}
int SemaphoreKey() {
    return BlockKey() + 1;
}

// The client's output block as a reader outside the client sees it: the
// plain C reader written from the block's layout alone (tests/outputs).
class BlockReader {
public:
    ~BlockReader() { Detach(); }
    bool Attach() {
        if (m_block == nullptr) m_block = br_attach(BlockKey());
        return m_block != nullptr;
    }
    void Detach() {
        if (m_block != nullptr) br_detach(m_block);
        m_block = nullptr;
    }
    // The instance word (offset 0) and the three words at the block's end.
    std::int32_t Word(std::size_t offset) const {
        switch (offset) {
            case 0:
                return br_instance_word(m_block);
            case kConnectedWord:
                return br_connected_word(m_block);
            case kAliveWord:
                return br_alive_word(m_block);
            case kReleasedWord:
                return br_released_word(m_block);
        }
        ADD_FAILURE() << "no word at offset " << offset;
        return -1;
    }
    void SetReleasedWord(std::int32_t value) { br_set_released_word(m_block, value); }
    bool TargetValid(int id) const { return br_target_valid(m_block, id) == 1; }
    // The target in slot `id`, when the slot is valid and was copied whole.
    std::optional<br_target> Target(int id) const {
        br_target target{};
        if (br_read_target(m_block, id, &target) != 1) return std::nullopt;
        return target;
    }
    std::string TargetName(int id) const {
        const auto target = Target(id);
        return target ? std::string(target->name) : std::string();
    }
    float TargetPose(int id, int element) const {
        const auto target = Target(id);
        return target ? target->pose[element] : 0.0f;
    }
    // The slot of the target named `name`, or -1.
    int FindTarget(const std::string& name) const {
        for (int id = 0; id < 100; ++id)
            if (TargetValid(id) && TargetName(id) == name) return id;
        return -1;
    }
    std::string Describe() const {
        std::string text;
        br_marker marker{};
        for (int i = 0; i < 100; ++i) {
            if (TargetValid(i)) text += " target " + std::to_string(i) + " " + TargetName(i);
            if (br_read_marker(m_block, i, &marker) != 0) text += " marker " + std::to_string(i);
        }
        return text;
    }
    int ValidSlots() const {
        int count = 0;
        br_marker marker{};
        for (int i = 0; i < 100; ++i) {
            count += TargetValid(i) ? 1 : 0;
            count += br_read_marker(m_block, i, &marker) != 0 ? 1 : 0;
        }
        return count;
    }

private:
    void* m_block = nullptr;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The map state of the client's main window ("ZAV") on the display:
// "IsViewable", "IsUnMapped", or empty when no such window exists.
std::string MainWindowMapState() {
    FILE* pipe = popen("xwininfo -name ZAV 2>/dev/null", "r");
    if (pipe == nullptr) return std::string();
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    pclose(pipe);
    const std::size_t at = text.find("Map State: ");
    if (at == std::string::npos) return std::string();
    return text.substr(at + 11, text.find('\n', at) - at - 11);
}

bool BlockExists() {
    return shmget(BlockKey(), outputblock::kBlockSize, 0) >= 0;
}

bool SemaphoreExists() {
    return semget(SemaphoreKey(), 0, 0) >= 0;
}

// What a client killed by a test leaves behind: the block, its semaphore set
// and the lock file.
void RemoveBlock() {
    zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
}

// One run of zav-client on this test's block keys.
class ClientProcess : public zavtest::ClientProcess {
public:
    ClientProcess(const zavtest::ZavServerHome& home, const std::string& suffix,
                  const std::vector<std::string>& args = {},
                  const std::vector<std::string>& unset = {})
        : ClientProcess(home.home(), suffix, args, unset) {}
    // A client whose HOME (and runtime folder) is `home`.
    ClientProcess(const std::string& home, const std::string& suffix,
                  const std::vector<std::string>& args = {},
                  const std::vector<std::string>& unset = {})
        : zavtest::ClientProcess(home, suffix, BlockKey(), SemaphoreKey(), args, unset) {}
};

class ZavClientZavServerTest : public testing::Test {
protected:
    static constexpr const char* kSettings =
        "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n"
        "[Filter settings]\nPositionFilter = 0.25\nOrientationSpeedRange = [1, 2]\n";

    void SetUp() override {
        // The scene of two still targets and their models, so that the
        // block's poses can be compared with the scene's truth; the model id
        // is the target's slot in the output block.
        zavtest::WriteStillScene(m_home);
        zavtest::StoreStillModels(m_home);
        ASSERT_NE(std::getenv("DISPLAY"), nullptr)
            << "zav-client needs an X display: run the tests under xvfb-run";
        RemoveBlock();
        WriteSettings(kSettings);
    }
    void TearDown() override { RemoveBlock(); }

    std::string SettingsPath() const { return m_home.folder() + "/zavclient.ini"; }
    std::string Settings() const { return zavtest::ReadFile(SettingsPath()); }
    void WriteSettings(const std::string& text) { zavtest::WriteFile(SettingsPath(), text); }
    std::string Boxes() const { return zavtest::ReadFile(m_home.home() + "/boxes.txt"); }

    // Waits until the running client publishes the scene's first target.
    bool WaitForTarget(BlockReader& block, double seconds = 45.0) {
        return zavtest::PollUntil([&] { return block.Attach() && block.FindTarget("model1") >= 0; },
                                  seconds);
    }

    // Waits until the running client publishes both targets of the scene,
    // and lets go of the block again.
    void WaitForBothTargets(const ClientProcess& client, const zavtest::ZavServerProcess& server) {
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
        ASSERT_TRUE(zavtest::PollUntil([&] { return block.FindTarget("model2") >= 0; }, 10.0));
        block.Detach();
    }

    void RemoveChannel() { m_names.reset(); }

    // The Python program of the outputs guide whose docstring holds
    // `marker`, exactly as printed, written into the test's home as `file`:
    // its path, or empty when the guide has no such program.
    std::string GuideReader(const std::string& file, const std::string& marker) const {
        const std::string source = zavtest::GuidePythonProgram(ZAV_OUTPUTS_GUIDE, marker);
        if (source.empty()) return std::string();
        const std::string path = m_home.home() + "/" + file;
        zavtest::WriteFile(path, source);
        return path;
    }

    std::optional<zavtest::ShmNames> m_names{std::in_place};
    std::string m_suffix = m_names->suffix();
    zavtest::ZavServerHome m_home;
};

// Pixels of the tracker view's area of the client's main window (the page's
// view frame, window coordinates) counted by colour.
struct ViewPixels {
    int volumeTint = 0;  // bluish grey: the translucent volume over the background
    int red = 0;         // axes and the selected housing
};

ViewPixels CountViewPixels() {
    ViewPixels counts;
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    if (!shelltest::ReadWindowByTitle("ZAV", rgb, width, height)) return counts;
    for (int y = 75; y < std::min(height, 680); ++y)
        for (int x = 285; x < std::min(width, 995); ++x) {
            const unsigned char* p = &rgb[3u * (y * width + x)];
            const int r = p[0], g = p[1], b = p[2];
            if (b > r + 8 && std::abs(r - g) < 8 && r > 100) ++counts.volumeTint;
            if (r > 170 && g < 90 && b < 90) ++counts.red;
        }
    return counts;
}

TEST_F(ZavClientZavServerTest, InterruptSavesSettingsAndReleasesTheBlock) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes() << "slots "
                                      << (block.Attach() ? block.Describe() : "none");
    EXPECT_EQ(block.Word(kConnectedWord), 1);
    // Both still targets, each at its true pose (metres; rotation elements).
    ASSERT_TRUE(zavtest::PollUntil([&] { return block.FindTarget("model2") >= 0; }, 10.0));
    for (const stillscene::StillTarget& target : stillscene::Scene()) {
        const int slot = target.id;
        EXPECT_EQ(block.TargetName(slot), "model" + std::to_string(target.id));
        const TMatrix<float> truth = stillscene::TruePose(target);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(block.TargetPose(slot, 4 * r + 3), truth(r, 3), 0.0005f) << r;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(block.TargetPose(slot, 4 * r + c), truth(r, c), 0.009f) << r << c;
        }
    }
    block.Detach();
    // The main window with the live tracker view: once the unit runs, the
    // view draws the pair's translucent volume (a blue tint over the grey
    // background) and the targets' and the origin's axes (red lines).
    ViewPixels pixels;
    const bool live = zavtest::PollUntil(
        [&pixels] {
            pixels = CountViewPixels();
            return pixels.volumeTint > 2000 && pixels.red > 20;
        },
        60.0, shelltest::kScreenLookPause);
    EXPECT_TRUE(live) << "tint " << pixels.volumeTint << ", red " << pixels.red;
    EXPECT_TRUE(shelltest::SaveWindowByTitle(
        "ZAV", zavtest::ScreenshotFolder() + "/zav-client-running.png"));

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    const std::string settings = Settings();
    // The stored geometry was applied at start and is saved back.
    EXPECT_NE(settings.find("WindowPos = [100, 120]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("WindowSize = [1100, 750]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("WindowState = 0"), std::string::npos) << settings;
    EXPECT_NE(settings.find("VRPN = 0"), std::string::npos) << settings;
    // A stored filter setting stays; a missing range is filled from the pool.
    EXPECT_NE(settings.find("PositionFilter = 0.25"), std::string::npos) << settings;
    EXPECT_NE(settings.find("OrientationSpeedRange = [1, 2]"), std::string::npos) << settings;
    EXPECT_NE(settings.find("TranslationSpeedRange = ["), std::string::npos) << settings;
    // The client removes what it made: the block, its semaphore, the lock.
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(SemaphoreExists());
    EXPECT_FALSE(std::filesystem::exists(zavclient::InstanceLockPath(BlockKey())));
    EXPECT_EQ(Boxes(), "");
}

// The quit's save fails because the client cannot write its settings
// folder (the client runs as user "nobody"; the folder is root's, and
// permission bits do not bind root itself): standard error says so, with
// the file's path and the reason, and the file keeps what it held.
TEST_F(ZavClientZavServerTest, QuitSaveIntoAReadOnlySettingsFolderIsSaidOnStandardError) {
    if (geteuid() != 0) GTEST_SKIP() << "the client runs as nobody: needs root";
    constexpr uid_t kNobody = 65534;
    // Nobody may pass through the home and read the settings, and write
    // only what the harness makes there for it: its output and boxes.
    ASSERT_EQ(chmod(m_home.home().c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_home.folder().c_str(), 0755), 0);
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
    for (const char* file : {"/client.out", "/boxes.txt"}) {
        const std::string path = m_home.home() + file;
        zavtest::WriteFile(path, "");
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    const auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    const std::string lock =
        "/tmp/zavclient" + std::to_string(kNobody) + "-" + std::to_string(BlockKey()) + ".lock";
    // No runtime folder: the lock file goes to /tmp.
    const zavtest::ClientLaunch launch(m_home.home(), m_suffix, std::to_string(BlockKey()),
                                       std::to_string(SemaphoreKey()), {}, {"XDG_RUNTIME_DIR"});
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
        launch.Exec();
    }
    const auto output = [&] { return zavtest::ReadFile(m_home.home() + "/client.out"); };
    int status = -1;
    bool gone = false;
    const auto ended = [&] {
        gone = gone || waitpid(pid, &status, WNOHANG) == pid;
        return gone;
    };
    // The window is up: the quit is the running client's, not the start's.
    EXPECT_TRUE(
        zavtest::PollUntil([&] { return ended() || MainWindowMapState() == "IsViewable"; }, 60.0) &&
        !gone)
        << output() << Boxes();
    if (!gone) kill(pid, SIGTERM);
    if (!zavtest::PollUntil(ended, 60.0)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ADD_FAILURE() << "the client did not end on SIGTERM\n" << output();
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << output();
    const std::string said = "Settings: The settings could not be saved to " + SettingsPath() +
                             " (cannot create a temporary file in " + m_home.folder() +
                             ": Permission denied); the file keeps what it held before.\n";
    EXPECT_NE(output().find(said), std::string::npos) << output();
    EXPECT_EQ(Settings(), kSettings);
    EXPECT_EQ(entries(), before) << "the save left a file in the settings folder";
    EXPECT_FALSE(std::filesystem::exists(lock));
    std::filesystem::remove(lock);
}

// A client whose HOME is not the server's (a server run with a HOME of its
// own, as the demo does, or as a service): the client reads the unit's
// calibration from the server's temporary folder, shows the cameras'
// tracking volume, prints no error about it, and leaves no copy behind.
TEST_F(ZavClientZavServerTest, ClientWithAnotherHomeReadsTheCalibration) {
    const zavtest::TempDir clientHome;
    std::filesystem::create_directory(clientHome.file(".zavkesa"));
    zavtest::WriteFile(clientHome.file(".zavkesa/zavclient.ini"), kSettings);
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(clientHome.path(), m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output();
    block.Detach();
    ViewPixels pixels;
    const bool volume = zavtest::PollUntil(
        [&pixels] {
            pixels = CountViewPixels();
            return pixels.volumeTint > 2000;
        },
        60.0, shelltest::kScreenLookPause);
    EXPECT_TRUE(volume) << "tint " << pixels.volumeTint << "\n" << client.Output();
    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    const std::string output = client.Output();
    EXPECT_EQ(output.find("Could not read camera"), std::string::npos) << output;
    EXPECT_EQ(output.find("was not read from"), std::string::npos) << output;
    EXPECT_TRUE(zavtest::PollUntil(
        [&] { return std::filesystem::is_empty(m_home.home() + "/.norvektemp"); }, 5.0));
    EXPECT_FALSE(std::filesystem::exists(clientHome.file(".norvektemp")));
}

TEST_F(ZavClientZavServerTest, SecondStartAsksTheFirstAndWritesNothing) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess first(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << first.Output() << server.Output();
    const std::string before = Settings();
    // This reader holds the block: only the running instance may change that.
    block.SetReleasedWord(0);

    ClientProcess second(m_home, m_suffix);
    EXPECT_EQ(second.Wait(20.0), 0) << second.Output();
    EXPECT_EQ(Settings(), before);
    // The second start prepared nothing: the handshake words are as the
    // first instance and the reader left them, and the first took the signal.
    EXPECT_EQ(block.Word(kReleasedWord), 0);
    EXPECT_EQ(block.Word(kAliveWord), 1);
    EXPECT_EQ(block.Word(kConnectedWord), 1);
    EXPECT_TRUE(zavtest::PollUntil([&] { return block.Word(0) == 0; }, 5.0));
    block.SetReleasedWord(1);
    block.Detach();

    first.Interrupt();
    EXPECT_EQ(first.Wait(60.0), 0) << first.Output();
}

// One user gets one client on the machine, as the block is one per machine:
// a start from another session (another HOME and runtime folder, as over
// ssh or from cron) is a second start like any other and leaves the running
// client's block alone.
TEST_F(ZavClientZavServerTest, StartFromAnotherEnvironmentIsASecondStart) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess first(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << first.Output() << server.Output();

    zavtest::TempDir otherHome;
    ASSERT_TRUE(std::filesystem::create_directory(otherHome.path() + "/.zavkesa"));
    zavtest::WriteFile(otherHome.path() + "/.zavkesa/zavclient.ini", kSettings);
    ClientProcess second(otherHome.path(), m_suffix);
    EXPECT_EQ(second.Wait(20.0), 0) << second.Output();
    EXPECT_EQ(zavtest::ReadFile(otherHome.path() + "/boxes.txt"), "");
    EXPECT_EQ(zavtest::ReadFile(otherHome.path() + "/.zavkesa/zavclient.ini"), kSettings);

    // The first took the signal and still fills its block.
    EXPECT_TRUE(zavtest::PollUntil([&] { return block.Word(0) == 0; }, 5.0));
    EXPECT_EQ(block.Word(kAliveWord), 1);
    EXPECT_EQ(block.Word(kReleasedWord), 1);
    EXPECT_EQ(block.Word(kConnectedWord), 1);
    const int slot = block.FindTarget("model1");
    ASSERT_GE(slot, 0);
    const double stamp = block.Target(slot) ? block.Target(slot)->timestamp : 0.0;
    EXPECT_TRUE(zavtest::PollUntil(
        [&] {
            const auto target = block.Target(slot);
            return target && target->timestamp != stamp;
        },
        10.0));
    block.Detach();

    first.Interrupt();
    EXPECT_EQ(first.Wait(60.0), 0) << first.Output();
    EXPECT_FALSE(BlockExists());
}

// A settings folder that the group may write (as mkdir makes it under umask
// 002) and no runtime folder: the client starts all the same.
TEST_F(ZavClientZavServerTest, GroupWritableSettingsFolderWithoutRuntimeFolderStarts) {
    ASSERT_EQ(chmod(m_home.folder().c_str(), 0775), 0);
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix, {}, {"XDG_RUNTIME_DIR"});
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
    block.Detach();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A lock file that cannot be made ends the start with a box that names it,
// before anything else is touched.
TEST_F(ZavClientZavServerTest, UnusableLockFileEndsTheStartWithAMessage) {
    // A folder in the lock file's place cannot be replaced by a file.
    const std::string lock = zavclient::InstanceLockPath(BlockKey());
    ASSERT_TRUE(std::filesystem::create_directory(lock));
    zavtest::WriteFile(lock + "/keep", "");
    ClientProcess client(m_home, m_suffix);
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
    std::filesystem::remove_all(lock);
    const std::string boxes = Boxes();
    EXPECT_EQ(boxes.rfind("Error|", 0), 0u) << boxes;
    EXPECT_NE(boxes.find(lock), std::string::npos) << boxes;
    EXPECT_EQ(Settings(), kSettings);
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(SemaphoreExists());
}

TEST_F(ZavClientZavServerTest, DaemonModeHidesTheWindowUntilASecondStartAsksForIt) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess first(m_home, m_suffix, {"-d"});
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << first.Output() << server.Output();
    EXPECT_NE(MainWindowMapState(), "IsViewable");

    ClientProcess second(m_home, m_suffix);
    EXPECT_EQ(second.Wait(20.0), 0) << second.Output();
    EXPECT_TRUE(zavtest::PollUntil([] { return MainWindowMapState() == "IsViewable"; }, 10.0,
                                   shelltest::kScreenLookPause));
    EXPECT_EQ(block.Word(0), 0);
    block.Detach();

    first.Interrupt();
    EXPECT_EQ(first.Wait(60.0), 0) << first.Output();
    // Shown again by the second start, so saved as shown.
    EXPECT_NE(Settings().find("WindowState = 0"), std::string::npos) << Settings();
}

TEST_F(ZavClientZavServerTest, ReaderHoldingTheBlockDelaysShutDownAboutFiveSeconds) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output();
    block.SetReleasedWord(0);

    const auto start = std::chrono::steady_clock::now();
    client.Interrupt();
    ASSERT_EQ(client.Wait(40.0), 0) << client.Output();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, 5.0);
    // The block is left in place for the reader, and the client says so.
    EXPECT_TRUE(BlockExists());
    EXPECT_NE(client.Output().find("the block and its semaphore set are left in place"),
              std::string::npos)
        << client.Output();
}

// A quit while a reader holds the block (released word 0, as the guide's
// readers do) and the readers' lock: the client waits for the reader (up
// to 5 s), but its main window never stays on the screen unanswered
// meanwhile: each look at the main loop (a patch painted over the window
// and an Expose for it) is answered within a second, or the window is
// gone.
TEST_F(ZavClientZavServerTest, QuitWaitingForAReaderLeavesNoUnansweredWindow) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    {
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output();
    }
    ASSERT_TRUE(zavtest::PollUntil(
        [] {
            const auto answer = shelltest::MainLoopAnswerTime("ZAV", 1.5);
            return answer && *answer <= 1.0;
        },
        60.0, shelltest::kScreenLookPause))
        << "the main loop never answered before the quit";
    int holds[2];
    ASSERT_EQ(pipe(holds), 0);
    std::fflush(nullptr);
    const pid_t reader = fork();
    if (reader == 0) {
        alarm(120);
        void* block = br_attach(BlockKey());
        if (block == nullptr) _exit(2);
        br_set_released_word(block, 0);
        struct sembuf lock {};
        lock.sem_op = -1;
        lock.sem_flg = SEM_UNDO;
        const int set = semget(SemaphoreKey(), 0, 0);
        if (set < 0 || semop(set, &lock, 1) != 0) _exit(3);
        const char byte = 'l';
        if (write(holds[1], &byte, 1) != 1) _exit(4);
        for (;;) pause();
    }
    close(holds[1]);
    char byte = 0;
    ASSERT_EQ(read(holds[0], &byte, 1), 1);
    close(holds[0]);

    const auto quit = std::chrono::steady_clock::now();
    client.Interrupt();
    std::vector<std::pair<double, double>> slow;  // (seconds into the quit, answer)
    while (!client.Ended() && SecondsSince(quit) < 30.0) {
        const double at = SecondsSince(quit);
        const auto answer = shelltest::MainLoopAnswerTime("ZAV", 1.5);
        if (answer && *answer > 1.0) slow.emplace_back(at, *answer);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(client.Wait(30.0), 0) << client.Output();
    const double ended = SecondsSince(quit);
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    for (const auto& [at, answer] : slow)
        ADD_FAILURE() << "the main window was on the screen unanswered " << at
                      << " s into the quit (" << answer << " s; the client ended after " << ended
                      << " s)";
}

// A client started right after the previous one quit, while a reader held
// the readers' lock through that quit: the previous client's block is gone
// before its instance lock (it waits for the readers' lock first). The new
// start waits for the lock, takes it and runs, with no box.
TEST_F(ZavClientZavServerTest, StartRightAfterAQuitWithTheReadersLockHeldRuns) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    std::optional<ClientProcess> first(std::in_place, m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << first->Output() << server.Output();
    block.Detach();
    int locked[2];
    ASSERT_EQ(pipe(locked), 0);
    std::fflush(nullptr);
    const pid_t reader = fork();
    if (reader == 0) {
        // A reader that holds the lock for 1.5 s, as a slow one might.
        struct sembuf change {};
        change.sem_op = -1;
        change.sem_flg = SEM_UNDO;
        const int set = semget(SemaphoreKey(), 0, 0);
        if (set < 0 || semop(set, &change, 1) != 0) _exit(2);
        const char byte = 'l';
        if (write(locked[1], &byte, 1) != 1) _exit(3);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        change.sem_op = 1;
        semop(set, &change, 1);
        _exit(0);
    }
    close(locked[1]);
    char byte = 0;
    ASSERT_EQ(read(locked[0], &byte, 1), 1);
    close(locked[0]);

    first->Interrupt();
    ASSERT_TRUE(zavtest::PollUntil([] { return !BlockExists(); }, 60.0)) << first->Output();
    ClientProcess second(m_home, m_suffix);
    EXPECT_EQ(first->Wait(60.0), 0) << first->Output();
    EXPECT_TRUE(WaitForTarget(block)) << second.Output() << Boxes();
    block.Detach();
    EXPECT_EQ(Boxes(), "");
    int status = 0;
    EXPECT_EQ(waitpid(reader, &status, 0), reader);
    second.Interrupt();
    EXPECT_EQ(second.Wait(60.0), 0) << second.Output();
}

// A start 0.5 s into a SIGTERM quit while a reader is attached that holds
// the block (released word 0, as the guide tells readers) and looks at it
// only every 4 s: the quitting client waits for that reader (up to 5 s)
// while it keeps its instance lock. The second start waits for the
// quitting client, saying so, then runs and tracks; the first ends cleanly.
TEST_F(ZavClientZavServerTest, StartDuringAQuitWithASlowReaderAttachedRuns) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    std::optional<ClientProcess> first(std::in_place, m_home, m_suffix);
    {
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << first->Output() << server.Output();
    }
    std::atomic<bool> attached{false};
    std::thread reader([&attached] {
        BlockReader block;
        if (!block.Attach()) return;
        block.SetReleasedWord(0);
        attached = true;
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            std::this_thread::sleep_for(std::chrono::seconds(4));
            if (block.Word(kAliveWord) != 1) break;
        }
        block.SetReleasedWord(1);
    });
    ASSERT_TRUE(zavtest::PollUntil([&attached] { return attached.load(); }, 10.0));
    // The reader's first look comes 4 s after it attached: the quit begins
    // right after it attached, so that the reader keeps the quit waiting.
    first->Signal(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ClientProcess second(m_home, m_suffix);
    const int firstExit = first->Wait(60.0);
    reader.join();
    EXPECT_EQ(firstExit, 0) << first->Output();
    BlockReader block;
    EXPECT_TRUE(WaitForTarget(block)) << second.Output() << Boxes();
    EXPECT_FALSE(second.Ended()) << second.Output();
    block.Detach();
    EXPECT_NE(second.Output().find("is quitting"), std::string::npos) << second.Output();
    EXPECT_EQ(second.Output().find("not a running ZAV Client"), std::string::npos)
        << second.Output();
    EXPECT_EQ(Boxes(), "");
    second.Interrupt();
    EXPECT_EQ(second.Wait(60.0), 0) << second.Output();
}

// The reader of this process (the project's reader functions) on the test's
// block keys while it lives.
class ProjectReader {
public:
    ProjectReader() {
        setenv("ZAV_CLIENT_BLOCK_KEY", std::to_string(BlockKey()).c_str(), 1);
        setenv("ZAV_CLIENT_SEM_KEY", std::to_string(SemaphoreKey()).c_str(), 1);
    }
    ~ProjectReader() {
        DetachTrackerSharedMemory();
        unsetenv("ZAV_CLIENT_BLOCK_KEY");
        unsetenv("ZAV_CLIENT_SEM_KEY");
    }
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;
    // Whether the reader takes any pose of the block as current now.
    bool SeesAPose() const {
        return OpenTrackerSharedMemory() &&
               (AnySharedTargetValid() || AnySharedMarkerValid() || IsSharedTargetValid(1) != 0);
    }
    bool SeesConnected() const {
        int connected = 0;
        return OpenTrackerSharedMemory() && GetSharedConnectedFlag(&connected) && connected == 1;
    }
};

// zav-client stopped (SIGSTOP, as a debugger or a job control stop does)
// while it tracks: its watch cannot clear its slots, which stay valid with
// the last poses. Neither the project's reader nor the guide's takes a pose
// as current once the client's last write is older than the bound (3.1 s),
// and neither calls it connected; after SIGCONT the client tracks again at
// once. The 30 s stop runs with ZAV_TEST_LONG_STOPS=1.
TEST_F(ZavClientZavServerTest, StoppedClientLeavesNoPoseCurrentPastTheBound) {
    constexpr double kPoseBound = 3.1;
    const char* longStops = std::getenv("ZAV_TEST_LONG_STOPS");
    const struct {
        const char* name;
        double seconds;
        bool run;
    } cases[] = {{"stopped 5 s", 5.0, true},
                 {"stopped 30 s", 30.0, longStops != nullptr && std::string(longStops) == "1"}};
    const std::string guide = GuideReader(
        "block_reader.py", "Prints the targets and markers of the zav-client's System V");
    ASSERT_FALSE(guide.empty()) << "no block reader in the guide";
    const std::string runGuide = std::string("timeout 30 ") + ZAV_PYTHON_PROGRAM + " " + guide +
                                 " " + std::to_string(BlockKey()) + " " +
                                 std::to_string(SemaphoreKey()) + " 2>&1";
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;
    ProjectReader reader;
    for (const auto& c : cases) {
        if (!c.run) {
            std::printf("%s: skipped (set ZAV_TEST_LONG_STOPS=1 to run it)\n", c.name);
            continue;
        }
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zavtest::PollUntil([&reader] { return reader.SeesAPose(); }, 20.0))
            << client.Output();
        client.Signal(SIGSTOP);
        const auto stopped = std::chrono::steady_clock::now();
        double lastPose = -1.0;
        double lastConnected = -1.0;
        std::string guideDuringStop;
        while (SecondsSince(stopped) < c.seconds) {
            const double now = SecondsSince(stopped);
            if (reader.SeesAPose()) lastPose = now;
            if (reader.SeesConnected()) lastConnected = now;
            if (guideDuringStop.empty() && now > kPoseBound + 0.2) {
                guideDuringStop = zavtest::CommandOutput(runGuide);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        SharedTargetRecord target{};
        const bool taken = OpenTrackerSharedMemory() && ReadNextSharedTarget(&target);
        client.Signal(SIGCONT);
        const auto resumed = std::chrono::steady_clock::now();
        EXPECT_FALSE(taken) << "took a pose " << c.seconds << " s old";
        EXPECT_LT(lastPose, kPoseBound)
            << "a pose taken as current " << lastPose << " s into the stop";
        EXPECT_LT(lastConnected, kPoseBound) << "connected " << lastConnected << " s into the stop";
        EXPECT_NE(guideDuringStop.find("not connected"), std::string::npos) << guideDuringStop;
        EXPECT_EQ(guideDuringStop.find("target"), std::string::npos) << guideDuringStop;

        ASSERT_TRUE(zavtest::PollUntil([&reader] { return reader.SeesAPose(); }, 20.0))
            << client.Output();
        std::printf("%s: a current pose %.3f s after SIGCONT\n", c.name, SecondsSince(resumed));
        const std::string back = zavtest::CommandOutput(runGuide);
        EXPECT_EQ(back.rfind("connected\ntarget ", 0), 0u) << back;
    }
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A reader that takes the readers' lock again and again (holding it 20 ms
// each time) while the client quits is never ended by the client: its
// unlock works, and it learns of the end from its next open. A start
// without a unit quits at once; repeated, so that the quit meets the
// reader inside its hold.
TEST_F(ZavClientZavServerTest, ReaderHoldingTheLockLivesThroughTheQuit) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        RemoveBlock();
        std::fflush(nullptr);
        const pid_t reader = fork();
        if (reader == 0) {
            alarm(120);
            setenv("ZAV_CLIENT_BLOCK_KEY", std::to_string(BlockKey()).c_str(), 1);
            setenv("ZAV_CLIENT_SEM_KEY", std::to_string(SemaphoreKey()).c_str(), 1);
            // The reader begins once the client has made its block.
            while (!BlockExists()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int holds = 0;
            while (OpenTrackerSharedMemory()) {
                if (!LockTrackerSharedMemory()) continue;
                ++holds;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                UnlockTrackerSharedMemory();
            }
            _exit(holds > 0 ? 0 : 2);
        }
        ClientProcess client(m_home, m_suffix);
        EXPECT_EQ(client.Wait(90.0), 0) << client.Output();
        int status = 0;
        ASSERT_EQ(waitpid(reader, &status, 0), reader);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "reader status " << status << "\n"
            << client.Output();
        EXPECT_FALSE(BlockExists());
        EXPECT_FALSE(SemaphoreExists());
    }
}

TEST_F(ZavClientZavServerTest, NoSdkOutputFillsNoSlot) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix, {"-n"});
    BlockReader block;
    ASSERT_TRUE(
        zavtest::PollUntil([&] { return block.Attach() && block.Word(kConnectedWord) == 1; }, 45.0))
        << client.Output();
    // Long enough for many frames at 60 Hz once the unit is started.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(block.ValidSlots(), 0);
    block.Detach();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

TEST_F(ZavClientZavServerTest, KilledServerGivesCommunicationErrorAndQuitsWithSaving) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output();
    block.Detach();

    server.Kill();
    // The dead server's channel goes too, so that the client's reconnection
    // fails at once instead of waiting out every handshake on stale segments.
    RemoveChannel();
    ASSERT_EQ(client.Wait(90.0), 0) << client.Output() << Boxes();
    EXPECT_NE(Boxes().find("Communication error|Connection to ZAV Interface service is lost"),
              std::string::npos)
        << Boxes();
    EXPECT_NE(Settings().find("WindowPos"), std::string::npos) << Settings();
}

// A server killed as a crash kills it leaves its segments behind. The client
// notices within its silence bound (3 s at 60 Hz; the test allows slack for
// a busy machine): the block's connected word drops to 0, no slot stays
// valid, and the client says that it lost the unit and reconnects. A SIGINT
// during that reconnection ends the client within a second (the test's
// deadline is looser), through the quit path that saves the settings.
TEST_F(ZavClientZavServerTest, KilledServerWithSegmentsLeftIsNoticedAndInterruptEndsTheReconnect) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
    ASSERT_EQ(block.Word(kConnectedWord), 1);

    server.Kill();
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(zavtest::PollUntil([&] { return block.Word(kConnectedWord) == 0; }, 60.0))
        << client.Output();
    const double noticed = SecondsSince(killed);
    EXPECT_LT(noticed, 15.0);
    EXPECT_EQ(block.ValidSlots(), 0) << block.Describe();
    EXPECT_TRUE(zavtest::PollUntil(
        [&] {
            return client.Output().find("The connection to \"ZAV\" was lost") != std::string::npos;
        },
        20.0))
        << client.Output();
    // The progress window that says so, while the client reconnects.
    EXPECT_TRUE(shelltest::WaitForWindowByTitle("Connecting...", 20.0));
    shelltest::SaveWindowByTitle("Connecting...",
                                 zavtest::ScreenshotFolder() + "/zav-client-lost-server.png");
    block.Detach();

    const auto interrupted = std::chrono::steady_clock::now();
    client.Interrupt();
    ASSERT_EQ(client.Wait(10.0), 0) << client.Output() << Boxes();
    EXPECT_LT(SecondsSince(interrupted), 10.0);
    // The interrupt's quit path: no box, the settings saved.
    EXPECT_EQ(Boxes(), "");
    EXPECT_NE(Settings().find("WindowPos"), std::string::npos) << Settings();
}

// A server killed and not started again leaves its channel behind, held by
// nobody. The client notices the loss, tries that channel in its reconnect
// only as long as a server started again would need to take it over, says
// that the connection is lost and ends, within the bound that the client
// guide gives for the whole reconnect (30 s). A client started while such a
// channel is still there says that it cannot reach the unit as soon.
TEST_F(ZavClientZavServerTest, KilledServersLeftoverChannelIsGivenUpWithinTheGuidesBound) {
    constexpr double kGuideBound = 30.0;
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    {
        ClientProcess client(m_home, m_suffix);
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server->Output();
        block.Detach();
        server->Kill();
        const auto killed = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Wait(kGuideBound + 30.0), 0) << client.Output() << Boxes();
        const double ended = SecondsSince(killed);
        std::printf("killed server's channel: the client ended %.1f s after the kill\n", ended);
        EXPECT_LT(ended, kGuideBound) << client.Output();
        EXPECT_NE(Boxes().find("Communication error|Connection to ZAV Interface service is lost"),
                  std::string::npos)
            << Boxes();
    }
    zavtest::WriteFile(m_home.home() + "/boxes.txt", "");
    ClientProcess client(m_home, m_suffix);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Wait(kGuideBound + 30.0), 0) << client.Output() << Boxes();
    const double ended = SecondsSince(started);
    std::printf("a client started on the killed server's channel ended after %.1f s\n", ended);
    EXPECT_LT(ended, 20.0) << client.Output();
    EXPECT_NE(Boxes().find("Connection error|Cannot reach tracking unit"), std::string::npos)
        << Boxes();
}

// SIGTERM and SIGHUP (its terminal closed) end a tracking client through its
// quit path as SIGINT does: exit code 0, the settings saved, the block, its
// semaphore and the lock file removed, no box.
TEST_F(ZavClientZavServerTest, TerminationSignalsTakeTheQuitPath) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::filesystem::remove(SettingsPath());
        WriteSettings(kSettings);
        ClientProcess client(m_home, m_suffix);
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
        block.Detach();
        client.Signal(signal);
        EXPECT_EQ(client.Wait(30.0), 0) << client.Output();
        EXPECT_NE(Settings().find("WindowState = "), std::string::npos) << Settings();
        EXPECT_FALSE(BlockExists());
        EXPECT_FALSE(SemaphoreExists());
        EXPECT_FALSE(std::filesystem::exists(zavclient::InstanceLockPath(BlockKey())));
        EXPECT_EQ(Boxes(), "");
    }
}

// A Ctrl-C quit of a tracking client, right after its server was stopped
// (before the client noticed) or with the server alive: the quit path lets
// the unit go itself, so the client neither says that it lost the unit nor
// connects again, and it ends within seconds with its settings saved. A
// killed server is noticed at once (its side of the channel is gone), so
// that loss is real and reported before the interrupt: the interrupt then
// ends the reconnect under way, and adds no loss of its own.
TEST_F(ZavClientZavServerTest, InterruptQuitNeverReconnects) {
    const struct {
        const char* name;
        std::function<void(zavtest::ZavServerProcess&)> event;
        bool lossReportedFirst;
    } cases[] = {
        {"server alive", [](zavtest::ZavServerProcess&) {}, false},
        {"server killed", [](zavtest::ZavServerProcess& server) { server.Kill(); }, true},
        {"server stopped", [](zavtest::ZavServerProcess& server) { server.Signal(SIGSTOP); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveBlock();
        std::filesystem::remove(m_home.home() + "/client.out");
        zavtest::ZavServerProcess server(m_home, m_suffix);
        ClientProcess client(m_home, m_suffix);
        BlockReader block;
        ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
        block.Detach();
        c.event(server);
        if (c.lossReportedFirst) {
            ASSERT_TRUE(zavtest::PollUntil(
                [&] { return client.Output().find("Reconnecting") != std::string::npos; }, 10.0))
                << client.Output();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const std::size_t before = client.Output().size();
        const auto interrupted = std::chrono::steady_clock::now();
        client.Interrupt();
        EXPECT_EQ(client.Wait(30.0), 0) << client.Output() << Boxes();
        const double seconds = SecondsSince(interrupted);
        std::printf("%s: the client ended %.2f s after SIGINT\n", c.name, seconds);
        // Seconds, not the 40 s and more of a connect: a poll the main thread
        // sent just before the kill may still wait out its reply time-out.
        EXPECT_LT(seconds, 15.0);
        const std::string output = client.Output().substr(before);
        EXPECT_EQ(output.find("was lost"), std::string::npos) << output;
        EXPECT_EQ(output.find("Reconnecting"), std::string::npos) << output;
        EXPECT_EQ(Boxes(), "");
        EXPECT_NE(Settings().find("WindowPos"), std::string::npos) << Settings();
        server.Signal(SIGCONT);
        server.Kill();
        RemoveChannel();
        m_names.emplace();
        m_suffix = m_names->suffix();
    }
}

// A restarted server stamps its frames from 0 again; the block's stamps go
// on from where they were.
TEST_F(ZavClientZavServerTest, RestartedServerNeverTurnsTheStampsBack) {
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server->Output() << Boxes();
    const int slot = block.FindTarget("model1");
    ASSERT_GE(slot, 0);
    double before = 0.0;
    // A few seconds of the first server's clock, so that its restart would
    // turn the stamps far back.
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            const auto target = block.Target(slot);
            if (target) before = std::max(before, target->timestamp);
            return before > 3.0;
        },
        30.0));

    server.reset();  // killed: its segments stay
    ASSERT_TRUE(zavtest::PollUntil([&] { return block.Word(kConnectedWord) == 0; }, 60.0))
        << client.Output();
    server.emplace(m_home, m_suffix);
    ASSERT_TRUE(zavtest::PollUntil(
        [&] { return block.Word(kConnectedWord) == 1 && block.FindTarget("model1") >= 0; }, 120.0))
        << client.Output() << server->Output() << Boxes();
    for (int look = 0; look < 20; ++look) {
        const auto target = block.Target(slot);
        if (target) {
            EXPECT_GE(target->timestamp, before) << look;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    block.Detach();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A server killed with kill -9 and started again only a few seconds later
// (a user who restarts it by hand, a server slow to start on a busy
// machine): its channel, left behind, is held by nobody meanwhile, and the
// client's reconnect goes on until the new server takes it over; the client
// does not give up and end.
TEST_F(ZavClientZavServerTest, ServerStartedAgainSecondsAfterAKillIsReconnected) {
    constexpr double kRestartAfter = 3.0;
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server->Output() << Boxes();

    server.reset();  // kill -9: its segments stay
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(zavtest::PollUntil([&] { return block.Word(kConnectedWord) == 0; }, 60.0))
        << client.Output();
    while (SecondsSince(killed) < kRestartAfter)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.emplace(m_home, m_suffix);
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            return client.Ended() ||
                   (block.Word(kConnectedWord) == 1 && block.FindTarget("model1") >= 0);
        },
        120.0))
        << client.Output() << server->Output() << Boxes();
    EXPECT_FALSE(client.Ended()) << client.Output() << Boxes();
    EXPECT_EQ(Boxes().find("Communication error"), std::string::npos) << Boxes();
    block.Detach();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A server killed with kill -9 and started again a second later, several
// times over, with the shipped settings. However the client learns of the
// loss (its silence bound, the failed status poll, the idle tick's status
// check or its reconnection), the block never shows a pose of the killed
// server as valid beyond the longest silence bound (5 s): the valid poses
// after that are the restarted server's. A pose of the killed server is a
// valid slot that still holds the stamp it had just after the kill and has
// not been seen invalid or with another stamp since: a slot seen so was
// written again (the first frame after a restart may carry the last stamp
// on unchanged).
TEST_F(ZavClientZavServerTest, QuicklyRestartedServerNeverLeavesTheKilledServersPosesValid) {
    constexpr int kRounds = 3;
    constexpr double kRestartAfter = 1.0;
    constexpr double kLongestSilence = 5.0;
    // Long enough for the last frame read before the kill to reach the block.
    constexpr double kSettle = 0.25;
    constexpr double kWatch = kLongestSilence + 3.0;
    std::optional<zavtest::ZavServerProcess> server(std::in_place, m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server->Output() << Boxes();
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(zavtest::PollUntil(
            [&] { return block.Word(kConnectedWord) == 1 && block.FindTarget("model1") >= 0; },
            120.0))
            << round << client.Output() << server->Output() << Boxes();

        server.reset();  // kill -9: its segments stay
        const auto killed = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSettle));
        std::vector<double> stampAtKill(100, -1.0);
        for (int id = 0; id < 100; ++id) {
            const auto target = block.Target(id);
            if (target) stampAtKill[id] = target->timestamp;
        }
        std::vector<bool> rewritten(100, false);
        double lastKilledPose = 0.0;
        double disconnected = -1.0;
        double restartedPose = -1.0;
        while (SecondsSince(killed) < kWatch) {
            const double now = SecondsSince(killed);
            if (!server && now >= kRestartAfter) server.emplace(m_home, m_suffix);
            if (disconnected < 0.0 && block.Word(kConnectedWord) == 0) disconnected = now;
            for (int id = 0; id < 100; ++id) {
                const auto target = block.Target(id);
                if (!target || target->timestamp != stampAtKill[id]) rewritten[id] = true;
                if (!target) continue;
                if (!rewritten[id])
                    lastKilledPose = now;
                else if (restartedPose < 0.0)
                    restartedPose = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::cout << "round " << round << ": killed server's poses valid until " << lastKilledPose
                  << " s, connected 0 at " << disconnected << " s, restarted server's pose at "
                  << restartedPose << " s" << std::endl;
        EXPECT_LT(lastKilledPose, kLongestSilence)
            << round << " " << block.Describe() << client.Output();
    }
    block.Detach();
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A SIGINT while the first-start agreement waits ends the client at once,
// as a decline does: nothing is written.
TEST_F(ZavClientZavServerTest, InterruptDuringTheAgreementEndsWithoutSettings) {
    std::filesystem::remove(SettingsPath());
    ClientProcess client(m_home, m_suffix);
    const std::string title = zavclient::AgreementWindowTexts().title;
    ASSERT_TRUE(shelltest::WaitForWindowByTitle(title, 90.0)) << client.Output();
    client.Interrupt();
    EXPECT_EQ(client.Wait(10.0), 0) << client.Output();
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(ZavClientZavServerTest, FirstStartDeclinedEndsWithoutSettings) {
    std::filesystem::remove(SettingsPath());
    ClientProcess client(m_home, m_suffix);
    // The agreement window comes first; closing it declines.
    const std::string title = zavclient::AgreementWindowTexts().title;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(shelltest::WaitForWindowByTitle(title, 90.0, &width, &height)) << client.Output();
    EXPECT_EQ(std::make_pair(480, 460), std::make_pair(width, height));
    // The picture is only looked at: give the client a moment to draw it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shelltest::SaveWindowByTitle(title,
                                 zavtest::ScreenshotFolder() + "/agreement-window-client.png");
    ASSERT_TRUE(shelltest::RequestCloseByTitle(title)) << client.Output();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    EXPECT_EQ(Boxes(), "");
    // Nothing of the client is left on the computer.
    EXPECT_FALSE(BlockExists());
    EXPECT_FALSE(SemaphoreExists());
    EXPECT_FALSE(std::filesystem::exists(zavclient::InstanceLockPath(BlockKey())));
}

// A newer version on the (local) update server raises the question once
// the client runs; the box log answers it with "Remind me".
TEST_F(ZavClientZavServerTest, NewerVersionRaisesTheUpdateQuestion) {
    zavtest::LocalHttpServer updates;
    updates.Script({{0, zavtest::LocalHttpServer::Ok(
                            "[Settings]\nCompanyName = Norvek\nApplicationName = ZAV Client\n"
                            "ApplicationVersion = 7.0.0.0\n[Linux32]\n"
                            "UpdateLocation = http://www.norvek.com/download\n")}});
    zavtest::ScopedEnv url("ZAV_CLIENT_UPDATE_URL", "http://127.0.0.1/zavsw/zavclient.cfg");
    zavtest::ScopedEnv port("ZAV_CLIENT_UPDATE_PORT", std::to_string(updates.port()));
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    EXPECT_TRUE(zavtest::PollUntil(
        [&] { return Boxes().find("Update available|A new version") != std::string::npos; }, 90.0))
        << client.Output() << Boxes();
    ASSERT_EQ(1u, updates.RawRequests().size());
    EXPECT_EQ(0u, updates.RawRequests()[0].find("GET /zavsw/zavclient.cfg HTTP/1.1\r\n"));
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
}

// A program that is no client and holds the instance lock file: the start
// says which process holds which file (box and standard error), touches
// nothing and ends with 1, after giving a client that would be starting
// time to make its block.
TEST_F(ZavClientZavServerTest, LockHeldByAnotherProgramIsNamedAndEndsWithAnError) {
    const std::string lock = zavclient::InstanceLockPath(BlockKey());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const char answer = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'h' : 'e';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    const bool held = read(ready[0], &answer, 1) == 1 && answer == 'h';
    close(ready[0]);
    if (held) {
        ClientProcess client(m_home, m_suffix);
        EXPECT_EQ(client.Wait(60.0), 1) << client.Output();
        const std::string pid = "process " + std::to_string(holder);
        const std::string output = client.Output();
        EXPECT_NE(output.find(lock), std::string::npos) << output;
        EXPECT_NE(output.find(pid), std::string::npos) << output;
        const std::string boxes = Boxes();
        EXPECT_EQ(boxes.rfind("Error|", 0), 0u) << boxes;
        EXPECT_NE(boxes.find(lock), std::string::npos) << boxes;
        EXPECT_NE(boxes.find(pid), std::string::npos) << boxes;
        EXPECT_EQ(Settings(), kSettings);
        EXPECT_FALSE(BlockExists());
    }
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::filesystem::remove(lock);
    ASSERT_TRUE(held);
}

TEST_F(ZavClientZavServerTest, UnusableOutputBlockEndsTheStartWithAMessage) {
    // A segment of the block's key that is too small for the block.
    const int id = shmget(BlockKey(), 100, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    ClientProcess client(m_home, m_suffix);
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
    shmctl(id, IPC_RMID, nullptr);
    EXPECT_EQ(Boxes(), "Error|Cannot obtain shared memory for tracker\n\n");
    EXPECT_EQ(Settings(), kSettings);
}

TEST_F(ZavClientZavServerTest, NoServerShowsConnectionErrorAndSavesNothing) {
    ClientProcess client(m_home, m_suffix);
    ASSERT_EQ(client.Wait(90.0), 0) << client.Output();
    EXPECT_NE(Boxes().find("Connection error|"), std::string::npos) << Boxes();
    const std::string settings = Settings();
    EXPECT_NE(settings.find("SetupComplete = 1"), std::string::npos) << settings;
    // Only the start-up's own save of SetupComplete reached the file.
    EXPECT_EQ(settings.find("WindowState"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("VRPN"), std::string::npos) << settings;
    EXPECT_FALSE(BlockExists());
}

// ---- VRPN from the running client

// One position report of the tracker as the outside client printed it.
struct VRPNReport {
    int sensor = -1;
    double position[3] = {};
    double quaternion[4] = {};  // x, y, z, w
};

// The outside VRPN client (tests/outputs/vrpn_outside_client.py, written from
// the wire protocol alone) following a device name, in a process of its own:
// it prints the reports it read, stays connected until Leave.
class OutsideVRPNClient {
public:
    OutsideVRPNClient(const std::string& device, const std::string& source) {
        // Close-on-exec: a client started later must not hold this one's
        // stdin open past Leave.
        int toChild[2];
        int fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
            execl(ZAV_PYTHON_PROGRAM, ZAV_PYTHON_PROGRAM, ZAV_VRPN_OUTSIDE_CLIENT, "follow",
                  device.c_str(), source.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_stdin = toChild[1];
        m_stdout = fromChild[0];
        fcntl(m_stdout, F_SETFL, O_NONBLOCK);
    }
    ~OutsideVRPNClient() {
        Leave();
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0) close(m_stdout);
    }
    OutsideVRPNClient(const OutsideVRPNClient&) = delete;
    OutsideVRPNClient& operator=(const OutsideVRPNClient&) = delete;

    // Reads the client's lines until "ready"; false when it did not come
    // within `seconds`.
    bool WaitReady(double seconds = 60.0) {
        return zavtest::PollUntil(
            [this] {
                ReadLines();
                return m_ready;
            },
            seconds);
    }
    // Closes the client's stdin: it disconnects and ends. Its exit code, or
    // -1 when it did not end in time.
    int Leave() {
        if (m_stdin >= 0) close(m_stdin);
        m_stdin = -1;
        if (m_pid <= 0) return -1;
        int status = 0;
        if (!zavtest::PollUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 20.0))
            return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::vector<VRPNReport>& Reports() const { return m_reports; }
    bool Ponged() const { return m_ponged; }
    const std::string& Text() const { return m_text; }

private:
    void ReadLines() {
        char buffer[4096];
        ssize_t count = 0;
        while ((count = read(m_stdout, buffer, sizeof buffer)) > 0) m_pending.append(buffer, count);
        std::size_t end = 0;
        while ((end = m_pending.find('\n')) != std::string::npos) {
            const std::string line = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            m_text += line + "\n";
            VRPNReport report;
            double* v = report.position;
            double* q = report.quaternion;
            if (std::sscanf(line.c_str(), "report %d %lf %lf %lf %lf %lf %lf %lf", &report.sensor,
                            &v[0], &v[1], &v[2], &q[0], &q[1], &q[2], &q[3]) == 8)
                m_reports.push_back(report);
            m_ponged |= line == "pong";
            m_ready |= line == "ready";
        }
    }

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_pending;
    std::string m_text;
    std::vector<VRPNReport> m_reports;
    bool m_ponged = false;
    bool m_ready = false;
};

// The rotation of a unit quaternion (x, y, z, w) as a matrix, row r, column c.
double QuaternionElement(const double* q, int r, int c) {
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    return m[r][c];
}

// A target's pose as a reader printed it: its id, its position in metres
// and, when the reader prints one, its rotation (row by row).
using Rotation = std::array<double, 9>;
struct ReadPose {
    int id = -1;
    double position[3] = {};
    std::optional<Rotation> rotation;
    std::string line;
};

// The poses in a reader's output: the lines that `parse` takes.
std::vector<ReadPose> ReadPoses(const std::string& text,
                                const std::function<bool(const std::string&, ReadPose&)>& parse) {
    std::vector<ReadPose> poses;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        ReadPose pose;
        pose.line = line;
        if (parse(line, pose)) poses.push_back(pose);
    }
    return poses;
}

Rotation RotationOfQuaternion(const double* q) {
    Rotation rotation{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation[3 * r + c] = QuaternionElement(q, r, c);
    return rotation;
}

// The rotation Rx(rx) * Ry(ry) * Rz(rz) of angles in degrees, as the DTrack
// line and the track log give them.
Rotation RotationOfAngles(const double* degrees) {
    const double a = degrees[0] * M_PI / 180.0;
    const double b = degrees[1] * M_PI / 180.0;
    const double c = degrees[2] * M_PI / 180.0;
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const double rz[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
    Rotation xy{};
    Rotation xyz{};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) xy[3 * r + k] += rx[3 * r + j] * ry[3 * j + k];
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) xyz[3 * r + k] += xy[3 * r + j] * rz[3 * j + k];
    return xyz;
}

// Every pose read is a target of the scene at its true position (within
// `tolerance` metres: the reader's rounding and the tracking's accuracy) and
// rotation; every target of the scene is read.
void ExpectTruePoses(const std::vector<ReadPose>& poses, const std::string& text,
                     double tolerance) {
    const std::vector<stillscene::StillTarget> scene = stillscene::Scene();
    std::vector<int> seen(scene.size(), 0);
    for (const ReadPose& pose : poses) {
        const auto target = std::find_if(scene.begin(), scene.end(),
                                         [&](const auto& t) { return t.id == pose.id; });
        ASSERT_NE(target, scene.end()) << pose.line;
        ++seen[target - scene.begin()];
        const TMatrix<float> truth = stillscene::TruePose(*target);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(pose.position[r], truth(r, 3), tolerance) << pose.line;
            for (int c = 0; c < 3 && pose.rotation; ++c)
                EXPECT_NEAR((*pose.rotation)[3 * r + c], truth(r, c), 0.009)
                    << pose.line << " " << r << c;
        }
    }
    for (std::size_t i = 0; i < scene.size(); ++i)
        EXPECT_GT(seen[i], 0) << "target " << scene[i].id << " never read\n" << text;
}

// Every report names a target of the scene and carries its true pose: the
// position in metres and the orientation, within the tracking accuracy the
// output block is held to; every target of the scene is reported.
void ExpectScenePoses(const OutsideVRPNClient& client) {
    const std::vector<stillscene::StillTarget> scene = stillscene::Scene();
    std::vector<int> seen(scene.size(), 0);
    ASSERT_FALSE(client.Reports().empty()) << client.Text();
    for (const VRPNReport& report : client.Reports()) {
        const auto target = std::find_if(scene.begin(), scene.end(),
                                         [&](const auto& t) { return t.id == report.sensor; });
        ASSERT_NE(target, scene.end()) << "sensor " << report.sensor;
        ++seen[target - scene.begin()];
        const double norm = std::sqrt(report.quaternion[0] * report.quaternion[0] +
                                      report.quaternion[1] * report.quaternion[1] +
                                      report.quaternion[2] * report.quaternion[2] +
                                      report.quaternion[3] * report.quaternion[3]);
        EXPECT_NEAR(norm, 1.0, 1e-5);
        const TMatrix<float> truth = stillscene::TruePose(*target);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(report.position[r], truth(r, 3), 0.0005) << report.sensor << " " << r;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(QuaternionElement(report.quaternion, r, c), truth(r, c), 0.009)
                    << report.sensor << " " << r << c;
        }
    }
    for (std::size_t i = 0; i < scene.size(); ++i)
        EXPECT_GT(seen[i], 0) << "no report of sensor " << scene[i].id << "\n" << client.Text();
    EXPECT_TRUE(client.Ponged());
}

// Where the client's main window has the controls the tests click, at the
// size the fixture's settings give it.
struct ClientControls {
    zavtest::WindowPoint interfacingTab;
    zavtest::WindowPoint logStart;  // the Logging box's "Start"
};

const ClientControls& Controls() {
    static const ClientControls controls = zavtest::ReadBuiltMainWindow([](ClientUI& ui) {
        return ClientControls{zavtest::TabCentre(ui, ui.interfacingPage),
                              zavtest::Centre(*ui.logStartButton)};
    });
    return controls;
}

// The Interfacing page's "Connections:" list as the screen shows it: the
// names counted as bands of rows holding dark (text) pixels inside the
// list's white field, and the pixels of the first name's rows, so that two
// readings tell whether the same name is on top.
struct ConnectionList {
    int lines = -1;  // -1: the window cannot be read or the field is not shown
    std::vector<unsigned char> firstLine;
};

ConnectionList ShownConnections() {
    // The list's field in window coordinates (the page's layout at the
    // window's built size), inside its border.
    constexpr int kLeft = 185 + 3, kTop = 150 + 3, kRight = 185 + 299 - 3, kBottom = 150 + 64 - 3;
    ConnectionList list;
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    if (!shelltest::ReadWindowByTitle("ZAV", rgb, width, height) || width < kRight ||
        height < kBottom)
        return list;
    int bands = 0;
    int light = 0;
    bool inText = false;
    for (int y = kTop; y < kBottom; ++y) {
        bool dark = false;
        for (int x = kLeft; x < kRight; ++x) {
            const unsigned char* p = &rgb[3u * (y * width + x)];
            if (p[0] < 110 && p[1] < 110 && p[2] < 110) dark = true;
            if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++light;
        }
        if (dark && !inText) ++bands;
        if (dark && bands == 1)
            list.firstLine.insert(list.firstLine.end(), &rgb[3u * (y * width + kLeft)],
                                  &rgb[3u * (y * width + kRight)]);
        inText = dark;
    }
    // The field is white: most of it stays so behind a few names.
    if (light < (kRight - kLeft) * (kBottom - kTop) / 2) return list;
    list.lines = bands;
    return list;
}

// The client's VRPN output, started from the settings on a port of the
// test's own, read by the outside client both ways in.
TEST_F(ZavClientZavServerTest, VRPNClientsFollowTheSimulatedTargetsAndAreListed) {
    // The window at its built size, so that the page's fields are where the
    // layout puts them; VRPN on, on the loopback interface.
    WriteSettings(
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\nVRPN = 1\n"
        "VRPNInterface = 127.0.0.1\n");
    const int port = zavtest::FreeLocalPort();
    ASSERT_NE(port, 0);
    setenv("ZAV_CLIENT_VRPN_PORT", std::to_string(port).c_str(), 1);
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    unsetenv("ZAV_CLIENT_VRPN_PORT");
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << client.Output() << server.Output() << Boxes();
    ASSERT_TRUE(zavtest::PollUntil([&] { return block.FindTarget("model2") >= 0; }, 10.0));
    block.Detach();

    // Both ways in, each from a source address of its own: the name the
    // server lists is the client machine's address.
    OutsideVRPNClient byRequest("zavtrack0@127.0.0.1:" + std::to_string(port), "127.0.0.1");
    ASSERT_TRUE(byRequest.WaitReady()) << byRequest.Text() << client.Output();
    OutsideVRPNClient direct("zavtrack0@tcp://127.0.0.1:" + std::to_string(port), "127.0.0.2");
    ASSERT_TRUE(direct.WaitReady()) << direct.Text() << client.Output();
    {
        SCOPED_TRACE("UDP request");
        ExpectScenePoses(byRequest);
    }
    {
        SCOPED_TRACE("direct TCP");
        ExpectScenePoses(direct);
    }

    // The Interfacing page lists both machines in the order they joined,
    // then only the one that stays (the same name on top as before), then
    // none.
    const ClientControls& controls = Controls();
    ConnectionList shown;
    auto listShows = [&](int lines) {
        return zavtest::PollUntil(
            [&] {
                shelltest::ClickByTitle("ZAV", controls.interfacingTab.x,
                                        controls.interfacingTab.y);
                shown = ShownConnections();
                if (shown.lines == lines) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                return false;
            },
            30.0);
    };
    EXPECT_TRUE(listShows(2)) << shown.lines;
    const std::vector<unsigned char> firstName = shown.firstLine;
    EXPECT_TRUE(shelltest::SaveWindowByTitle(
        "ZAV", zavtest::ScreenshotFolder() + "/zav-client-vrpn-two-clients.png"));
    EXPECT_EQ(direct.Leave(), 0) << direct.Text();
    EXPECT_TRUE(listShows(1)) << shown.lines;
    EXPECT_FALSE(firstName.empty());
    EXPECT_TRUE(shown.firstLine == firstName) << "the name that stayed is not the first one";
    EXPECT_TRUE(shelltest::SaveWindowByTitle(
        "ZAV", zavtest::ScreenshotFolder() + "/zav-client-vrpn-one-client.png"));
    EXPECT_EQ(byRequest.Leave(), 0) << byRequest.Text();
    EXPECT_TRUE(listShows(0)) << shown.lines;

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    EXPECT_NE(Settings().find("VRPN = 1"), std::string::npos) << Settings();
    EXPECT_EQ(Boxes(), "");
}

// The client's DTrack output, started from the settings towards a loopback
// port, read by the reader written from the format alone: consecutive frame
// numbers and every target of the scene at its true pose.
TEST_F(ZavClientZavServerTest, DTrackFromTheRunningClientCarriesTheSimulatedTargets) {
    const int port = zavtest::FreeLocalPort();
    ASSERT_NE(port, 0);
    WriteSettings(
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\nDTrack = 1\n"
        "DTrackAddress0 = 127.0.0.1\nDTrackPort0 = " +
        std::to_string(port) + "\n");
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;

    // Frames with both targets in view: the reader starts once they are.
    constexpr int kDatagrams = 30;
    int status = -1;
    const std::string text = zavtest::CommandOutput(
        std::string(ZAV_PYTHON_PROGRAM) + " " + ZAV_DTRACK_READER + " read " +
            std::to_string(port) + " " + std::to_string(kDatagrams),
        &status);
    ASSERT_EQ(status, 0) << text;

    const std::vector<stillscene::StillTarget> scene = stillscene::Scene();
    std::vector<int> seen(scene.size(), 0);
    int datagrams = 0;
    long long previous = -1;
    std::istringstream lines(text);
    std::string keyword;
    while (lines >> keyword) {
        if (keyword == "fr") {
            long long number = -1;
            lines >> number;
            if (previous >= 0) {
                EXPECT_EQ(number, previous + 1) << text;
            }
            previous = number;
            ++datagrams;
        } else if (keyword == "6d") {
            int id = -1;
            double values[15] = {};
            lines >> id;
            for (double& v : values) lines >> v;
            const auto target =
                std::find_if(scene.begin(), scene.end(), [&](const auto& t) { return t.id == id; });
            ASSERT_NE(target, scene.end()) << "target " << id;
            ++seen[target - scene.begin()];
            const TMatrix<float> truth = stillscene::TruePose(*target);
            for (int r = 0; r < 3; ++r) {
                EXPECT_NEAR(values[r] / 1000.0, truth(r, 3), 0.0005) << id << " " << r;
                // Column by column after the position and the three angles.
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(values[6 + 3 * c + r], truth(r, c), 0.009) << id << " " << r << c;
            }
        } else {
            std::getline(lines, keyword);
        }
    }
    EXPECT_EQ(datagrams, kDatagrams) << text;
    for (std::size_t i = 0; i < scene.size(); ++i)
        EXPECT_GT(seen[i], 0) << "target " << scene[i].id << " never sent\n" << text;

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    EXPECT_NE(Settings().find("DTrack = 1"), std::string::npos) << Settings();
    EXPECT_EQ(Boxes(), "");
}

// Whether a datagram sent to a multicast group, as the client's output
// sends it (time to live 1, looped back), reaches a socket of this machine
// that joined the group: not on a machine with no route for the groups.
bool MulticastReachesThisMachine(const std::string& group, int port) {
    const int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, group.c_str(), &address.sin_addr);
    ip_mreq membership{};
    membership.imr_multiaddr = address.sin_addr;
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    const unsigned char ttl = 1;
    const int reuse = 1;
    char byte = 0;
    timeval wait{2, 0};
    const bool reached =
        setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) == 0 &&
        bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
        setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0 &&
        setsockopt(sender, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
        sendto(sender, "?", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address) == 1 &&
        recv(receiver, &byte, 1, 0) == 1;
    close(receiver);
    close(sender);
    return reached;
}

// The DTrack reader printed in the outputs guide, run as the guide shows it
// on the client's output sent to a loopback port and to a multicast group:
// every target of the scene at its true position, in millimetres.
TEST_F(ZavClientZavServerTest, GuideDTrackReaderReadsTheClientsPortAndGroup) {
    const int port = zavtest::FreeLocalPort();
    const int groupPort = zavtest::FreeLocalPort();
    ASSERT_NE(port, 0);
    ASSERT_NE(groupPort, 0);
    // A group of the locally administered range, of this run's own.
    const std::string group =
        "239.255." + std::to_string(getpid() % 250 + 1) + "." + std::to_string(port % 250 + 1);
    WriteSettings(
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\nDTrack = 1\n"
        "DTrackAddress0 = 127.0.0.1\nDTrackPort0 = " +
        std::to_string(port) + "\nDTrackMulticastAddress = " + group +
        "\nDTrackMulticastPort = " + std::to_string(groupPort) + "\n");
    const std::string reader =
        GuideReader("dtrack_reader.py", "Prints the targets of the zav-client's DTrack-format UDP");
    ASSERT_FALSE(reader.empty()) << "no DTrack reader in the guide";
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;

    // The reader's target lines: "  target ID  X Y Z mm  rx RX ry RY rz RZ deg".
    auto expectScene = [](const std::string& text) {
        ExpectTruePoses(
            ReadPoses(text,
                      [](const std::string& line, ReadPose& pose) {
                          double mm[3] = {};
                          double angles[3] = {};
                          if (std::sscanf(line.c_str(),
                                          " target %d %lf %lf %lf mm rx %lf ry %lf rz %lf deg",
                                          &pose.id, &mm[0], &mm[1], &mm[2], &angles[0], &angles[1],
                                          &angles[2]) != 7)
                              return false;
                          for (int r = 0; r < 3; ++r) pose.position[r] = mm[r] / 1000.0;
                          pose.rotation = RotationOfAngles(angles);
                          return true;
                      }),
            text, 0.00055);
    };
    const std::string run = std::string("timeout 30 ") + ZAV_PYTHON_PROGRAM + " " + reader + " ";
    int status = -1;
    {
        SCOPED_TRACE("port");
        const std::string text = zavtest::CommandOutput(run + std::to_string(port), &status);
        EXPECT_EQ(status, 0) << text;
        expectScene(text);
    }
    const bool multicast = MulticastReachesThisMachine(group, groupPort);
    if (multicast) {
        SCOPED_TRACE("group");
        const std::string text =
            zavtest::CommandOutput(run + std::to_string(groupPort) + " " + group, &status);
        EXPECT_EQ(status, 0) << text;
        expectScene(text);
    }

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    if (!multicast)
        GTEST_SKIP() << "the group part: a datagram to the multicast group " << group
                     << " does not come back to this machine (no route for multicast groups; "
                        "bench/with-loopback-group.sh gives a program one over loopback)";
}

// The VRPN reader printed in the outputs guide, run as the guide shows it
// (the client's address and port as its arguments) on the client's tracker
// served on a loopback port of the test's own: its nine reports, every
// target of the scene at its true pose.
TEST_F(ZavClientZavServerTest, GuideVRPNReaderReadsTheClientsTracker) {
    const int port = zavtest::FreeLocalPort();
    ASSERT_NE(port, 0);
    WriteSettings(
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\nVRPN = 1\n"
        "VRPNInterface = 127.0.0.1\n");
    const std::string reader =
        GuideReader("vrpn_reader.py", "Prints the position reports of the VRPN tracker zavtrack0");
    ASSERT_FALSE(reader.empty()) << "no VRPN reader in the guide";
    setenv("ZAV_CLIENT_VRPN_PORT", std::to_string(port).c_str(), 1);
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    unsetenv("ZAV_CLIENT_VRPN_PORT");
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;

    int status = -1;
    const std::string text =
        zavtest::CommandOutput(std::string("timeout 60 ") + ZAV_PYTHON_PROGRAM + " " + reader +
                                   " 127.0.0.1 " + std::to_string(port) + " 2>&1",
                               &status);
    EXPECT_EQ(status, 0) << text;
    // "STAMP sensor ID  position X Y Z m  quaternion QX QY QZ QW"
    const std::vector<ReadPose> poses =
        ReadPoses(text, [](const std::string& line, ReadPose& pose) {
            double stamp = 0;
            double* v = pose.position;
            double q[4] = {};
            if (std::sscanf(line.c_str(),
                            "%lf sensor %d position %lf %lf %lf m quaternion %lf %lf %lf %lf",
                            &stamp, &pose.id, &v[0], &v[1], &v[2], &q[0], &q[1], &q[2], &q[3]) != 9)
                return false;
            pose.rotation = RotationOfQuaternion(q);
            return true;
        });
    EXPECT_EQ(poses.size(), 9u) << text;
    ExpectTruePoses(poses, text, 0.00055);

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
    EXPECT_EQ(Boxes(), "");
}

// The track log reader printed in the outputs guide, run on a log the client
// wrote: the log started with the Logging box's "Start" on the Interfacing
// page (file, markers and frame count from the settings), closed by the
// client after its frames with the box that says where it was saved. Every
// frame holds every target of the scene at its true pose.
TEST_F(ZavClientZavServerTest, GuideTrackLogReaderReadsTheClientsLog) {
    constexpr int kFrames = 30;
    const std::string log = m_home.home() + "/run.csv";
    WriteSettings(std::string(kSettings) + "[Logging]\nTrackLogFile = " + log +
                  "\nTimestampFile = 0\nLoggingDevices = 1\nLogging3DPoints = 1\nFramesLog = " +
                  std::to_string(kFrames) + "\n");
    const std::string reader =
        GuideReader("track_log_reader.py",
                    "Prints each target's path from a track log written with the default");
    ASSERT_FALSE(reader.empty()) << "no track log reader in the guide";
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;

    // The page first, then "Start": the file exists once the log runs.
    const ClientControls& controls = Controls();
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        shelltest::ClickByTitle("ZAV", controls.interfacingTab.x, controls.interfacingTab.y);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        shelltest::ClickByTitle("ZAV", controls.logStart.x, controls.logStart.y);
        started = zavtest::PollUntil([&] { return std::filesystem::exists(log); }, 10.0);
    }
    ASSERT_TRUE(started) << client.Output() << Boxes();
    const std::string saved = "File saved|The file " + log + " was saved succesfully.";
    ASSERT_TRUE(zavtest::PollUntil([&] { return Boxes().find(saved) != std::string::npos; }, 60.0))
        << Boxes() << client.Output();

    int status = -1;
    const std::string text = zavtest::CommandOutput(
        std::string("timeout 30 ") + ZAV_PYTHON_PROGRAM + " " + reader + " " + log + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << text;
    // "FRAME STAMP NAME X Y Z m A1 A2 A3 deg", the name "model<id>".
    std::vector<int> frames;
    const std::vector<ReadPose> poses =
        ReadPoses(text, [&frames](const std::string& line, ReadPose& pose) {
            int frame = -1;
            double stamp = 0;
            double* v = pose.position;
            double angles[3] = {};
            if (std::sscanf(line.c_str(), "%d %lf model%d %lf %lf %lf m %lf %lf %lf deg", &frame,
                            &stamp, &pose.id, &v[0], &v[1], &v[2], &angles[0], &angles[1],
                            &angles[2]) != 9)
                return false;
            frames.push_back(frame);
            pose.rotation = RotationOfAngles(angles);
            return true;
        });
    ASSERT_EQ(poses.size(), 2u * kFrames) << text;
    for (int i = 0; i < 2 * kFrames; ++i) EXPECT_EQ(frames[i], i / 2) << poses[i].line;
    ExpectTruePoses(poses, text, 0.00055);

    client.Interrupt();
    ASSERT_EQ(client.Wait(60.0), 0) << client.Output();
}

// The System V block reader printed in the outputs guide, run as the guide
// shows it (the block's keys as its arguments) through the client's life:
// connected with every target of the scene at its true position while the
// client tracks; not connected once the stopped server is noticed, the
// client still running; and a client that was killed, its block left
// behind, is told to have ended.
TEST_F(ZavClientZavServerTest, GuideBlockReaderFollowsTheClientToItsEnd) {
    const std::string reader = GuideReader(
        "block_reader.py", "Prints the targets and markers of the zav-client's System V");
    ASSERT_FALSE(reader.empty()) << "no block reader in the guide";
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess client(m_home, m_suffix);
    WaitForBothTargets(client, server);
    if (HasFatalFailure()) return;
    const std::string run = std::string("timeout 30 ") + ZAV_PYTHON_PROGRAM + " " + reader + " " +
                            std::to_string(BlockKey()) + " " + std::to_string(SemaphoreKey()) +
                            " 2>&1";

    const std::string tracking = zavtest::CommandOutput(run);
    EXPECT_EQ(tracking.rfind("connected\ntarget ", 0), 0u) << tracking;
    // "target ID NAME  t=STAMP s  x=X y=Y z=Z m"
    ExpectTruePoses(ReadPoses(tracking,
                              [](const std::string& line, ReadPose& pose) {
                                  double stamp = 0;
                                  double* v = pose.position;
                                  return std::sscanf(
                                             line.c_str(),
                                             "target %d model%*d t=%lf s x=%lf y=%lf z=%lf m",
                                             &pose.id, &stamp, &v[0], &v[1], &v[2]) == 5;
                              }),
                    tracking, 0.00055);

    server.Signal(SIGSTOP);
    BlockReader block;
    ASSERT_TRUE(
        zavtest::PollUntil([&] { return block.Attach() && block.Word(kConnectedWord) == 0; }, 60.0))
        << client.Output();
    block.Detach();
    EXPECT_EQ(zavtest::CommandOutput(run), "not connected\nnot connected\nnot connected\n")
        << client.Output();

    client.Signal(SIGKILL);
    ASSERT_EQ(client.Wait(30.0), 128 + SIGKILL);
    ASSERT_TRUE(BlockExists());
    EXPECT_EQ(zavtest::CommandOutput(run), "not connected: the client has ended\n");
    server.Signal(SIGCONT);
}

// The connection with its progress window in this process: Cancel ends the
// attempt with no unit joined and no message, where the same connection
// without Cancel succeeds.
TEST(ConnectUnitZavServerTest, CancelEndsTheAttemptWithoutAUnitOrMessage) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run the tests under xvfb-run";
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    SetZAVInterfaceForTesting(&pool);
    int boxes = 0;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest&) {
        ++boxes;
        return 0;
    });
    ASSERT_TRUE(zavtest::ServerReady(names, server));
    ZAVInterface* tracker = &pool;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, false))
        << server.Output();
    EXPECT_EQ(tracker->GetNumUnits(), 1u);
    tracker->DisconnectAll();

    // Cancel is pressed as soon as the progress window processes events.
    Fl::add_timeout(0.0, [](void*) {
        Fl_Button* cancel = ClientUI::Instance().progressCancelButton;
        if (ClientUI::Instance().progressWindow != nullptr) cancel->do_callback();
    });
    EXPECT_FALSE(ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, false));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(tracker->GetNumUnits(), 0u);
    EXPECT_EQ(boxes, 0);

    SetZAVInterfaceForTesting(nullptr);
    zavclient::SetMessageBoxResponder(nullptr);
}

}  // namespace
