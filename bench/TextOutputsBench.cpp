// The cost per frame of the DTrack output and the CSV track log, with 4
// targets and 40 markers: DTrack with every line on, sending to three
// destinations on loopback and a multicast group; the log writing targets
// and markers to a file. Targets: DTrack under 40 us per frame and, once
// running, no allocation per frame ("allocations/frame" must read 0; counted
// where the build allows replacing operator new).

#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "outputs/DTrackFormat.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"
#include "shell/MessageBox.h"

namespace {

TrackerData Frame() {
    TrackerData frame;
    frame.timestamp = 1234.5678;
    for (int t = 0; t < 4; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.id = t;
        pose.transformation_matrix(0, 0) = 0.9848f;
        pose.transformation_matrix(0, 1) = 0.1736f;
        pose.transformation_matrix(1, 0) = -0.1736f;
        pose.transformation_matrix(1, 1) = 0.9848f;
        pose.transformation_matrix(0, 3) = 0.1f * t;
        pose.transformation_matrix(1, 3) = -0.25f;
        pose.transformation_matrix(2, 3) = 1.5f;
        frame.target_poses.push_back(pose);
    }
    for (int m = 0; m < 40; ++m) {
        DataPoint point;
        point.id = 40 - m;
        point.position = TVector<float>(0.01f * m, 0.2f, 1.5f);
        frame.data_points.push_back(point);
    }
    return frame;
}

void CountAllocations(benchmark::State& state, long before) {
    state.counters["allocations/frame"] =
        benchmark::Counter(static_cast<double>(zavbench::AllocationCount() - before) /
                           static_cast<double>(state.iterations()));
}

// The text alone.
void BM_DTrackFormat(benchmark::State& state) {
    const TrackerData frame = Frame();
    const DTrackLineFlags flags{true, true, true, true};
    DTrackFrameInfo info;
    std::string text;
    text.reserve(16 * 1024);
    const long before = zavbench::AllocationCount();
    for (auto _ : state) {
        ++info.frameNumber;
        FormatDTrackFrame(frame, info, flags, text);
        benchmark::DoNotOptimize(text.data());
    }
    CountAllocations(state, before);
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DTrackFormat)->Unit(benchmark::kMicrosecond);

// The whole SendFrame: text plus four datagrams (the ports are the
// benchmark's own and nobody reads them, so the kernel drops what overflows).
void BM_DTrackSendFrame(benchmark::State& state) {
    DTrackOutput output([] { return 4; });
    const int base = 41000 + static_cast<int>(getpid() % 1000) * 4;
    const int destinations = static_cast<int>(state.range(0));
    for (int i = 0; i < destinations; ++i) {
        output.SetAddress(i, "127.0.0.1");
        output.SetPort(i, base + i);
    }
    if (state.range(1) != 0) {
        output.SetMulticastAddress("239.255.77.1");
        output.SetMulticastPort(base + 3);
    }
    output.SetLineFlags({true, true, true, true});
    if (!output.Start()) {
        state.SkipWithError("the output did not start");
        return;
    }
    TrackerData frame = Frame();
    output.SendFrame(frame);
    const long before = zavbench::AllocationCount();
    for (auto _ : state) {
        frame.timestamp += 0.002;
        output.SendFrame(frame);
    }
    CountAllocations(state, before);
    output.Stop();
}
// Arguments: destinations, multicast group on or off. {3, 1} is the figure
// the target applies to; the others show where the time goes (the group's
// datagrams leave through a real interface, the destinations' stay on
// loopback).
BENCHMARK(BM_DTrackSendFrame)
    ->Args({3, 1})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

// A row of the log with targets and markers, appended to a file.
void BM_TrackLogWriteFrame(benchmark::State& state) {
    zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest&) { return 2; });
    TrackLogOutput log(
        [] {
            return std::vector<std::string>{"target0", "target1", "target2", "target3"};
        },
        [](std::function<void()>) {}, [] { return std::tm{}; });
    const std::string file = "/tmp/zav-text-outputs-bench-" + std::to_string(getpid()) + ".csv";
    log.SetFile(file);
    log.SetLogMarkers(true);
    if (log.Start() != 1) {
        state.SkipWithError("the log did not start");
        return;
    }
    TrackerData frame = Frame();
    log.WriteFrame(frame);
    const long before = zavbench::AllocationCount();
    for (auto _ : state) {
        frame.timestamp += 0.002;
        log.WriteFrame(frame);
    }
    CountAllocations(state, before);
    log.Stop();
    std::remove(file.c_str());
    zavclient::SetMessageBoxResponder(nullptr);
}
BENCHMARK(BM_TrackLogWriteFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
