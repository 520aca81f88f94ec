// The zav-server program in a process of its own, over the simulated camera,
// with HOME in a temporary folder and a test suffix on the segment names:
// this process is the client. It connects, exchanges versions, checks the
// system, sets the frame rate, adds a model, fetches raw images, downloads a
// calibration, reads the log and the frame stream, and stops the server
// with each termination signal.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroSharedMem.h"
#include "server/DoroCommand.h"
#include "server/ModelConversion.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "support/SpawnProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kClientVersion = "5.0.0.0-test";
constexpr const char* kServerVersion = "6.0.0.0-a7d3b90 (x64)";

// Target 1 of the scene stands still here; its model is "model1".
const TVector<float> kStillTarget(-0.15f, 0.0f, 1.4f);

simunit::Points StillMarkers() {
    return simunit::Constellation(0, 5);
}

// $HOME/.zavkesa prepared for the grabber "simcam": the plug-in list, the
// cameras' calibration files and a frame rate of 60 Hz.
class ServerHome {
public:
    ServerHome() {
        std::filesystem::create_directory(folder());
        simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), folder());
        const std::string scene =
            "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
            "<framerate>60</framerate><target><id>1</id>" +
            simunit::MarkerXml(StillMarkers()) + "<position>-0.15 0 1.4</position></target>";
        simfixture::WriteFile(
            folder() + "/simcam.xml",
            simfixture::PluginList(
                {simfixture::CameraSettings({"cam0", "cam1"}, folder()) + scene}));
    }
    const std::string& home() const { return m_dir.path(); }
    std::string folder() const { return m_dir.path() + "/.zavkesa"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }

private:
    zavtest::TempDir m_dir;
};

// The server program, killed and reaped at scope end if it is still running.
class ServerProcess {
public:
    // `homeOverride`, when given, is the HOME the program sees in place of
    // the prepared one.
    ServerProcess(const ServerHome& home, const std::string& suffix, const std::string& grabber,
                  const std::string& homeOverride = std::string())
        : m_out(home.home() + "/server.out") {
        const std::string serverHome = homeOverride.empty() ? home.home() : homeOverride;
        m_pid = zavtest::SpawnProgram(
            ZAV_SERVER_PROGRAM, {grabber},
            zavtest::ChildEnvironment({{"HOME", serverHome}, {"ZAV_SHM_SUFFIX", suffix}}, {}),
            {m_out, false});
    }
    ~ServerProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void Signal(int signalNumber) { kill(m_pid, signalNumber); }
    // The exit code, or -1 when the process did not end normally in time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }
    std::string Output() const { return zavtest::ReadFile(m_out); }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_out;
};

struct Message {
    int type = -1;
    std::string payload;
};

// The client side over the server's segments.
class Client {
public:
    explicit Client(const std::string& suffix) {
        // The server creates the segments once it has started.
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            m_channel = std::make_unique<DoroSharedMem>(DoroSharedMem::CLIENT, suffix);
            // The server creates the request segment first and the stream
            // segment last.
            if (m_channel->StreamSegment()->isConnected()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool Connected() const { return m_channel && m_channel->StreamSegment()->isConnected(); }
    void SendRaw(int type, const std::string& payload) {
        m_channel->SendData(m_channel->RequestSegment(), type, payload, 2.0, false);
    }
    void Send(int id, const std::string& payload = std::string()) {
        DoroCommandData command;
        command.id = id;
        command.payload = payload;
        std::string encoded;
        SerializeData(command, encoded, 1, m_serverVersion, 1);
        SendRaw(DoroSharedMem::kMessageCommand, encoded);
    }
    Message Read(double timeout = 5.0) {
        Message message;
        if (!m_channel->ReadData(m_channel->ReplySegment(), message.type, message.payload,
                                 timeout)) {
            message.type = -1;
        }
        return message;
    }
    Message Call(int id, const std::string& payload = std::string()) {
        Send(id, payload);
        return Read();
    }
    std::string Chunk() {
        BinaryChunk chunk;
        if (m_channel->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) return "<none>";
        return std::string(chunk.Data(), static_cast<std::size_t>(chunk.Length()));
    }
    bool Frame(Message& message, double timeout) {
        return m_channel->ReadRealtimeData(message.type, message.payload, timeout);
    }
    template <typename T>
    std::string Encode(const T& value) const {
        std::string out;
        SerializeData(value, out, 1, m_serverVersion, 1);
        return out;
    }
    template <typename T>
    T Decode(const std::string& payload) const {
        T value{};
        DeserializeData(value, payload, 1, m_serverVersion, 1);
        return value;
    }
    std::string m_serverVersion = "1.0";

private:
    std::unique_ptr<DoroSharedMem> m_channel;
};

class ZavServerProcessTest : public ::testing::Test {
protected:
    zavtest::ShmNames m_names;
    ServerHome m_home;
};

TEST_F(ZavServerProcessTest, ClientDrivesTheServerAndReadsTrackedFrames) {
    ServerProcess server(m_home, m_names.suffix(), "simcam");
    Client client(m_names.suffix());
    ASSERT_TRUE(client.Connected()) << server.Output();

    client.SendRaw(DoroSharedMem::kMessageHandshake, "connect");
    const Message accept = client.Read(10.0);
    ASSERT_EQ(accept.type, DoroSharedMem::kMessageHandshake) << server.Output();
    EXPECT_EQ(accept.payload, "accept");

    EXPECT_EQ(client.Call(CMD_SET_CLIENT_VERSION, kClientVersion).payload, "0");
    const Message version = client.Call(CMD_SEND_VERSION_INFO);
    ASSERT_EQ(version.type, 12);
    EXPECT_EQ(client.Decode<std::string>(version.payload), kServerVersion);
    client.m_serverVersion = kServerVersion;

    // The tracker runs once the connect has started it.
    std::string check;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline && (check = client.Call(CMD_SYSTEM_CHECK).payload) != "0") {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(check, "0");
    EXPECT_EQ(client.Call(CMD_SET_FRAMERATE, client.Encode(60.0)).payload, "0");

    ModelData model;
    Norvek::DeviceModel2ModelData(simunit::MakeModel("model1", StillMarkers()), model);
    EXPECT_EQ(client.Call(CMD_ADD_MODEL, client.Encode(model)).payload, "0");

    // Raw images: a count, then each camera's image in chunks, once image
    // transfer is on for the unit's camera group.
    GroupImageTransferData transfer;
    transfer.index = 0;
    transfer.mode = static_cast<decltype(transfer.mode)>(1);
    EXPECT_EQ(client.Call(CMD_SET_GROUP_TRANSFER, client.Encode(transfer)).payload, "0");
    unsigned images = 0;
    const auto imageDeadline = Clock::now() + std::chrono::seconds(60);
    while (images == 0 && Clock::now() < imageDeadline) {
        const Message count = client.Call(CMD_SEND_RAW_IMAGE_DATA);
        if (count.type == 36) images = client.Decode<unsigned int>(count.payload);
        if (images == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(images, 2u);
    for (unsigned i = 0; i < images; ++i) {
        // 640 x 480 bytes: one chunk of 307,200 bytes.
        EXPECT_EQ(client.Chunk().size(), 307200u);
    }

    // Calibration download with acknowledgement.
    EXPECT_EQ(client.Call(CMD_CALIBRATION_DATA_DOWNLOAD_CAMERA_0).payload, "0");
    const std::string copy = client.Chunk();
    EXPECT_EQ(zavtest::ReadFile(copy), zavtest::ReadFile(m_home.file("kesa_cam0.cam")));
    client.SendRaw(DoroSharedMem::kMessageStatus, "0");

    // The log: the previous run's is missing, the current one has lines.
    client.Send(CMD_GET_LOG);
    std::vector<std::string> lines;
    for (Message line = client.Read(); line.type == 28; line = client.Read(1.0)) {
        lines.push_back(client.Decode<std::string>(line.payload));
        if (lines.size() > 1 && lines.back() == "<<EOF" && lines.front() == "<<EOF") break;
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "<<EOF");
    EXPECT_NE(lines[1].find("Init: ZAV Server Version"), std::string::npos);
    EXPECT_EQ(lines.back(), "<<EOF");
    EXPECT_FALSE(std::filesystem::exists(copy));

    // Frames: type 5, encoded for the client's version (with residuals),
    // with the still target's pose where the simulator put it.
    bool posed = false;
    Message frame;
    const auto frameDeadline = Clock::now() + std::chrono::seconds(60);
    while (!posed && Clock::now() < frameDeadline) {
        if (!client.Frame(frame, 0.1) || frame.type != DoroSharedMem::kMessageTrackerData) continue;
        const TrackerData data = client.Decode<TrackerData>(frame.payload);
        std::string again;
        SerializeData(data, again, 1, kClientVersion, 0);
        ASSERT_EQ(again, frame.payload);
        for (const DevicePose& pose : data.target_poses) {
            if (pose.name != "model1") continue;
            const TMatrix<float>& m = pose.transformation_matrix;
            EXPECT_NEAR(m(0, 3), kStillTarget.x, 0.005);
            EXPECT_NEAR(m(1, 3), kStillTarget.y, 0.005);
            EXPECT_NEAR(m(2, 3), kStillTarget.z, 0.005);
            posed = true;
        }
    }
    EXPECT_TRUE(posed);

    client.SendRaw(DoroSharedMem::kMessageHandshake, "disconnect");
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0);
    const std::string out = server.Output();
    EXPECT_NE(out.find("ZAV Server Version 6.0.0.0-a7d3b90 (x64)"), std::string::npos);
    EXPECT_NE(out.find("\nStopping server\n"), std::string::npos);
    // The model added by the client was saved at shut-down.
    EXPECT_NE(zavtest::ReadFile(m_home.file("models.db")).find("model1"), std::string::npos);
}

// A clean end leaves nothing of the channel in /tmp or /dev/shm, also while
// a client is still attached.
TEST_F(ZavServerProcessTest, EachTerminationSignalEndsTheServerCleanly) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ServerProcess server(m_home, m_names.suffix(), "simcam");
        Client client(m_names.suffix());
        ASSERT_TRUE(client.Connected());
        server.Signal(signalNumber);
        EXPECT_EQ(server.Wait(), 0);
        EXPECT_NE(server.Output().find("\nStopping server\n"), std::string::npos);
        EXPECT_NE(zavtest::ReadFile(m_home.file("zavtrack.log")).find("Init: ZAV Server Version"),
                  std::string::npos);
        EXPECT_EQ(zavtest::EntriesWith("/tmp", m_names.suffix()), std::vector<std::string>());
        EXPECT_EQ(zavtest::EntriesWith("/dev/shm", m_names.suffix()), std::vector<std::string>());
    }
    // The earlier runs' log moved aside.
    EXPECT_TRUE(std::filesystem::exists(m_home.file("zavtrack.log-")));
}

// The output goes to a file here, as to a log file or a pipe: each line
// reaches it when it is written, so the frame-rate lines of a tracking
// server show while it runs and come before the stop line that the signal
// handler writes.
TEST_F(ZavServerProcessTest, OutputLinesReachTheFileInTheirOrder) {
    ServerProcess server(m_home, m_names.suffix(), "simcam");
    Client client(m_names.suffix());
    ASSERT_TRUE(client.Connected()) << server.Output();
    // The connect starts the tracker; it reports its frame rate every 4 s.
    client.SendRaw(DoroSharedMem::kMessageHandshake, "connect");
    ASSERT_EQ(client.Read(10.0).type, DoroSharedMem::kMessageHandshake) << server.Output();
    EXPECT_TRUE(zavtest::PollUntil(
        [&] { return server.Output().find("Measured fps: ") != std::string::npos; }, 60.0,
        std::chrono::milliseconds(50)))
        << server.Output();

    client.SendRaw(DoroSharedMem::kMessageHandshake, "disconnect");
    server.Signal(SIGINT);
    EXPECT_EQ(server.Wait(), 0);
    const std::string out = server.Output();
    const std::size_t stop = out.find("\nStopping server\n");
    ASSERT_NE(stop, std::string::npos) << out;
    EXPECT_LT(out.rfind("Measured fps: "), stop) << out;
    EXPECT_LT(out.find("ZAV Server Version"), stop) << out;
}

// The usage, asked for, and an option the server does not know start
// nothing: no claim, no application-data folder or log, no channel.
TEST_F(ZavServerProcessTest, HelpAndUnknownOptionsStartNothing) {
    const std::string usage = "Usage: zav-server [GRABBER]\n";
    const std::string unknown = "zav-server: unknown option ";
    struct Case {
        const char* arguments;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"--help", 0, usage},
        {"-h", 0, usage},
        {"simcam --help", 0, usage},
        {"--bogus --help", 0, usage},
        {"--bogus", 1, unknown + "--bogus (zav-server --help shows the usage)\n"},
        {"simcam -x", 1, unknown + "-x (zav-server --help shows the usage)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        zavtest::TempDir home;
        int status = -1;
        const std::string output =
            zavtest::CommandOutput("HOME=" + home.path() + " ZAV_SHM_SUFFIX=" + m_names.suffix() +
                                       " " + ZAV_SERVER_PROGRAM + " " + c.arguments + " 2>&1",
                                   &status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status << output;
        EXPECT_EQ(output.compare(0, c.output.size(), c.output), 0) << output;
        EXPECT_EQ(zavtest::CountEntries(home.path()), 0u);
        EXPECT_EQ(zavtest::EntriesWith("/tmp", m_names.suffix()), std::vector<std::string>());
        EXPECT_EQ(zavtest::EntriesWith("/dev/shm", m_names.suffix()), std::vector<std::string>());
    }
}

TEST_F(ZavServerProcessTest, InitFailureEndsWithANonZeroStatus) {
    ServerProcess server(m_home, m_names.suffix(), "no-such-grabber");
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Output().find("Stopping tracking server"), std::string::npos)
        << server.Output();
}

// A HOME where the application-data folder cannot be made (a file stands in
// the way) ends the program at once with a message that names the folder,
// instead of a server that runs without log, models and settings.
TEST_F(ZavServerProcessTest, UnusableApplicationFolderEndsWithANonZeroStatus) {
    const std::string blocked = m_home.home() + "/not-a-folder";
    zavtest::WriteFile(blocked, "x");
    ServerProcess server(m_home, m_names.suffix(), "simcam", blocked);
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Output().find(blocked + "/.zavkesa cannot be created"), std::string::npos)
        << server.Output();
    EXPECT_EQ(server.Output().find("ZAV Server Version"), std::string::npos);
}

// A link planted in place of a lock file: the server neither creates a file
// where it points nor runs with a channel that no client can reach; it says
// why and ends with a non-zero status.
TEST_F(ZavServerProcessTest, ChannelThatCannotBeMadeOursEndsWithANonZeroStatus) {
    const std::string target = m_home.home() + "/planted-target";
    const std::string lockFile = m_names.lockFile(DoroSharedMem::kRequestSegmentName);
    ASSERT_EQ(symlink(target.c_str(), lockFile.c_str()), 0);
    ServerProcess server(m_home, m_names.suffix(), "simcam");
    EXPECT_EQ(server.Wait(), 1);
    EXPECT_NE(server.Output().find(lockFile + " is a symbolic link"), std::string::npos)
        << server.Output();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_NE(zavtest::ReadFile(m_home.file("zavtrack.log")).find("is a symbolic link"),
              std::string::npos);
}

}  // namespace

namespace {

ino_t Inode(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// A second zav-server on the suffix (and the HOME) of a running one is
// refused with the holder's process id before it touches anything: the
// running server's log is neither moved to zavtrack.log- nor truncated, its
// settings file is not written, and its segments stay its own, so that its
// client goes on being served. Nothing in /tmp stands for the claim: with
// every file of the channel removed there (as by an age-based cleaner of
// /tmp), the next one is refused all the same.
TEST_F(ZavServerProcessTest, SecondServerOnARunningServersChannelIsRefusedBeforeItTouchesAnything) {
    ServerProcess first(m_home, m_names.suffix(), "simcam");
    Client client(m_names.suffix());
    ASSERT_TRUE(client.Connected()) << first.Output();
    client.SendRaw(DoroSharedMem::kMessageHandshake, "connect");
    ASSERT_EQ(client.Read(10.0).payload, "accept") << first.Output();
    Message frame;
    ASSERT_TRUE(client.Frame(frame, 30.0)) << first.Output();

    const std::string log = m_home.file("zavtrack.log");
    const std::string logBefore = zavtest::ReadFile(log);
    ASSERT_NE(logBefore, "");
    const ino_t logInode = Inode(log);
    const bool settingsBefore = std::filesystem::exists(m_home.file("server.cfg"));
    const ino_t stream =
        zavtest::SegmentInode(m_names.objectPath(DoroSharedMem::kStreamSegmentName));

    for (const bool removeFiles : {false, true}) {
        SCOPED_TRACE(removeFiles ? "the channel's files in /tmp removed" : "as it is");
        if (removeFiles) {
            EXPECT_FALSE(zavtest::RemoveTmpEntriesWith(m_names.suffix()).empty());
        }
        // Its own output file, the first one's HOME.
        ServerHome other;
        ServerProcess second(other, m_names.suffix(), "simcam", m_home.home());
        EXPECT_EQ(second.Wait(), 1) << second.Output();
        EXPECT_EQ(second.Output(), "zav-server: not started: the shared-memory channel ZAVSHMEM" +
                                       m_names.suffix() +
                                       " is served by another tracking server (process " +
                                       std::to_string(first.Pid()) + ")\n");

        EXPECT_EQ(Inode(log), logInode);
        EXPECT_EQ(zavtest::ReadFile(log).compare(0, logBefore.size(), logBefore), 0);
        EXPECT_FALSE(std::filesystem::exists(log + "-"));
        EXPECT_EQ(std::filesystem::exists(m_home.file("server.cfg")), settingsBefore);
        EXPECT_EQ(zavtest::SegmentInode(m_names.objectPath(DoroSharedMem::kStreamSegmentName)),
                  stream);
        // Still served: the frames go on, and a command is answered.
        EXPECT_TRUE(client.Frame(frame, 5.0));
        EXPECT_EQ(client.Call(CMD_SYSTEM_CHECK).payload, "0");
    }
}

}  // namespace
