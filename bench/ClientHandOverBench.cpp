// Frame latency from the server's side to the client's listener through the
// tracker pool: a tracking frame (4 targets, 40 points) is encoded as the
// server encodes it for its listener call and written to a unit's stream
// segment; the pool thread reads, decodes and hands it to a client listener.
// Frames are written one at a time, each after the previous one was handed
// over and a pause like the gap between camera frames, so the numbers show
// the pool's wait for the streams, not a queue. Reports p50 and p99 in
// microseconds.
//
// - One unit.
// - Three units, the first one (lowest id, read first in every pass) paused:
//   it never sends a frame; the other two take turns.
// Each with merging off (the units' own frames reach the listener) and on
// (the merged frames do). Target: p99 under 500 us.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include "pool/FakeUnits.h"
#include "protocol/Serialization.h"

namespace {

using Clock = std::chrono::steady_clock;
using zavtest::FakeUnits;

constexpr int kFramesPerRun = 400;

// Receives the frames on the pool thread and notes when each one arrived.
class HandOverListener : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t, const TrackerData& data) override {
        // The time first: WaitFor reads it once it sees the new frame.
        m_arrived = Clock::now().time_since_epoch().count();
        m_lastFrame = static_cast<int>(data.timestamp);
    }
    // Waits until frame `frame` was handed over; its arrival time, or 0.
    Clock::rep WaitFor(int frame, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_lastFrame.load() == frame) return m_arrived.load();
            std::this_thread::yield();
        }
        return 0;
    }

private:
    std::atomic<int> m_lastFrame{-1};
    std::atomic<Clock::rep> m_arrived{0};
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

// Arguments: the number of units (the first one paused when there are
// several), merging (0 or 1).
void BM_PoolHandOver(benchmark::State& state) {
    const int unitCount = static_cast<int>(state.range(0));
    const bool merge = state.range(1) != 0;
    FakeUnits units;
    std::vector<std::string> addresses;
    for (int i = 0; i < unitCount; ++i) addresses.push_back("unit" + std::to_string(i));
    for (const std::string& address : addresses) {
        auto& server = units.Serve(address);
        server.ScriptAlways(58, FakeUnits::Capabilities(2));
        server.ScriptAlways(57, FakeUnits::Framerate(60.0));
    }
    zavtest::TestPool pool(units.Factory(), zavtest::FastConnect());
    pool.SetMergeStreams(merge);
    HandOverListener listener;
    pool.AddListener(&listener);
    for (int i = 0; i < unitCount; ++i) {
        int error = 0;
        const auto id = static_cast<std::uint32_t>(i + 1);
        if (pool.ConnectWithId(addresses[static_cast<std::size_t>(i)], nullptr, &error, id) != id) {
            state.SkipWithError("no connection to a stand-in server");
            return;
        }
    }
    pool.Start();
    // The streaming units: all but the paused first one of several.
    std::vector<zavtest::FakeCommandServer*> streaming;
    for (int i = unitCount > 1 ? 1 : 0; i < unitCount; ++i) {
        streaming.push_back(&units.Server(addresses[static_cast<std::size_t>(i)]));
    }

    TrackerData frame = benchframes::FourTargetFrame();
    std::vector<int> sequence(streaming.size(), 0);
    std::vector<double> latencies;
    int number = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerRun; ++i, ++number) {
            const std::size_t unit = static_cast<std::size_t>(number) % streaming.size();
            sequence[unit] = (sequence[unit] + 1) % 32;
            frame.seqnumber = sequence[unit];
            frame.timestamp = number;
            const Clock::rep start = Clock::now().time_since_epoch().count();
            std::string body;
            SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive,
                          zavtest::AnnouncedVersion(), Norvek::Protocol::kServerSide);
            streaming[unit]->SendStream(DoroSharedMem::kMessageTrackerData, body);
            const Clock::rep arrived = listener.WaitFor(number, std::chrono::milliseconds(100));
            // The first frame of each unit after the start is not handed on.
            if (arrived != 0) {
                latencies.push_back(
                    std::chrono::duration<double, std::micro>(Clock::duration(arrived - start))
                        .count());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 37 * (i % 40)));
        }
    }
    pool.RemoveListener(&listener);
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["frames"] = static_cast<double>(latencies.size());
}

BENCHMARK(BM_PoolHandOver)
    ->ArgNames({"units", "merge"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
