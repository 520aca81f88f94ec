// Latency over the shared-memory channel between the command server and a
// client process on the same machine:
// - frame hand-over: from the processing thread's listener call
//   (OnTrackerData with 4 targets and 40 points) to a reader in another
//   process holding the decoded TrackerData. Target: p99 under 200 us.
// - command round trip: a status command sent on a client channel until its
//   reply is read. Target: p99 under 3 ms. The client channel lives in this
//   process: the figure is set by the polling, which is the same across a
//   process boundary (the frame run crosses one).
//
// Both sides wait by polling with 1 ms sleeps; there is no notification
// between the processes. These waits set the floor of the figures:
// - the stream: the server puts a frame into an empty data segment at once
//   (it waits at most 1 ms, and only when the previous frame is unread); the
//   client library's reader (ReadStreamMessage) tries once and then sleeps
//   1 ms between attempts, so a frame waits up to one 1 ms pause (plus the
//   sleep's overshoot) before it is taken: about 0.5 ms at p50 and 1 ms at
//   p99 for frames that arrive at random moments. The 200 us target holds
//   only for a reader that does not sleep; the "spinning_reader" run shows
//   that case, i.e. the channel's own cost (encode, copy in, copy out,
//   decode): it watches the segment's length field and then reads through
//   the channel. A frame the server could not place within its 1 ms wait is
//   lost by design; the "dropped" counter counts those.
// - commands: the server's thread polls the request segment about every
//   1 ms (its request wait of up to 2 ms reads once and then after each 1 ms
//   sleep, and each pass ends with another 1 ms sleep), so a request waits
//   up to one pause before it is picked up. The client's reply read (the
//   library's ReadTypedReply) tries once, which is always too early, and
//   then after each 1 ms sleep. The round trip therefore takes one client
//   pause (about 1.1 ms) when the server picks the request up and answers
//   within that pause, and two (about 2.2 ms) otherwise: about 1.1 ms at p50
//   and 2.2 ms at p99, plus the sleeps' overshoot on a busy machine.
// The "call_" counters show how long the processing thread spends in the
// listener call itself (encoding and placing the frame).
//
// Timestamps come from CLOCK_MONOTONIC, which is one clock for all processes
// of the machine; the reader process passes its receive times back through a
// pipe. Frames and commands are spaced by random gaps so that they meet the
// pollers at every phase of their 1 ms cycle, as real frames and commands do.
// The segments carry a test suffix of their own, never the product's names.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include "connection/DoroShmClientChannel.h"
#include "connection/StreamMessageReader.h"
#include "connection/TypedReply.h"
#include "protocol/DoroCommandData.h"
#include "protocol/Serialization.h"
#include "protocol/TrackerStatus.h"
#include "remote/FakeTracker.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroSocketServer.h"
#include "server/DoroCommand.h"

namespace {

// Message type of the tracker status reply.
constexpr int kReplyTrackerStatus = 26;
// Sequence numbers run from 0 to 31, as the processing thread's do.
constexpr int kSequenceNumbers = 32;
// How long a frame may take to reach the reader before it counts as dropped,
// and how many dropped frames end a run as failed.
constexpr int kFrameWaitMs = 100;
constexpr int kMaxDroppedFrames = 50;
// Frames and commands are spaced by up to this many microseconds.
constexpr int kMaxGapMicros = 1000;

std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// What the reader process reports per frame.
struct Receipt {
    std::int64_t seqnumber;
    std::int64_t receivedNanos;
};

TrackerData Frame() {
    return benchframes::FourTargetFrame();
}

// True when the parent has closed its end of the control pipe.
bool ParentGone(int controlFd) {
    pollfd entry{controlFd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written <= 0) return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads exactly `size` bytes, waiting at most `timeoutMs` for each piece.
bool ReadAll(int fd, void* data, std::size_t size, int timeoutMs) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, timeoutMs) <= 0) return false;
        const ssize_t got = read(fd, bytes, size);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Offset of the length field in a segment's header; non-zero while a
// message waits.
constexpr int kLengthOffset = 4;

// A read-only view of the data segment's length field, so that a reader can
// watch for a frame without sleeping and without taking the segment's lock
// on every look (a reader that took the lock in a tight loop would compete
// with the writer for it).
class LengthWatch {
public:
    explicit LengthWatch(const std::string& fullName) {
        const int fd = shm_open(("/" + fullName).c_str(), O_RDONLY, 0);
        if (fd < 0) return;
        void* address =
            mmap(nullptr, kLengthOffset + sizeof(std::int32_t), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (address != MAP_FAILED) m_base = static_cast<const char*>(address);
    }
    ~LengthWatch() {
        if (m_base != nullptr) {
            munmap(const_cast<char*>(m_base), kLengthOffset + sizeof(std::int32_t));
        }
    }
    LengthWatch(const LengthWatch&) = delete;
    LengthWatch& operator=(const LengthWatch&) = delete;

    bool ok() const { return m_base != nullptr; }
    bool MessageWaiting() const {
        const auto* length = reinterpret_cast<const std::int32_t*>(m_base + kLengthOffset);
        return __atomic_load_n(length, __ATOMIC_ACQUIRE) > 0;
    }

private:
    const char* m_base = nullptr;
};

// Takes one frame off the data segment without sleeping: waits on the length
// field, then one attempt of the channel's read and the decode the library's
// reader does.
bool SpinRead(DoroShmClientChannel& channel, const LengthWatch& watch, TrackerData& frame) {
    if (!watch.MessageWaiting()) return false;
    int type = 0;
    std::string payload;
    if (!channel.ReadData(channel.StreamSegment(), type, payload, 0.0)) return false;
    if (type != DoroSharedMem::kMessageTrackerData) return false;
    try {
        DeserializeData(frame, payload, Norvek::Protocol::kPortableBinaryArchive,
                        channel.StreamPeerVersion(), Norvek::Protocol::kClientSide);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The reader process: waits for the parent's go byte, attaches to the
// segments, shakes hands, then reports every decoded tracker frame until the
// parent closes the control pipe. Never returns.
[[noreturn]] void RunReader(const std::string& suffix, const std::string& streamName, bool spinning,
                            int controlFd, int resultFd) {
    char go = 0;
    if (!ReadAll(controlFd, &go, 1, 10000)) _exit(2);
    DoroShmClientChannel channel(suffix);
    if (!channel.Connected()) _exit(3);
    if (channel.SendData(channel.RequestSegment(), DoroSharedMem::kMessageHandshake, "connect", 2.0,
                         false) != DoroSharedMem::SendResult::Written) {
        _exit(4);
    }
    int type = 0;
    std::string answer;
    if (!channel.ReadData(channel.ReplySegment(), type, answer, 2.0) || answer != "accept") {
        _exit(5);
    }
    const LengthWatch watch(streamName);
    if (!watch.ok()) _exit(6);
    TrackerData tracker;
    TrainerData trainer;
    ImageData image;
    int kind = -1;
    unsigned misses = 0;
    for (;;) {
        bool got = false;
        if (spinning) {
            got = SpinRead(channel, watch, tracker);
        } else {
            got = ReadStreamMessage(channel, tracker, trainer, image, kind) == 0 &&
                  kind == kStreamTrackerData;
        }
        if (got) {
            const Receipt receipt{static_cast<std::int64_t>(tracker.seqnumber), MonotonicNanos()};
            if (!WriteAll(resultFd, &receipt, sizeof receipt)) _exit(7);
            continue;
        }
        // The library's reader has just waited 50 ms; the spinning one looks
        // for the parent's end now and then only.
        if ((!spinning || ++misses % 4096 == 0) && ParentGone(controlFd)) _exit(0);
    }
}

// Ends the reader: closing the control pipe asks it to leave; one that does
// not within two seconds is killed.
void EndReader(pid_t pid, int controlFd) {
    close(controlFd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The receive time the reader reports for the frame with `seqnumber`, or -1
// when none comes within kFrameWaitMs. Reports of earlier frames that came
// late are skipped.
std::int64_t AwaitReceipt(int resultFd, int seqnumber) {
    Receipt receipt{};
    while (ReadAll(resultFd, &receipt, sizeof receipt, kFrameWaitMs)) {
        if (receipt.seqnumber == seqnumber) return receipt.receivedNanos;
    }
    return -1;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void ReportPercentiles(benchmark::State& state, const std::vector<double>& micros) {
    state.counters["p50_us"] = Percentile(micros, 0.50);
    state.counters["p99_us"] = Percentile(micros, 0.99);
    state.counters["max_us"] = Percentile(micros, 1.0);
}

// A command server over a fake tracker whose thread runs and has registered
// as a listener. Empty when it did not come up.
std::unique_ptr<Norvek::DoroSocketServer> StartServer(
    const std::shared_ptr<zavtest::FakeTracker>& tracker, const std::string& suffix) {
    auto server = std::make_unique<Norvek::DoroSocketServer>(tracker, "", 0, suffix);
    server->StartThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tracker->Listeners().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (tracker->Listeners().empty()) return nullptr;
    return server;
}

bool WaitForEvents(const Norvek::DoroSocketServer& server) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!server.EventsOn() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return server.EventsOn();
}

// Range 0: 1 for a reader that polls without sleeping, 0 for the client
// library's reader.
void BM_FrameHandOver(benchmark::State& state) {
    const bool spinning = state.range(0) != 0;
    zavtest::ShmNames names;
    int control[2];
    int results[2];
    if (pipe(control) != 0 || pipe(results) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    // Forked before the server's thread exists, so the child inherits no
    // lock that another thread holds.
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {control[0], control[1], results[0], results[1]}) close(fd);
        state.SkipWithError("fork failed");
        return;
    }
    if (pid == 0) {
        close(control[1]);
        close(results[0]);
        RunReader(names.suffix(), names.fullName(DoroSharedMem::kStreamSegmentName), spinning,
                  control[0], results[1]);
    }
    close(control[0]);
    close(results[1]);

    auto tracker = std::make_shared<zavtest::FakeTracker>();
    auto server = StartServer(tracker, names.suffix());
    const char go = 'g';
    if (!server || !WriteAll(control[1], &go, 1) || !WaitForEvents(*server)) {
        state.SkipWithError("the reader did not connect");
        EndReader(pid, control[1]);
        close(results[0]);
        return;
    }

    TrackerData frame = Frame();
    std::mt19937 random(17);
    std::uniform_int_distribution<int> gap(0, kMaxGapMicros);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    std::vector<double> callMicros;
    callMicros.reserve(static_cast<std::size_t>(state.max_iterations));
    int seqnumber = 0;
    int dropped = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        seqnumber = (seqnumber + 1) % kSequenceNumbers;
        frame.seqnumber = seqnumber;
        const std::int64_t sent = MonotonicNanos();
        server->OnTrackerData(frame);
        callMicros.push_back(static_cast<double>(MonotonicNanos() - sent) * 1e-3);
        const std::int64_t received = AwaitReceipt(results[0], seqnumber);
        if (received < 0) {
            // The server drops a frame whose segment it cannot lock or fill
            // within its 1 ms wait; such a frame has no latency to count.
            if (++dropped > kMaxDroppedFrames) {
                state.SkipWithError("the reader reported no frames");
                break;
            }
            state.SetIterationTime(0.0);
            continue;
        }
        const double seconds = static_cast<double>(received - sent) * 1e-9;
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    state.counters["dropped"] = dropped;
    // How long the processing thread spends in the listener call.
    state.counters["call_p50_us"] = Percentile(callMicros, 0.50);
    state.counters["call_p99_us"] = Percentile(callMicros, 0.99);
    EndReader(pid, control[1]);
    close(results[0]);
    server.reset();
    ReportPercentiles(state, micros);
}
BENCHMARK(BM_FrameHandOver)
    ->ArgName("spinning_reader")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Range 0: the command id, 53 (tracker status, a typed reply) or 44 (system
// check, a status reply).
void BM_StatusCommandRoundTrip(benchmark::State& state) {
    const int id = static_cast<int>(state.range(0));
    zavtest::ShmNames names;
    auto tracker = std::make_shared<zavtest::FakeTracker>();
    auto server = StartServer(tracker, names.suffix());
    DoroShmClientChannel client(names.suffix());
    int type = 0;
    std::string answer;
    if (!server || !client.Connected() ||
        client.SendData(client.RequestSegment(), DoroSharedMem::kMessageHandshake, "connect", 2.0,
                        false) != DoroSharedMem::SendResult::Written ||
        !client.ReadData(client.ReplySegment(), type, answer, 2.0) || answer != "accept") {
        state.SkipWithError("no connection to the server");
        return;
    }

    DoroCommandData command;
    command.id = id;
    std::string request;
    SerializeData(command, request, Norvek::Protocol::kPortableBinaryArchive,
                  DoroShmClientChannel::kInitialStreamPeerVersion, Norvek::Protocol::kClientSide);
    std::mt19937 random(23);
    std::uniform_int_distribution<int> gap(0, kMaxGapMicros);
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap(random)));
        const std::int64_t sent = MonotonicNanos();
        if (client.SendData(client.RequestSegment(), DoroSharedMem::kMessageCommand, request, 0.1,
                            false) != DoroSharedMem::SendResult::Written) {
            state.SkipWithError("command not placed");
            break;
        }
        TrackerStatus status;
        const int result = ReadTypedReply(
            client, client.ReplySegment(), status, kReplyTrackerStatus,
            DoroShmClientChannel::kInitialStreamPeerVersion, Norvek::Protocol::kClientSide, 1.0);
        const std::int64_t received = MonotonicNanos();
        if (result != Norvek::Client::kReplyOk ||
            (id == CMD_GET_TRACKER_STATUS && status.mode != 2)) {
            state.SkipWithError("no valid reply");
            break;
        }
        const double seconds = static_cast<double>(received - sent) * 1e-9;
        state.SetIterationTime(seconds);
        micros.push_back(seconds * 1e6);
    }
    server.reset();
    ReportPercentiles(state, micros);
}
BENCHMARK(BM_StatusCommandRoundTrip)
    ->ArgName("command")
    ->Arg(CMD_GET_TRACKER_STATUS)
    ->Arg(CMD_SYSTEM_CHECK)
    ->UseManualTime()
    ->Iterations(1500)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
