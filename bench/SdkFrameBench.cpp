// The SDK's share of one tracking frame: the hub listener's call as the
// processing thread makes it (conversion of the core's frame into the
// exported record, kept as the last frame, handed to two application
// listeners), for a frame of 4 targets with 6 matched points each and 40
// free points, next to the bare core listener call it hangs off. Once
// running, no allocation per frame: the counter "allocations/frame" must
// read 0 (it is counted where the build allows replacing operator new).
// Target: under 10 us per frame.

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <boost/thread/lock_guard.hpp>

#include "AllocationCounter.h"
#include "sdk/SdkState.h"
#include "server/TrackerListener.h"

namespace {

TrackerData Frame(int sequence) {
    TrackerData frame;
    frame.timestamp = 1234.5678;
    frame.seqnumber = sequence;
    for (int t = 0; t < 4; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.uuid = "6c1f0a2e-5e1f-4a7d-b390-00000000000" + std::to_string(t);
        pose.id = t + 1;
        pose.transformation_matrix = TMatrix<float>::Identity();
        for (int p = 0; p < 6; ++p) {
            DataPoint point;
            point.id = p;
            point.position = TVector<float>(0.01f * p, 0.02f * t, 1.5f);
            pose.points.insert(point);
        }
        frame.target_poses.push_back(pose);
    }
    for (int p = 0; p < 40; ++p) {
        DataPoint point;
        point.id = p;
        point.position = TVector<float>(0.01f * p, 0.0f, 1.4f);
        frame.data_points.push_back(point);
    }
    return frame;
}

// An application listener that reads a little of each frame.
class ReadingListener : public Norvek::zavsdk::Listener {
public:
    void OnTrackerData(const Norvek::zavsdk::TrackerData& data) override {
        float sum = 0.0f;
        for (const Norvek::zavsdk::TargetPose& target : data.targets) sum += target.pose[3];
        benchmark::DoNotOptimize(sum);
    }
};

// The processing thread's side of a listener call, without the SDK.
class CoreListener : public TrackerListener {
public:
    void OnTrackerData(TrackerData& data) override { benchmark::DoNotOptimize(data.timestamp); }
};

void BM_CoreListenerCall(benchmark::State& state) {
    TrackerData frame = Frame(0);
    CoreListener listener;
    TrackerListener* base = &listener;
    benchmark::DoNotOptimize(base);
    for (auto _ : state) base->OnTrackerData(frame);
}
BENCHMARK(BM_CoreListenerCall);

void BM_SdkConversionAndFanOut(benchmark::State& state) {
    using Norvek::zavsdk::_hub_listener;
    using Norvek::zavsdk::_listeners;
    using Norvek::zavsdk::_mutex;
    ReadingListener first;
    ReadingListener second;
    {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _listeners = {&first, &second};
    }
    TrackerData frame = Frame(0);
    // The first frame sizes the kept record.
    _hub_listener.OnTrackerData(frame);
    const long before = zavbench::AllocationCount();
    int sequence = 0;
    for (auto _ : state) {
        frame.seqnumber = (++sequence) % 32;
        _hub_listener.OnTrackerData(frame);
    }
    state.counters["allocations/frame"] =
        benchmark::Counter(static_cast<double>(zavbench::AllocationCount() - before) /
                           static_cast<double>(state.iterations()));
    boost::lock_guard<boost::mutex> lock(_mutex);
    _listeners.clear();
}
BENCHMARK(BM_SdkConversionAndFanOut)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
