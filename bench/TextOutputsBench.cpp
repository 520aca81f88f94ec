// The cost per frame of the DTrack output and the CSV track log, with 4
// targets and 40 markers: DTrack with every line on, sending to three
// receivers on loopback and a multicast group; the log writing targets
// and markers to a file. Targets: DTrack under 40 us per frame and, once
// running, no allocation per frame ("allocations/frame" must read 0; counted
// where the build allows replacing operator new).

#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "LabReceivers.h"
#include "base/MessageBox.h"
#include "outputs/DTrackFormat.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"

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

// The whole SendFrame: the text plus its datagrams, to destinations on
// loopback held by bound sockets that a thread drains (as a lab's receivers
// are), and to the group where the system routes it. Counters: the
// datagram's size and, with the group, the MTU of the group's route and the
// IPv4 fragments the datagram takes there.
void BM_DTrackSendFrame(benchmark::State& state) {
    constexpr const char* kGroup = "239.255.77.1";
    const int groupPort = 41000 + static_cast<int>(getpid() % 1000);
    DTrackOutput output([] { return 4; });
    zavbench::LabReceivers receivers;
    const int destinations = static_cast<int>(state.range(0));
    for (int i = 0; i < destinations; ++i) {
        output.SetAddress(i, "127.0.0.1");
        output.SetPort(i, receivers.AddDatagramReceiver());
    }
    if (state.range(1) != 0) {
        output.SetMulticastAddress(kGroup);
        output.SetMulticastPort(groupPort);
    }
    output.SetLineFlags({true, true, true, true});
    if (!output.Start()) {
        state.SkipWithError("the output did not start");
        return;
    }
    receivers.Start();
    TrackerData frame = Frame();
    output.SendFrame(frame);
    const long before = zavbench::AllocationCount();
    for (auto _ : state) {
        frame.timestamp += 0.002;
        output.SendFrame(frame);
    }
    CountAllocations(state, before);
    output.Stop();
    receivers.Stop();

    std::string text;
    DTrackFrameInfo info;
    info.knownTargets = 4;
    FormatDTrackFrame(frame, info, {true, true, true, true}, text);
    state.counters["bytes"] = static_cast<double>(text.size());
    if (state.range(1) != 0) {
        const int mtu = zavbench::GroupRouteMtu(kGroup, groupPort);
        state.counters["group_route_mtu"] = mtu;
        state.counters["group_fragments"] = zavbench::Fragments(static_cast<int>(text.size()), mtu);
    }
}
// Arguments: destinations, multicast group on or off. {3, 1} is the figure
// the target applies to; the others show where the time goes. The group's
// datagram leaves through the interface of the system's route for the group
// (in a lab, the network towards the other machines; "group_route_mtu" and
// "group_fragments" tell what it takes there) and is looped back to local
// members as well; the destinations' stay on loopback.
// bench/with-loopback-group.sh runs this with the group routed over loopback.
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
