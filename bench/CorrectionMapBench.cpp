// Building a camera's distortion correction map, which happens whenever a
// calibration is loaded: sound lenses of two image sizes, and lenses with
// absurd coefficients (a damaged calibration file), whose start guesses lie
// far from the answer. The absurd cases must stay in the range of the sound
// ones rather than grow with the image side times the pixel count.

#include <benchmark/benchmark.h>

#include <cstring>

#include "cameras/CameraModel.h"
#include "cameras/DistortionMap.h"

namespace {

void BM_CorrectionMap(benchmark::State& state, int width, int height, float k1, bool fisheye) {
    KOA_CAMERA cam;
    std::memset(&cam, 0, sizeof cam);
    koa_init_camera(&cam, 0);
    cam.width = width;
    cam.height = height;
    cam.cx = static_cast<float>(width) / 2;
    cam.cy = static_cast<float>(height) / 2;
    cam.fisheye = fisheye ? 1 : 0;
    cam.distortion[0] = k1;
    koa_compute_im2cam(&cam);
    for (auto _ : state) {
        koad_create_dist2cormap(&cam);
        benchmark::DoNotOptimize(cam.dist2cormap);
        koad_destroy_dist2cormap(&cam);
    }
    state.counters["pixels"] = static_cast<double>(width) * height;
}

BENCHMARK_CAPTURE(BM_CorrectionMap, Sound640x480, 640, 480, -0.2f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorrectionMap, SoundFisheye640x480, 640, 480, 0.1f, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorrectionMap, Sound1280x1024, 1280, 1024, -0.2f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorrectionMap, Absurd640x480, 640, 480, 1000.0f, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CorrectionMap, Absurd2048x2048, 2048, 2048, 1000.0f, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
