// The tracker alone on synthetic 3D points (no cameras): the cost of one
// frame for 1, 4 and 10 targets of 5 markers, once followed through their
// history (the usual frame) and once found from scratch by the search (every
// target lost the frame before), and the growth of the search with the
// number of unassigned points.

#include <benchmark/benchmark.h>

#include <vector>

#include "BenchTargets.h"
#include "tracking/Tracker.h"

namespace {

constexpr double kRate = 60.0;

// A tracker over the scene's models, with the tracking core's default filter
// settings, as Init would set it up from the model database.
void Load(Tracker& tracker, const std::vector<DeviceModel>& models) {
    tracker.trackedModels = models;
    tracker.modelCount = static_cast<int>(models.size());
    tracker.poseFiltersDESP.assign(models.size(), PoseFilterDESP(1.0 - 0.79, 1.0 - 0.84));
    tracker.poseFiltersPRISM.assign(models.size(), PoseFilterPRISM());
    tracker.PreprocessModels();
    tracker.frameRate = kRate;
}

void CountFound(benchmark::State& state, const Tracker& tracker) {
    int found = 0;
    for (const TrackerGraph& graph : tracker.graphs) found += graph.found ? 1 : 0;
    state.counters["found"] = found;
    state.counters["points"] = static_cast<double>(tracker.framePointCount);
}

// Tracks the scene's points once per benchmark iteration. With `renumber`
// every frame brings new identifiers, so no history applies and the search
// must find every target anew.
void TrackFrames(benchmark::State& state, benchtargets::SyntheticScene& scene, bool renumber) {
    Tracker tracker;
    Load(tracker, scene.models);
    double time = 0.0;
    for (auto _ : state) {
        if (renumber) {
            for (Point3D& p : scene.points) p.id += 1000;
        }
        tracker.PredictMarkers();
        tracker.TrackPoints(scene.points, time);
        time += 1.0 / kRate;
    }
    CountFound(state, tracker);
}

// Targets followed from frame to frame: their points keep their identifiers.
void BM_TrackerHistory(benchmark::State& state) {
    benchtargets::SyntheticScene scene(static_cast<int>(state.range(0)), 0);
    TrackFrames(state, scene, false);
}
BENCHMARK(BM_TrackerHistory)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMicrosecond);

// Every target found anew by the search in every frame.
void BM_TrackerSearch(benchmark::State& state) {
    benchtargets::SyntheticScene scene(static_cast<int>(state.range(0)), 0);
    TrackFrames(state, scene, true);
}
BENCHMARK(BM_TrackerSearch)->Arg(1)->Arg(4)->Arg(10)->Unit(benchmark::kMicrosecond);

// The search among N unassigned points: 4 models whose targets must be found
// anew among N loose points every frame.
void BM_ModelSearchUnassigned(benchmark::State& state) {
    benchtargets::SyntheticScene scene(4, static_cast<int>(state.range(0)));
    TrackFrames(state, scene, true);
    state.SetComplexityN(static_cast<int64_t>(scene.points.size()));
}
BENCHMARK(BM_ModelSearchUnassigned)
    ->Arg(0)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->Arg(160)
    ->Arg(320)
    ->Complexity(benchmark::oNSquared)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
