// zav-client end to end: the program in a process of its own under the
// virtual X server, against zav-server on the simulated camera. The client
// gets a temporary HOME with its settings, its own output-block keys and the
// server's segment suffix through the environment; message boxes are written
// to a file instead of being shown. The tests read the results from the
// settings file, the box file and the output block.

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include "TestSupport.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/AgreementText.h"
#include "shell/ClientUI.h"
#include "shell/MessageBox.h"
#include "shell/UnitConnection.h"
#include "support/GuiTestSupport.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"

#include "LocalHttpServer.h"

// Last: Xlib defines macros (Success, None) that other headers use as names.
#include "ScreenshotSupport.h"

namespace {

constexpr std::size_t kBlockSize = 19224;
constexpr std::size_t kConnectedWord = 19208;
constexpr std::size_t kAliveWord = 19212;
constexpr std::size_t kReleasedWord = 19216;

// Output-block keys of this test process, far from the product's (taken
// once, so that the client processes forked later get the same).
int BlockKey() {
    static const int key = 0x5A000000 + static_cast<int>(getpid() % 0xFFFF) * 4;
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
            case 0: return br_instance_word(m_block);
            case kConnectedWord: return br_connected_word(m_block);
            case kAliveWord: return br_alive_word(m_block);
            case kReleasedWord: return br_released_word(m_block);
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
    return shmget(BlockKey(), kBlockSize, 0) >= 0;
}

void RemoveBlock() {
    const int id = shmget(BlockKey(), kBlockSize, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
}

// One run of zav-client.
class ClientProcess {
public:
    ClientProcess(const zavtest::ZavServerHome& home, const std::string& suffix,
                  const std::vector<std::string>& args = {})
        : m_home(home.home()) {
        const std::string blockKey = std::to_string(BlockKey());
        const std::string semaphoreKey = std::to_string(SemaphoreKey());
        m_pid = fork();
        if (m_pid != 0) return;
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_home.c_str(), 1);
        setenv("ZAV_CLIENT_SHM_SUFFIX", suffix.c_str(), 1);
        setenv("ZAV_CLIENT_BLOCK_KEY", blockKey.c_str(), 1);
        setenv("ZAV_CLIENT_SEM_KEY", semaphoreKey.c_str(), 1);
        setenv("ZAV_CLIENT_BOX_LOG", (m_home + "/boxes.txt").c_str(), 1);
        // Unless a test names its own, the update check asks nobody: an empty
        // descriptor location fails at once.
        setenv("ZAV_CLIENT_UPDATE_URL", "", 0);
        setenv("LSAN_OPTIONS", "suppressions=" ZAV_TEST_DATA_DIR "/client-lsan.supp", 1);
        const int out =
            ::open((m_home + "/client.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(ZAV_CLIENT_PROGRAM)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZAV_CLIENT_PROGRAM, argv.data());
        _exit(127);
    }
    ~ClientProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    void Interrupt() { kill(m_pid, SIGINT); }
    // The exit code, or -1 when the process did not end within `seconds`.
    int Wait(double seconds) {
        int status = 0;
        const bool ended =
            zavtest::PollUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, seconds);
        if (!ended) return -1;
        m_pid = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Output() const { return zavtest::ReadFile(m_home + "/client.out"); }

private:
    std::string m_home;
    pid_t m_pid = -1;
};

// The server's folder with the scene of two still targets and their models,
// so that the block's poses can be compared with the scene's truth.
void WriteStillScene(const zavtest::ZavServerHome& home) {
    simfixture::WriteFile(
        home.folder() + "/simcam.xml",
        simfixture::PluginList({simfixture::CameraSettings({"cam0", "cam1"}, home.folder()) +
                                stillscene::SceneXml()}));
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Close();
    db->Open(home.folder() + "/models.db");
    // The model id is the target's slot in the output block.
    for (const stillscene::StillTarget& t : stillscene::Scene()) {
        DeviceModel model = simunit::MakeModel("model" + std::to_string(t.id), t.markers);
        model.id = t.id;
        db->AddModel(model);
    }
    db->Close();
}

class ZavClientZavServerTest : public testing::Test {
protected:
    static constexpr const char* kSettings =
        "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
        "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n"
        "[Filter settings]\nPositionFilter = 0.25\nOrientationSpeedRange = [1, 2]\n";

    void SetUp() override {
        WriteStillScene(m_home);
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

    void RemoveChannel() { m_names.reset(); }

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
        60.0);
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
    EXPECT_FALSE(BlockExists());
    EXPECT_EQ(Boxes(), "");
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

TEST_F(ZavClientZavServerTest, DaemonModeHidesTheWindowUntilASecondStartAsksForIt) {
    zavtest::ZavServerProcess server(m_home, m_suffix);
    ClientProcess first(m_home, m_suffix, {"-d"});
    BlockReader block;
    ASSERT_TRUE(WaitForTarget(block)) << first.Output() << server.Output();
    EXPECT_NE(MainWindowMapState(), "IsViewable");

    ClientProcess second(m_home, m_suffix);
    EXPECT_EQ(second.Wait(20.0), 0) << second.Output();
    EXPECT_TRUE(zavtest::PollUntil([] { return MainWindowMapState() == "IsViewable"; }, 10.0));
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
    // The block is left in place for the reader.
    EXPECT_TRUE(BlockExists());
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

TEST_F(ZavClientZavServerTest, FirstStartDeclinedEndsWithoutSettings) {
    std::filesystem::remove(SettingsPath());
    ClientProcess client(m_home, m_suffix);
    // The agreement window comes first; closing it declines.
    const std::string title = zavclient::AgreementWindowTexts().title;
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(zavtest::PollUntil(
        [&] { return shelltest::ReadWindowByTitle(title, rgb, width, height); }, 90.0))
        << client.Output();
    EXPECT_EQ(std::make_pair(480, 460), std::make_pair(width, height));
    // The picture is only looked at: give the client a moment to draw it.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shelltest::SaveWindowByTitle(title,
                                 zavtest::ScreenshotFolder() + "/agreement-window-client.png");
    ASSERT_TRUE(shelltest::RequestCloseByTitle(title)) << client.Output();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
    EXPECT_EQ(Boxes(), "");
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
    ASSERT_EQ(1u, updates.Requests().size());
    EXPECT_EQ(0u, updates.Requests()[0].find("GET /zavsw/zavclient.cfg HTTP/1.1\r\n"));
    client.Interrupt();
    EXPECT_EQ(client.Wait(60.0), 0) << client.Output();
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
    ASSERT_TRUE(zavtest::PollUntil(
        [&] { return std::filesystem::exists(names.objectPath("ZAVSHMEM_DAT")); }, 30.0));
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
