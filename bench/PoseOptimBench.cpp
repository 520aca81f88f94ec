// Cost of one pose refinement per frame: a six-marker target whose measured
// points carry 0.2 mm of noise, started from a pose a few millimetres and
// degrees off (as a predicted pose would be), run to the optimiser's
// tolerance.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tracking/PoseOptimization.h"

namespace {

TMatrix<float> Decode(double tx, double ty, double tz, double ax, double ay, double az) {
    const double p[6] = {tx, ty, tz, ax, ay, az};
    return DecodePoseParameters(p);
}

WeightedPoseOptimData SixMarkers() {
    const TMatrix<float> truth = Decode(0.1, -0.2, 1.5, 20, 35, 300);
    std::mt19937 random(42);
    std::normal_distribution<float> noise(0.0f, 0.0002f);
    WeightedPoseOptimData data;
    data.sourcePoints = {TVector<float>(0, 0, 0),         TVector<float>(0.1f, 0, 0),
                         TVector<float>(0, 0.08f, 0),     TVector<float>(0, 0, 0.05f),
                         TVector<float>(0.07f, 0.06f, 0), TVector<float>(0.03f, -0.04f, 0.02f)};
    for (const TVector<float>& p : data.sourcePoints) {
        data.targetPoints.push_back(truth.TransformPoint(p) +
                                    TVector<float>(noise(random), noise(random), noise(random)));
        data.weights.push_back(1.0f);
    }
    return data;
}

const TMatrix<float> kStart = Decode(0.104, -0.197, 1.503, 22, 33, 302);

void BM_PoseOptimWeightedSixMarkers(benchmark::State& state) {
    const WeightedPoseOptimData data = SixMarkers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(OptimizeWeightedPose(data, kStart));
    }
}
BENCHMARK(BM_PoseOptimWeightedSixMarkers)->Unit(benchmark::kMicrosecond);

void BM_PoseOptimSixMarkers(benchmark::State& state) {
    const WeightedPoseOptimData weighted = SixMarkers();
    const PoseOptimData data{weighted.sourcePoints, weighted.targetPoints};
    for (auto _ : state) {
        benchmark::DoNotOptimize(OptimizePose(data, kStart));
    }
}
BENCHMARK(BM_PoseOptimSixMarkers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
