// The channel between two processes: this process is the server, a forked
// child attaches as the client, connects, sends command records, reads a
// status and typed replies, a binary chunk and a stream of encoded tracking
// frames, and says goodbye. Forked children also play hostile peers that
// remove a lock or damage the segments, after which clients must still get
// through.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"
#include "protocol/Serialization.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
using Sent = DoroSharedMem::SendResult;
constexpr auto kStepLimit = std::chrono::seconds(20);
constexpr int kFrameCount = 20;

// A forked child that is killed and reaped at scope end if the test left
// early, so a failing test never leaves a process behind.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body) {
        m_pid = fork();
        if (m_pid == 0) _exit(body());
    }
    ~ChildProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    // The child's exit code, or -1 when it did not end normally in time.
    int Wait() {
        const auto deadline = Clock::now() + kStepLimit;
        int status = 0;
        while (Clock::now() < deadline) {
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
};

constexpr const char* kClientVersion = "5.0.0.0-5e1f0a2";
constexpr const char* kServerVersion = "6.0.0";
constexpr int kClientFlag = 1;
constexpr int kServerFlag = 0;

std::string EncodeCommand(int id, const std::string& payload) {
    DoroCommandData command;
    command.id = id;
    command.payload = payload;
    std::string encoded;
    SerializeData(command, encoded, 1, "1.0", kClientFlag);
    return encoded;
}

TrackerData MakeFrame(int sequence) {
    TrackerData frame;
    frame.timestamp = 1000.0 + sequence / 60.0;
    frame.seqnumber = sequence;
    DevicePose pose;
    pose.name = "wand";
    pose.uuid = "c0ffee00-0000-4000-8000-000000000001";
    pose.id = 7;
    pose.transformation_matrix.SetTranslation(TVector<float>(0.1f * sequence, -0.5f, 2.25f));
    frame.target_poses.push_back(pose);
    DataPoint point;
    point.position = TVector<float>(1.5f, 0.25f * sequence, -3.0f);
    point.id = 40 + sequence;
    point.residual = 0.125 * sequence;
    frame.data_points.push_back(point);
    return frame;
}

bool SameFrame(const TrackerData& a, const TrackerData& b) {
    if (a.timestamp != b.timestamp || a.seqnumber != b.seqnumber) return false;
    if (a.target_poses.size() != 1 || b.target_poses.size() != 1) return false;
    const DevicePose& p = a.target_poses[0];
    const DevicePose& q = b.target_poses[0];
    if (p.name != q.name || p.uuid != q.uuid || p.id != q.id) return false;
    for (int i = 0; i < 16; ++i) {
        if (p.transformation_matrix.m[i] != q.transformation_matrix.m[i]) return false;
    }
    if (a.data_points.size() != 1 || b.data_points.size() != 1) return false;
    const DataPoint& u = a.data_points[0];
    const DataPoint& v = b.data_points[0];
    return u.position.x == v.position.x && u.position.y == v.position.y &&
           u.position.z == v.position.z && u.id == v.id && u.residual == v.residual;
}

std::string ChunkBytes() {
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// One command and its typed or status reply, from the client's side. False
// when the reply does not come or has another type.
bool Exchange(DoroSharedMem& client, int id, const std::string& argument, int replyType,
              std::string& reply) {
    if (client.SendCommandData(1, EncodeCommand(id, argument), 10.0) != Sent::Written) return false;
    int type = 0;
    if (!client.ReadCommandData(type, reply, 10.0)) return false;
    return type == replyType;
}

// The client's side. Returns 0 on success, otherwise the number of the step
// that failed, which the parent reports.
int RunClient(const std::string& suffix) {
    DoroSharedMem client(DoroSharedMem::CLIENT, suffix);
    if (!client.Connected()) return 10;
    if (client.SendCommandData(255, "connect", 2.0) != Sent::Written) return 11;
    int type = 0;
    std::string payload;
    if (!client.ReadCommandData(type, payload, 10.0)) return 12;
    if (type != 255 || payload != "accept") return 13;

    // Version query, then the client's own version, then a value.
    std::string reply;
    if (!Exchange(client, 130, "", 12, reply)) return 20;
    std::string serverVersion;
    DeserializeData(serverVersion, reply, 1, "1.0", kClientFlag);
    if (serverVersion != kServerVersion) return 21;
    if (!Exchange(client, 132, kClientVersion, 2, reply) || reply != "0") return 22;
    if (!Exchange(client, 52, "", 25, reply)) return 23;
    double intensity = 0.0;
    DeserializeData(intensity, reply, 1, serverVersion, kClientFlag);
    if (intensity != 0.75) return 24;

    BinaryChunk chunk;
    const auto chunkDeadline = Clock::now() + kStepLimit;
    int chunkResult = 4;
    while (chunkResult != 0 && Clock::now() < chunkDeadline)
        chunkResult = client.ReadBinaryChunk(chunk);
    if (chunkResult != 0) return 30;
    if (std::string(chunk.Data(), chunk.Length()) != ChunkBytes()) return 31;

    // Frames may be overwritten before they are read; those that arrive must
    // be intact and in order, and the last one always stays to be read.
    int last = -1;
    const auto streamDeadline = Clock::now() + kStepLimit;
    while (last < kFrameCount - 1 && Clock::now() < streamDeadline) {
        if (!client.ReadRealtimeData(type, payload, 0.05)) continue;
        if (type != 5) return 40;
        TrackerData frame;
        DeserializeData(frame, payload, 1, serverVersion, kClientFlag);
        if (frame.seqnumber <= last || !SameFrame(frame, MakeFrame(frame.seqnumber))) return 41;
        last = frame.seqnumber;
    }
    if (last != kFrameCount - 1) return 42;

    if (client.SendCommandData(255, "disconnect", 2.0) != Sent::Written) return 50;
    return 0;
}

// Polls the server channel until `want` comes back or the step runs out.
int WaitFor(DoroShmServerChannel& server, int want, int& type, std::string& payload) {
    const auto deadline = Clock::now() + kStepLimit;
    int result = DoroShmServerChannel::kNothingArrived;
    while (result != want && Clock::now() < deadline) result = server.WaitForRequest(type, payload);
    return result;
}

// The next type-1 request, decoded as a command record; 0 on success.
int NextCommand(DoroShmServerChannel& server, DoroCommandData& command) {
    int type = 0;
    std::string payload;
    if (WaitFor(server, DoroShmServerChannel::kRequestArrived, type, payload) !=
        DoroShmServerChannel::kRequestArrived) {
        return 1;
    }
    if (type != 1) return 2;
    DeserializeData(command, payload, 1, "1.0", kServerFlag);
    return 0;
}

TEST(ShmChannelTwoProcess, ClientConnectsCommandsAndReadsRepliesAndStream) {
    zavtest::ShmNames names;
    DoroShmServerChannel server(0, names.suffix());
    ASSERT_TRUE(server.Connected());
    const std::string suffix = names.suffix();
    ChildProcess child([&suffix] {
        try {
            return RunClient(suffix);
        } catch (...) {
            return 60;  // a reply or frame that did not decode
        }
    });
    ASSERT_TRUE(child.started());

    int type = 0;
    std::string payload;
    ASSERT_EQ(WaitFor(server, DoroShmServerChannel::kClientConnected, type, payload),
              DoroShmServerChannel::kClientConnected);
    // The server's half of the three exchanges.
    DoroCommandData command;
    ASSERT_EQ(NextCommand(server, command), 0);
    EXPECT_EQ(command.id, 130);
    EXPECT_EQ(server.SendCommandData(std::string(kServerVersion), 12, "1.0", kServerFlag), 0);

    ASSERT_EQ(NextCommand(server, command), 0);
    EXPECT_EQ(command.id, 132);
    const std::string peerVersion = command.payload;
    EXPECT_EQ(peerVersion, kClientVersion);
    ASSERT_EQ(server.SendCommandData(2, "0", 10.0), Sent::Written);

    ASSERT_EQ(NextCommand(server, command), 0);
    EXPECT_EQ(command.id, 52);
    EXPECT_EQ(server.SendCommandData(0.75, 25, peerVersion, kServerFlag), 0);

    const std::string bytes = ChunkBytes();
    ASSERT_EQ(server.SendBinaryChunk(BinaryChunk(bytes.data(), static_cast<int32_t>(bytes.size())),
                                     false),
              0);

    for (int sequence = 0; sequence < kFrameCount; ++sequence) {
        std::string frame;
        SerializeData(MakeFrame(sequence), frame, 1, peerVersion, kServerFlag);
        const auto deadline = Clock::now() + kStepLimit;
        bool placed = false;
        while (!placed && Clock::now() < deadline) {
            placed = server.SendRealtimeData(5, frame, 0.001) == Sent::Written;
        }
        ASSERT_TRUE(placed) << "frame " << sequence;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    EXPECT_EQ(WaitFor(server, DoroShmServerChannel::kClientDisconnected, type, payload),
              DoroShmServerChannel::kClientDisconnected);
    EXPECT_EQ(child.Wait(), 0) << "client step that failed (see RunClient)";
}

// A client that attaches (again and again, until the server has made its
// segments usable), shakes hands and leaves. 0 on success, else the step.
int ConnectAndLeave(const std::string& suffix) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        DoroSharedMem client(DoroSharedMem::CLIENT, suffix);
        int type = 0;
        std::string payload;
        if (client.Connected() && client.SendCommandData(255, "connect", 2.0) == Sent::Written &&
            client.ReadCommandData(type, payload, 2.0)) {
            if (type != 255 || payload != "accept") return 2;
            return client.SendCommandData(255, "disconnect", 2.0) == Sent::Written ? 0 : 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 1;
}

// Serves one client from ConnectAndLeave in a child process: answers its
// "connect" and waits for its "disconnect". The child's exit code.
int ServeOneClient(DoroShmServerChannel& server, const std::string& suffix) {
    ChildProcess child([&suffix] { return ConnectAndLeave(suffix); });
    if (!child.started()) return -2;
    int type = 0;
    std::string payload;
    if (WaitFor(server, DoroShmServerChannel::kClientConnected, type, payload) !=
        DoroShmServerChannel::kClientConnected) {
        return -3;
    }
    WaitFor(server, DoroShmServerChannel::kClientDisconnected, type, payload);
    return child.Wait();
}

// The reply segment's lock is removed once. The next client must neither
// make a lock of its own (which it would remove when it leaves) nor find
// the server deaf; and the client after it must get through as well.
TEST(ShmChannelTwoProcess, ServerAnswersEveryClientAfterItsReplyLockWasRemoved) {
    zavtest::ShmNames names;
    DoroShmServerChannel server(0, names.suffix());
    ASSERT_TRUE(server.Connected());
    ASSERT_TRUE(zavtest::RemoveLockSemaphore(names.lockFile(DoroSharedMem::kReplySegmentName)));
    for (int client = 0; client < 2; ++client) {
        SCOPED_TRACE(client);
        EXPECT_EQ(ServeOneClient(server, names.suffix()), 0);
    }
}

// A hostile peer (a forked child) damages all three segments and leaves.
// The server neither crashes (a truncated segment must not raise SIGBUS)
// nor stays unreachable: its periodic check makes the segments anew, and
// the next client connects.
TEST(ShmChannelTwoProcess, ServerSurvivesAndRepairsSegmentsDamagedByAPeer) {
    enum class Act { Truncate, Unlink, OpenToOthers };
    for (Act act : {Act::Truncate, Act::Unlink, Act::OpenToOthers}) {
        SCOPED_TRACE(static_cast<int>(act));
        zavtest::ShmNames names;
        DoroShmServerChannel server(0, names.suffix());
        ASSERT_TRUE(server.Connected());
        std::vector<std::string> objects;
        for (const char* base :
             {DoroSharedMem::kRequestSegmentName, DoroSharedMem::kReplySegmentName,
              DoroSharedMem::kStreamSegmentName}) {
            objects.push_back("/" + names.fullName(base));
        }
        ChildProcess peer([&objects, act] {
            for (const std::string& object : objects) {
                if (act == Act::Unlink) {
                    if (shm_unlink(object.c_str()) != 0) return 1;
                    continue;
                }
                const int fd = shm_open(object.c_str(), O_RDWR, 0);
                if (fd < 0) return 2;
                const int done = act == Act::Truncate ? ftruncate(fd, 0) : fchmod(fd, 0666);
                close(fd);
                if (done != 0) return 3;
            }
            return 0;
        });
        ASSERT_TRUE(peer.started());
        ASSERT_EQ(peer.Wait(), 0);

        // Every access of the server's own, on the segments as they are now.
        int type = 0;
        std::string payload;
        server.WaitForRequest(type, payload);
        const Sent frame = server.SendRealtimeData(5, "frame", 0.001);
        const Sent reply = server.SendCommandData(2, "0", 0.001);
        if (act != Act::Unlink) {
            EXPECT_EQ(frame, Sent::Unavailable);
            EXPECT_EQ(reply, Sent::Unavailable);
        }
        BinaryChunk chunk;
        server.ReadBinaryChunk(chunk);
        server.FlushChannel();

        EXPECT_EQ(ServeOneClient(server, names.suffix()), 0);
        ASSERT_EQ(server.SendRealtimeData(5, "frame", 0.001), Sent::Written);
    }
}

}  // namespace
