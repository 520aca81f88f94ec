// The origin calibration's pivot solve (the singular value decomposition of
// the 3N x 7 system) with its checks and the RMSE, for 200 and 10,000 poses
// of a device turned about its tip. Targets: under 1 ms for 200 poses and
// under 50 ms for 10,000.

#include <benchmark/benchmark.h>

#include <vector>

#include "views/PivotCalibration.h"
#include "views/PivotSamples.h"

namespace {

void BM_SolvePivot(benchmark::State& state) {
    const std::vector<TMatrix<float>> samples =
        pivotsamples::Poses(static_cast<std::size_t>(state.range(0)), pivotsamples::Motion::kCone);
    for (auto _ : state) {
        std::array<float, 3> tip = zavclient::SolvePivot(samples);
        benchmark::DoNotOptimize(tip);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SolvePivot)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

// What "Registrate" computes: the checks, the solve and the RMSE.
void BM_CalibratePivot(benchmark::State& state) {
    const std::vector<TMatrix<float>> samples =
        pivotsamples::Poses(static_cast<std::size_t>(state.range(0)), pivotsamples::Motion::kCone);
    for (auto _ : state) {
        zavclient::PivotResult result = zavclient::CalibratePivot(samples);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CalibratePivot)->Arg(200)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
