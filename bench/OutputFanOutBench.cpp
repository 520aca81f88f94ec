// The client's data-output fan-out per frame, with the System V block on:
// 4 targets and 40 markers, and the block's full 100 and 100. Once running,
// no allocation per frame: "allocations/frame" must read 0 (counted where
// the build allows replacing operator new). Targets: under 5 us and 20 us.
//
// And the latency from the listener call to an outside C reader, polling on
// another thread, seeing the frame in the block: p99 under 2 ms.
//
// And every output on at once (BM_FanOutEveryOutput): the block, the VRPN
// server with two clients, DTrack with every line to three loopback
// destinations and a multicast group, and the CSV log with markers, for 4
// targets and 40 markers. Counters give each output's mean cost per frame
// ("block_us", "vrpn_us", "dtrack_us", "csv_us") beside the total (the
// benchmark's time) and the allocations per frame of VRPN and DTrack.
// Targets: total under 150 us, DTrack under 40 us, VRPN under 30 us, no
// allocation per frame in DTrack and VRPN once running.
//
// The block uses keys of the benchmark's own (from its pid), removed at exit.

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "LabReceivers.h"
#include "base/MessageBox.h"
#include "outputs/BlockReader.h"
#include "outputs/DTrackOutput.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackerSharedMemory.h"
#include "outputs/VRPNOutput.h"
#include "outputs/VRPNTestClient.h"

namespace {

// The block of this run: created on first use, released at exit.
class BenchBlock {
public:
    BenchBlock() {
        segmentKey = 0x2B000000 | ((static_cast<int>(getpid()) & 0xFFFFF) << 4);
        setenv("ZAV_CLIENT_BLOCK_KEY", std::to_string(segmentKey).c_str(), 1);
        setenv("ZAV_CLIENT_SEM_KEY", std::to_string(segmentKey + 1).c_str(), 1);
        if (!CreateTrackerSharedMemory()) std::abort();
    }
    ~BenchBlock() {
        ReleaseTrackerSharedMemory();
        const int semaphore = semget(segmentKey + 1, 0, 0);
        if (semaphore >= 0) semctl(semaphore, 0, IPC_RMID);
    }
    int segmentKey = 0;
};

BenchBlock& Block() {
    static BenchBlock block;
    return block;
}

TrackerData Frame(int targets, int markers) {
    TrackerData frame;
    frame.timestamp = 1234.5678;
    for (int t = 0; t < targets; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.id = t;
        pose.transformation_matrix.m[3] = 0.1f * t;
        frame.target_poses.push_back(pose);
    }
    for (int m = 0; m < markers; ++m) {
        DataPoint point;
        point.id = m;
        point.position = TVector<float>(0.01f * m, 0.2f, 1.5f);
        frame.data_points.push_back(point);
    }
    return frame;
}

void BM_FanOutToBlock(benchmark::State& state) {
    Block();
    ExternalInterface fanOut([] { return 1u; }, ExternalInterface::ProductSinks());
    TrackerData frame = Frame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    fanOut.OnTrackerData(1, frame);
    const long before = zavbench::AllocationCount();
    double stamp = 0.0;
    for (auto _ : state) {
        frame.timestamp = (stamp += 1.0);
        fanOut.OnTrackerData(1, frame);
    }
    state.counters["allocations/frame"] =
        benchmark::Counter(static_cast<double>(zavbench::AllocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FanOutToBlock)->Args({4, 40})->Args({100, 100})->Unit(benchmark::kMicrosecond);

// One frame per iteration; a reader thread polls target slot 0 and notes when
// it finds the frame's time stamp there.
void BM_ListenerToReaderLatency(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int key = Block().segmentKey;
    ExternalInterface fanOut([] { return 1u; }, ExternalInterface::ProductSinks());
    TrackerData frame = Frame(4, 40);

    std::atomic<bool> stop{false};
    std::atomic<double> wanted{-1.0};
    std::atomic<long long> seenAt{0};
    std::thread reader([&] {
        void* block = br_attach(key);
        if (block == nullptr) std::abort();
        while (!stop.load(std::memory_order_relaxed)) {
            double expected = wanted.load();
            br_target target{};
            // The frame is claimed before its time is given, so that the
            // next frame's request is never wiped out.
            if (expected >= 0.0 && br_read_target(block, 0, &target) == 1 &&
                target.timestamp == expected && wanted.compare_exchange_strong(expected, -1.0)) {
                seenAt.store(Clock::now().time_since_epoch().count());
            }
        }
        br_detach(block);
    });

    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(state.max_iterations));
    double stamp = 1.0e6;
    for (auto _ : state) {
        frame.timestamp = (stamp += 1.0);
        seenAt.store(0);
        wanted.store(frame.timestamp);
        const Clock::time_point called = Clock::now();
        fanOut.OnTrackerData(1, frame);
        const Clock::time_point deadline = called + std::chrono::seconds(2);
        long long seen = 0;
        while ((seen = seenAt.load()) == 0 && Clock::now() < deadline) std::this_thread::yield();
        if (seen == 0) {
            state.SkipWithError("the reader never saw the frame");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::duration(seen) -
                                                                      called.time_since_epoch())
                                .count());
    }
    stop.store(true);
    reader.join();
    if (latencies.empty()) return;
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[std::min(
            latencies.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(latencies.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(BM_ListenerToReaderLatency)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// ---- Every output on

// A frame of 4 targets, rotated and apart, and 40 markers.
TrackerData FullFrame() {
    TrackerData frame = Frame(4, 40);
    for (DevicePose& pose : frame.target_poses) {
        pose.transformation_matrix(0, 0) = 0.9848f;
        pose.transformation_matrix(0, 1) = 0.1736f;
        pose.transformation_matrix(1, 0) = -0.1736f;
        pose.transformation_matrix(1, 1) = 0.9848f;
        pose.transformation_matrix(1, 3) = -0.25f;
        pose.transformation_matrix(2, 3) = 1.5f;
    }
    return frame;
}

// Each output's share: the time and allocations inside its sink.
struct OutputCost {
    std::chrono::steady_clock::duration time{};
    long allocations = 0;
};

// A sink of either kind (the live outputs' also get the frame's taking time).
template <typename Sink>
Sink Timed(Sink sink, OutputCost& cost) {
    return [sink = std::move(sink), &cost](const TrackerData& frame, auto... takenAt) {
        const long allocations = zavbench::AllocationCount();
        const auto start = std::chrono::steady_clock::now();
        sink(frame, takenAt...);
        cost.time += std::chrono::steady_clock::now() - start;
        cost.allocations += zavbench::AllocationCount() - allocations;
    };
}

// Argument: the DTrack group on (1, the figure the targets apply to) or off
// (0). The group's datagrams go where the system routes the group, as a
// lab's do: out through the network interface of that route, with a copy
// looped back. bench/with-loopback-group.sh runs this with the group routed
// over loopback. The time is the fan-out call's alone.
void BM_FanOutEveryOutput(benchmark::State& state) {
    constexpr const char* kGroup = "239.255.77.1";
    Block();
    zavbench::LabReceivers receivers;

    VRPNOutput& vrpn = VRPNOutput::Instance();
    vrpn.SetMessageBox([](const std::string&, const std::string&) { std::abort(); });
    vrpn.Start(0);
    std::vector<std::unique_ptr<zavtest::VRPNTestClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<zavtest::VRPNTestClient>(
            zavtest::VRPNTestClient::Connect(vrpn.GetPort())));
        if (!clients.back()->Handshake()) std::abort();
        receivers.AddStream(clients.back()->Socket());
    }
    while (vrpn.GetClients().size() < clients.size())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    DTrackOutput dtrack([] { return 4; });
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        dtrack.SetAddress(i, "127.0.0.1");
        dtrack.SetPort(i, receivers.AddDatagramReceiver());
    }
    const int groupPort = 41000 + static_cast<int>(getpid() % 1000);
    if (state.range(0) != 0) {
        dtrack.SetMulticastAddress(kGroup);
        dtrack.SetMulticastPort(groupPort);
    }
    dtrack.SetLineFlags({true, true, true, true});
    if (!dtrack.Start()) std::abort();

    zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest&) { return 2; });
    TrackLogOutput log(
        [] {
            return std::vector<std::string>{"target0", "target1", "target2", "target3"};
        },
        [](std::function<void()>) {}, [] { return std::tm{}; });
    const std::string file = "/tmp/zav-fan-out-bench-" + std::to_string(getpid()) + ".csv";
    log.SetFile(file);
    log.SetLogMarkers(true);
    if (log.Start() != 1) std::abort();

    OutputCost vrpnCost;
    OutputCost dtrackCost;
    OutputCost logCost;
    ExternalInterface::FrameSinks sinks;
    using Taken = FrameAge::Clock::time_point;
    sinks.vrpn = Timed<ExternalInterface::LiveFrameSink>(
        [&vrpn](const TrackerData& f, Taken at) { vrpn.Update(f, at); }, vrpnCost);
    sinks.dtrack = Timed<ExternalInterface::LiveFrameSink>(
        [&dtrack](const TrackerData& f, Taken at) { dtrack.SendFrame(f, at); }, dtrackCost);
    sinks.trackLog = Timed<ExternalInterface::FrameSink>(
        [&log](const TrackerData& f) { log.WriteFrame(f); }, logCost);
    ExternalInterface fanOut([] { return 1u; }, std::move(sinks));
    receivers.Start();

    TrackerData frame = FullFrame();
    fanOut.OnTrackerData(1, frame);
    vrpnCost = dtrackCost = logCost = OutputCost{};
    const long before = zavbench::AllocationCount();
    std::chrono::steady_clock::duration total{};
    double stamp = 0.0;
    for (auto _ : state) {
        frame.timestamp = (stamp += 0.002);
        const auto start = std::chrono::steady_clock::now();
        fanOut.OnTrackerData(1, frame);
        const auto time = std::chrono::steady_clock::now() - start;
        total += time;
        state.SetIterationTime(std::chrono::duration<double>(time).count());
    }
    const double frames = static_cast<double>(state.iterations());
    auto microseconds = [frames](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() / frames;
    };
    state.counters["vrpn_us"] = microseconds(vrpnCost.time);
    state.counters["dtrack_us"] = microseconds(dtrackCost.time);
    state.counters["csv_us"] = microseconds(logCost.time);
    state.counters["block_us"] =
        microseconds(total - vrpnCost.time - dtrackCost.time - logCost.time);
    state.counters["vrpn_allocations/frame"] = static_cast<double>(vrpnCost.allocations) / frames;
    state.counters["dtrack_allocations/frame"] =
        static_cast<double>(dtrackCost.allocations) / frames;
    state.counters["allocations/frame"] =
        static_cast<double>(zavbench::AllocationCount() - before) / frames;
    if (state.range(0) != 0)
        state.counters["group_route_mtu"] = zavbench::GroupRouteMtu(kGroup, groupPort);

    receivers.Stop();
    log.Stop();
    std::remove(file.c_str());
    dtrack.Stop();
    vrpn.Stop();
    zavclient::SetMessageBoxResponder(nullptr);
}
BENCHMARK(BM_FanOutEveryOutput)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
