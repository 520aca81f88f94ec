// The client's data-output fan-out per frame, with the System V block on:
// 4 targets and 40 markers, and the block's full 100 and 100. Once running,
// no allocation per frame: "allocations/frame" must read 0 (counted where
// the build allows replacing operator new). Targets: under 5 us and 20 us.
//
// And the latency from the listener call to an outside C reader, polling on
// another thread, seeing the frame in the block: p99 under 2 ms.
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
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "outputs/BlockReader.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackerSharedMemory.h"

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

}  // namespace

BENCHMARK_MAIN();
