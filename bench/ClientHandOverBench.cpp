// Frame latency from the server's side to the hand-over of the client's unit
// connection: a tracking frame (4 targets, 40 points) is encoded as the
// server encodes it for its listener call and written to the stream segment;
// the pool's loop (PollData, DispatchData) reads, decodes and hands it to a
// listener. Frames are written one at a time, each after the previous one was
// handed over and a pause like the gap between camera frames, so the numbers
// show the stream's read wait, not a queue. Reports p50 and p99 in
// microseconds. Target: p99 under 500 us.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchFrames.h"

#include "connection/DoroClientThread.h"
#include "connection/FakeCommandServer.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFramesPerRun = 400;

TrackerData Frame(int sequence) {
    return benchframes::FourTargetFrame(sequence);
}

// Receives the frames on the pool's loop and notes when each one arrived.
class HandOverListener : public IDoroThreadListener {
public:
    void OnClientData(const DoroClientData& data) override {
        if (data.event != DORO_EVENT_TRACKER_DATA) return;
        // The time first: WaitFor reads it once it sees the new sequence.
        m_arrived = Clock::now().time_since_epoch().count();
        m_lastSequence = data.trackerData.seqnumber;
    }
    // Waits until frame `sequence` was handed over; its arrival time, or 0.
    Clock::rep WaitFor(int sequence, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (m_lastSequence.load() == sequence) return m_arrived.load();
            std::this_thread::yield();
        }
        return 0;
    }

private:
    std::atomic<int> m_lastSequence{-1};
    std::atomic<Clock::rep> m_arrived{0};
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void BM_ClientHandOver(benchmark::State& state) {
    zavtest::ShmNames names;
    zavtest::FakeCommandServer server(names.suffix());
    server.ScriptAlways(73, zavtest::FakeCommandServer::Answer::Status(9));
    DoroClientThread unit(names.suffix());
    int error = 0;
    unit.Connect("127.0.0.1", 0, 0, nullptr, &error);
    if (error != 0 || !unit.IsRunning()) {
        state.SkipWithError("no connection to the stand-in server");
        return;
    }
    HandOverListener listener;
    unit.AddListener(&listener);
    std::atomic<bool> done{false};
    std::thread poolLoop([&] {
        while (!done) {
            unit.PollData();
            unit.DispatchData();
        }
    });

    std::vector<double> latencies;
    int sequence = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFramesPerRun; ++i) {
            sequence = (sequence + 1) % 32;
            const Clock::rep start = Clock::now().time_since_epoch().count();
            std::string body;
            SerializeData(Frame(sequence), body, Norvek::Protocol::kPortableBinaryArchive,
                          DoroClient::kClientVersion, Norvek::Protocol::kServerSide);
            server.SendStream(DoroSharedMem::kMessageTrackerData, body);
            const Clock::rep arrived = listener.WaitFor(sequence, std::chrono::milliseconds(100));
            // The first frame after the connect is not handed on.
            if (arrived != 0) {
                latencies.push_back(
                    std::chrono::duration<double, std::micro>(Clock::duration(arrived - start))
                        .count());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500 + 37 * (i % 40)));
        }
    }
    done = true;
    poolLoop.join();
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["frames"] = static_cast<double>(latencies.size());
}

BENCHMARK(BM_ClientHandOver)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
