#pragma once
// Shared steps of the end-to-end tests in which zav-server runs on the
// simulated camera and this process (or a zav-client it starts) is the
// client: the display and GL set-up, waiting for the server, the still
// scene and its models and the training scene in the server's folder, and
// the client program run in a forked child.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/InstanceLock.h"
#include "connection/ZavServerProcess.h"
#include "remote/ShmTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/SpawnProgram.h"
#include "support/StillScene.h"
#include "support/TrainedTarget.h"
#include "tracking/DeviceModelDB.h"

namespace zavtest {

// A loopback port that is free for TCP and UDP alike (the client's VRPN
// server takes both), or 0. Released again at once: the client takes it a
// moment later.
inline int FreeLocalPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            port = ntohs(address.sin_port);
        close(tcp);
        close(udp);
        if (port != 0) return port;
    }
    return 0;
}

// Opens the display for a test whose views draw with GL: Mesa's software
// rasteriser without LLVM (unless the environment names others), and
// FLTK's lock taken, so that redraw requests from the pool's thread reach
// the main thread through Fl::awake as in the client.
inline ::testing::AssertionResult OpenDisplayForGL() {
    ::testing::AssertionResult opened = OpenDisplay();
    if (!opened) return opened;
    setenv("GALLIUM_DRIVER", "softpipe", 0);
    setenv("DRAW_USE_LLVM", "0", 0);
    LockFltkOnce();
    return ::testing::AssertionSuccess();
}

// Waits until the server has made its data segment; a failure carries the
// server's output.
inline ::testing::AssertionResult ServerReady(const ShmNames& names, const ZavServerProcess& server,
                                              double seconds = 30.0) {
    const std::string segment = names.objectPath("ZAVSHMEM_DAT");
    if (PollUntil([&] { return std::filesystem::exists(segment); }, seconds))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no " << segment << "\n" << server.Output();
}

// The server's camera plug-in list with the scene of the still targets.
inline void WriteStillScene(const ZavServerHome& home) {
    simfixture::WriteFile(
        home.folder() + "/simcam.xml",
        simfixture::PluginList({simfixture::CameraSettings({"cam0", "cam1"}, home.folder()) +
                                stillscene::SceneXml()}));
}

// The shutter settings of the training scene: the simulator's own, or a
// range in seconds as a real camera reports it (10 us to 32 ms, 0.5 ms set).
enum class TrainingShutter { kSimulator, kRealCameraRange };

// The server's camera plug-in list with the scene of the training tests:
// the trained target (id 7), which no stored model describes, moving slowly
// by hand in front of the stereo pair at 60 Hz.
inline void WriteTrainingScene(const ZavServerHome& home,
                               TrainingShutter shutter = TrainingShutter::kSimulator) {
    const std::string shutterKeys =
        shutter == TrainingShutter::kRealCameraRange
            ? "<shutter>0.0005</shutter><shutterMin>0.00001</shutterMin>"
              "<shutterMax>0.032</shutterMax>"
            : "";
    const std::string scene =
        "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
        "<framerate>60</framerate>" +
        shutterKeys + "<target><id>7</id>" + simunit::MarkerXml(trainedtarget::kTrainedTarget) +
        "<motion>random</motion><position>0 0 1.5</position><rotation>10 -20 5</rotation>"
        "<amplitude>0.01</amplitude><angle>6</angle></target>";
    simfixture::WriteFile(
        home.folder() + "/simcam.xml",
        simfixture::PluginList(
            {simfixture::CameraSettings({"cam0", "cam1"}, home.folder()) + scene}));
}

// "model1", "model2", ...: the still target's model name by its id.
inline std::string StillModelName(const stillscene::StillTarget& target) {
    return "model" + std::to_string(target.id);
}

// The still targets as models in the server's database, named by `name`,
// with the target's id as the model's id. With forgetEarlier, models other
// tests of this process left in the database object go first (it keeps
// them when it opens a file that does not exist yet).
inline void StoreStillModels(
    const ZavServerHome& home,
    const std::function<std::string(const stillscene::StillTarget&)>& name = StillModelName,
    bool forgetEarlier = false) {
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Close();
    db->Open(home.folder() + "/models.db");
    if (forgetEarlier) {
        for (const std::string& earlier : db->GetModelList()) db->RemoveModel(earlier);
    }
    for (const stillscene::StillTarget& t : stillscene::Scene()) {
        DeviceModel model = simunit::MakeModel(name(t), t.markers);
        model.id = t.id;
        db->AddModel(model);
    }
    db->Close();
}

// The models a running server's database file `path` holds now. A database
// object writes its file again when it closes, which would put back what
// the file held when it was opened over whatever the server stored since:
// so a copy is read, by an object of its own, and the server's file is
// never written. Empty when the file is missing or cannot be copied.
inline std::vector<DeviceModel> ReadStoredModels(const std::string& path) {
    // Tests may read from more than one thread at once.
    static std::atomic<int> reads{0};
    const std::string copy =
        (std::filesystem::temp_directory_path() /
         ("zavtest-models-" + std::to_string(getpid()) + "-" + std::to_string(++reads) + ".db"))
            .string();
    std::error_code error;
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing,
                               error);
    std::vector<DeviceModel> models;
    if (!error) {
        DeviceModelDB db;
        if (db.Open(copy)) models = db.GetModels();
        db.Close();
    }
    std::filesystem::remove(copy, error);
    return models;
}

// Removes what a zav-client on the given output-block keys leaves when it is
// killed: the block, its semaphore set and the instance lock file.
inline void RemoveClientLeftovers(int blockKey, int semaphoreKey) {
    const int segment = shmget(blockKey, 0, 0);
    if (segment >= 0) shmctl(segment, IPC_RMID, nullptr);
    const int semaphore = semget(semaphoreKey, 0, 0);
    if (semaphore >= 0) semctl(semaphore, 0, IPC_RMID);
    std::filesystem::remove(zavclient::InstanceLockPath(blockKey));
}

// How a test runs zav-client: HOME (and the runtime folder) at `home`, the
// server's segment suffix, the test's output-block and semaphore keys,
// message boxes logged to home/boxes.txt and its output appended to
// home/client.out. `unset` names variables the client must not see (any of
// the above included); `program` is the client program's path (a link to it
// elsewhere, say); `defaults` are set only where this process has none.
// Everything is made here, before any process splits: Spawn starts the
// client, and Exec runs it in a child the caller forked (to change its user
// first, say), which calls nothing after the fork that a lock held by
// another thread of this process could stop (SpawnProgram says why).
class ClientLaunch {
public:
    using Variables = std::vector<std::pair<std::string, std::string>>;

    ClientLaunch(const std::string& home, const std::string& suffix, const std::string& blockKey,
                 const std::string& semaphoreKey, const std::vector<std::string>& args,
                 const std::vector<std::string>& unset = {},
                 const std::string& program = ZAV_CLIENT_PROGRAM, const Variables& defaults = {})
        : m_program(program), m_args(args), m_output(home + "/client.out") {
        Variables set;
        for (const auto& variable : defaults) {
            if (std::getenv(variable.first.c_str()) == nullptr) set.push_back(variable);
        }
        set.insert(set.end(), {{"HOME", home},
                               {"XDG_RUNTIME_DIR", home},
                               {"ZAV_CLIENT_SHM_SUFFIX", suffix},
                               {"ZAV_CLIENT_BLOCK_KEY", blockKey},
                               {"ZAV_CLIENT_SEM_KEY", semaphoreKey},
                               {"ZAV_CLIENT_BOX_LOG", home + "/boxes.txt"}});
        m_environment = ChildEnvironment(set, unset);
        m_argv = ExecList(&m_program, m_args);
        m_envp = ExecList(nullptr, m_environment);
    }
    ClientLaunch(const ClientLaunch&) = delete;
    ClientLaunch& operator=(const ClientLaunch&) = delete;

    // The client's process id, or -1 (said on standard error) when it could
    // not be started.
    pid_t Spawn() const {
        const pid_t pid = SpawnProgram(m_program, m_args, m_environment, {m_output, true});
        if (pid < 0)
            std::fprintf(stderr, "zav-client could not be started: %s\n", std::strerror(errno));
        return pid;
    }
    // In a forked child: runs the client. Never returns.
    [[noreturn]] void Exec() const {
        const int out = ::open(m_output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execve(m_program.c_str(), m_argv.data(), m_envp.data());
        _exit(127);
    }

private:
    std::string m_program;
    std::vector<std::string> m_args;
    std::string m_output;
    std::vector<std::string> m_environment;
    std::vector<char*> m_argv;
    std::vector<char*> m_envp;
};

// One run of zav-client (ClientLaunch) on the given output-block and
// semaphore keys, killed when the object goes while it still runs. Unless a
// test names its own, the update check asks nobody: an empty descriptor
// location fails at once.
class ClientProcess {
public:
    ClientProcess(const std::string& home, const std::string& suffix, int blockKey,
                  int semaphoreKey, const std::vector<std::string>& args = {},
                  const std::vector<std::string>& unset = {},
                  const std::string& program = ZAV_CLIENT_PROGRAM)
        : m_home(home) {
        const ClientLaunch launch(m_home, suffix, std::to_string(blockKey),
                                  std::to_string(semaphoreKey), args, unset, program,
                                  {{"ZAV_CLIENT_UPDATE_URL", ""}});
        m_pid = launch.Spawn();
    }
    ~ClientProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    void Interrupt() { Signal(SIGINT); }
    void Signal(int signal) {
        if (m_pid > 0) kill(m_pid, signal);
    }
    pid_t Pid() const { return m_pid; }
    // Whether the process has ended (or never started); its exit code is
    // then kept for Wait.
    bool Ended() {
        if (m_pid <= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_pid = 0;
        m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // The exit code (128 + signal when killed), or -1 when the process did
    // not end within `seconds`.
    int Wait(double seconds) {
        if (!PollUntil([this] { return Ended(); }, seconds)) return -1;
        return m_exit;
    }
    std::string Output() const { return ReadFile(m_home + "/client.out"); }

private:
    std::string m_home;
    pid_t m_pid = -1;
    int m_exit = -1;
};

}  // namespace zavtest
