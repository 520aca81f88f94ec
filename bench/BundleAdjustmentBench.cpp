// The registration's bundle adjustment: every camera's pose refined against
// the recorded device points, for 100 and 1,000 moments (three markers
// each) with two and three stereo units. Each run starts from the same
// perturbed poses; 0.1 px noise on the measurements.

#include <vector>

#include <benchmark/benchmark.h>

#include "pool/registration/RunBundleAdjustment.h"
#include "registration/BundleScene.h"

namespace {

void BM_RunBundleAdjustment(benchmark::State& state) {
    const int units = static_cast<int>(state.range(0));
    const int moments = static_cast<int>(state.range(1));
    const bundletest::BundleScene scene = bundletest::MakeBundleScene(units, moments, 0.1, 3);
    const std::vector<TMatrix<float>> start = bundletest::PerturbAll(scene.truth);
    double error = 0;
    for (auto _ : state) {
        std::vector<TMatrix<float>> extrinsics = start;
        std::vector<TVector<float>> points = scene.points;
        const BundleAdjustmentResult result = RunBundleAdjustment(
            0, scene.intrinsics, extrinsics, points, scene.measurements, false, 50);
        if (!result.ok()) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        error = result.errorAfter;
        benchmark::DoNotOptimize(extrinsics.data());
    }
    state.counters["measurements"] = static_cast<double>(scene.measurements.size());
    state.counters["error_px"] = error;
}

BENCHMARK(BM_RunBundleAdjustment)
    ->ArgNames({"units", "moments"})
    ->Args({2, 100})
    ->Args({3, 100})
    ->Args({2, 1000})
    ->Args({3, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
