// One full tracking pass (point detector plus tracker) on simulated frames: a
// stereo pair, 4 moving targets of 5 markers and 20 loose markers. The time
// includes the simulated plug-in delivering its markers; the counters split
// the pass into the detector's steps and the tracker's own share
// (microseconds per frame, averaged). The detector and tracker are driven
// directly, with the tracking mode's settings, to time their steps; the
// whole road through the processing thread is ProcessLatencyBench's.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SimTrackingSetup.h"
#include "cameras/PointDetector.h"
#include "simcam/SimCamFixture.h"
#include "tracking/Tracker.h"

namespace {

void BM_FullTrackingPass(benchmark::State& state) {
    benchsim::SimCameras sim(benchsim::FourTargets(), benchsim::LooseMarkers(),
                             rigfixture::MakeStereoRig());
    PointDetector detector(sim.folder, sim.camera);
    if (!detector.InitCameras("derovazo", false)) {
        state.SkipWithError("the simulated cameras did not open");
        return;
    }
    simfixture::UseTrackingSettings(detector, sim.camera->GetImageHeight());
    detector.Reset();
    Tracker tracker;
    simunit::InitTracker(tracker);
    tracker.frameRate = sim.camera->GetFramerate();
    for (int i = 0; i < 10; ++i) tracker.Track(&detector);  // targets found, predictions valid
    double detection = 0, reconstruction = 0, matching = 0, tracking = 0;
    int found = 0, points = 0;
    for (auto _ : state) {
        tracker.Track(&detector);
        detection += tracker.detectionTime;
        reconstruction += tracker.reconstructionTime;
        matching += tracker.matchingTime;
        tracking += tracker.trackingTime;
        for (const TrackerGraph& graph : tracker.graphs) found += graph.found ? 1 : 0;
        points += tracker.framePointCount;
    }
    detector.StopCameras();
    const double n = static_cast<double>(state.iterations());
    state.counters["us_2d"] = detection / n;
    state.counters["us_3d"] = reconstruction / n;
    state.counters["us_frame_match"] = matching / n;
    state.counters["us_tracker"] = tracking / n;
    state.counters["found_per_frame"] = found / n;
    state.counters["points_per_frame"] = points / n;
}
BENCHMARK(BM_FullTrackingPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
