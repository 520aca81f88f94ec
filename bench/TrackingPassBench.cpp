// One full tracking pass (point detector plus tracker) on simulated frames: a
// stereo pair, 4 moving targets of 5 markers and 20 loose markers. The time
// includes the simulated plug-in delivering its markers; the counters split
// the pass into the detector's steps and the tracker's own share
// (microseconds per frame, averaged).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "SimTrackingSetup.h"

namespace {

std::vector<benchsim::TargetSetup> FourTargets() {
    std::vector<benchsim::TargetSetup> targets;
    for (int i = 0; i < 4; ++i) {
        const float x = -0.3f + 0.2f * static_cast<float>(i);
        const float y = (i % 2 == 0) ? -0.1f : 0.1f;
        targets.push_back(
            {benchtargets::Constellation(static_cast<unsigned>(i)),
             "<motion>orbit</motion><position>" + std::to_string(x) + " " + std::to_string(y) +
                 " " + std::to_string(1.35f + 0.1f * static_cast<float>(i)) +
                 "</position><radius>0.05</radius><period>4</period><axis>0.3 1 0.2</axis>"});
    }
    return targets;
}

// 20 loose markers spread through the volume, some of them moving.
std::string LooseMarkers() {
    std::string xml;
    for (int i = 0; i < 20; ++i) {
        const float x = -0.55f + 0.055f * static_cast<float>(i);
        const float y = ((i * 7) % 10) * 0.08f - 0.36f;
        const float z = 1.25f + ((i * 3) % 7) * 0.1f;
        xml += "<looseMarker>";
        if (i % 4 == 0) xml += "<motion>random</motion><amplitude>0.03</amplitude>";
        xml += "<position>" + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(z) + "</position></looseMarker>";
    }
    return xml;
}

void BM_FullTrackingPass(benchmark::State& state) {
    benchsim::SimTracking sim(FourTargets(), LooseMarkers(), rigfixture::MakeStereoRig());
    for (int i = 0; i < 10; ++i) sim.Pass();  // targets found, predictions valid
    double detection = 0, reconstruction = 0, matching = 0, tracking = 0;
    int found = 0, points = 0;
    for (auto _ : state) {
        sim.tracker.Track(sim.detector.get());
        detection += sim.tracker.detectionTime;
        reconstruction += sim.tracker.reconstructionTime;
        matching += sim.tracker.matchingTime;
        tracking += sim.tracker.trackingTime;
        for (const TrackerGraph& graph : sim.tracker.graphs) found += graph.found ? 1 : 0;
        points += sim.tracker.framePointCount;
    }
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
