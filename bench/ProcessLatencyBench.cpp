// Latency of the processing thread: from the simulated camera plug-in making
// a frame available to a tracker listener receiving that frame's TrackerData,
// on the road a frame takes in a server (plug-in, point detector, tracker,
// frame record, listeners). A stereo pair at 250 Hz in real-time pacing sees
// 4 targets of 5 markers and 20 loose markers.
//
// BM_ProcessLatency counters (microseconds): p50_us, p99_us and max_us of the
// latency, cpu_us_per_frame of the processing thread, found_per_frame. The
// time per iteration is one frame period: each iteration waits for a frame.
//
// BM_ServerShare: the server's own share of a frame without detector and
// tracker: rebuilding the frame record of 4 targets (5 points each) and 20
// loose points, numbering it and dispatching it to one listener, which
// copies it (arg 1) or only reads its number (arg 0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "SimTrackingSetup.h"
#include "server/TrackerListener.h"
#include "server/TrackerListenerList.h"
#include "server/TrackerProcess.h"

namespace {

constexpr double kFrameRate = 250.0;
constexpr int kWarmUpFrames = 100;
constexpr int kMeasuredFrames = 2500;  // 10 s

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notes when each tracking frame arrives. Only the processing thread writes,
// into room reserved beforehand; the records are read after it has ended.
class ReceiptListener : public TrackerListener {
public:
    struct Receipt {
        double frameTime;  // the plug-in's time of the frame
        double received;   // steady clock, seconds
        int found;         // targets found in it
    };

    explicit ReceiptListener(size_t capacity) : m_receipts(capacity) {}

    void OnTrackerData(TrackerData& data) override {
        const double now = SteadySeconds();
        const size_t n = m_count.load(std::memory_order_relaxed);
        if (n < m_receipts.size()) {
            m_receipts[n] = {data.timestamp, now, static_cast<int>(data.target_poses.size())};
            m_count.store(n + 1, std::memory_order_release);
        }
    }

    size_t Count() const { return m_count.load(std::memory_order_acquire); }
    const std::vector<Receipt>& Receipts() const { return m_receipts; }

private:
    std::vector<Receipt> m_receipts;
    std::atomic<size_t> m_count{0};
};

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

void BM_ProcessLatency(benchmark::State& state) {
    benchsim::SimTracking sim(benchsim::FourTargets(), benchsim::LooseMarkers(),
                              rigfixture::MakeStereoRig(), {"realtime", kFrameRate});
    ReceiptListener receipts(kWarmUpFrames + kMeasuredFrames + 1000);
    // After the fixture's own listener, which copies every frame record as a
    // front end would; its copy is part of the measured road.
    sim.process->AddListener(&receipts);
    sim.StartThread(false);
    if (!sim.WaitForFrames(kWarmUpFrames)) {
        state.SkipWithError("the processing thread delivered no frames");
        sim.StopThread();
        return;
    }
    const size_t first = receipts.Count();
    // The processing thread's CPU clock (pthread_getcpuclockid of that thread,
    // read from here): everything the thread did between the two readings,
    // whole passes included, not only the listener's part. It also covers
    // the simulator making its frames, which happens on that thread.
    const double cpuBefore = sim.ProcessingCpuSeconds();
    for (auto _ : state) sim.WaitForFrames(1);
    const double cpuAfter = sim.ProcessingCpuSeconds();
    const size_t last = receipts.Count();
    sim.StopThread();
    sim.process->RemoveListener(&receipts);

    // When a frame became available: the simulator gives it for its current
    // frame; in real-time pacing frame times and due times advance together,
    // so every earlier frame's moment follows from its time.
    sim.FetchTruth();
    std::vector<double> latencies;
    int found = 0;
    for (size_t i = first; i < last; ++i) {
        const ReceiptListener::Receipt& r = receipts.Receipts()[i];
        const double available = sim.truth.available - (sim.truth.time - r.frameTime);
        latencies.push_back(1e6 * (r.received - available));
        found += r.found;
    }
    const double frames = static_cast<double>(std::max<size_t>(1, last - first));
    state.counters["p50_us"] = Percentile(latencies, 0.50);
    state.counters["p99_us"] = Percentile(latencies, 0.99);
    state.counters["max_us"] =
        latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
    state.counters["cpu_us_per_frame"] =
        cpuBefore >= 0 && cpuAfter >= 0 ? 1e6 * (cpuAfter - cpuBefore) / frames : -1.0;
    state.counters["found_per_frame"] = found / frames;
    state.counters["frames"] = frames;
}
BENCHMARK(BM_ProcessLatency)
    ->Iterations(kMeasuredFrames)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds() {
    timespec used{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The same road step by step: each iteration runs one pass of the processing
// thread's loop on this thread, in lock-step pacing (the next frame at once),
// so the thread CPU clock read here is the pass's own. The time per
// iteration includes the loop's 1 ms pause after a pass.
void BM_ProcessPassStepByStep(benchmark::State& state) {
    benchsim::SimTracking sim(benchsim::FourTargets(), benchsim::LooseMarkers(),
                              rigfixture::MakeStereoRig(), {"lockstep", kFrameRate});
    for (int i = 0; i < kWarmUpFrames; ++i) sim.process->Run();
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = ThreadCpuSeconds();
        sim.process->Run();
        cpu += ThreadCpuSeconds() - before;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_frame"] = 1e6 * cpu / n;
    state.counters["found_per_frame"] = static_cast<double>(sim.Frame().target_poses.size());
}
BENCHMARK(BM_ProcessPassStepByStep)->Unit(benchmark::kMicrosecond);

// A listener that keeps a copy of every frame, as the fixture and the front
// ends do, or only looks at its number.
class CopyingListener : public TrackerListener {
public:
    explicit CopyingListener(bool copy) : m_copy(copy) {}
    void OnTrackerData(TrackerData& data) override {
        if (m_copy) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_frame = data;
        } else {
            benchmark::DoNotOptimize(data.seqnumber);
        }
    }

private:
    bool m_copy;
    std::mutex m_mutex;
    TrackerData m_frame;
};

// What the tracker leaves for one frame: 4 found targets of 5 points and 20
// unassigned points.
struct FrameSource {
    FrameSource() {
        const benchtargets::SyntheticScene scene(4, 20);
        for (int t = 0; t < 4; ++t) {
            DevicePose pose;
            pose.name = "model" + std::to_string(t + 1);
            pose.uuid = "00000000-0000-0000-0000-00000000000" + std::to_string(t + 1);
            pose.id = t + 1;
            pose.transformation_matrix = benchtargets::GridPose(t);
            for (int m = 0; m < 5; ++m) {
                DataPoint p;
                p.position = scene.points[static_cast<size_t>(5 * t + m)].position;
                p.id = m;
                p.residual = 0.3;
                pose.points.insert(p);
            }
            poses.push_back(pose);
        }
        for (size_t i = 20; i < scene.points.size(); ++i) {
            DataPoint p;
            p.position = scene.points[i].position;
            p.id = static_cast<int>(i);
            p.residual = 0.3;
            loose.push_back(p);
        }
    }
    std::vector<DevicePose> poses;
    std::vector<DataPoint> loose;
};

void BM_ServerShare(benchmark::State& state) {
    const FrameSource source;
    CopyingListener listener(state.range(0) != 0);
    TrackerListenerList listeners;
    listeners.Add(&listener);
    std::mutex dataLock;
    TrackerData record;
    int sequence = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(dataLock);
        // Rebuilt in place, as the processing thread rebuilds its record.
        record.target_poses.clear();
        record.data_points.clear();
        record.identified_points.clear();
        for (const DevicePose& found : source.poses) {
            DevicePose pose;
            pose.name = found.name;
            pose.uuid = found.uuid;
            pose.id = found.id;
            pose.transformation_matrix = found.transformation_matrix;
            for (const DataPoint& p : found.points) pose.points.insert(p);
            record.target_poses.push_back(std::move(pose));
        }
        record.data_points = source.loose;
        record.timestamp += 1.0 / kFrameRate;
        sequence = (sequence + 1) % TrackerProcess::kSequenceModulus;
        const int number = sequence;
        listeners.Dispatch(
            [&record, number](TrackerListener& l) {
                record.seqnumber = number;
                l.OnTrackerData(record);
            },
            "OnTrackerData");
    }
}
BENCHMARK(BM_ServerShare)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
