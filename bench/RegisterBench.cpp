// The whole registration run (Register: scale step, tree of camera pairs,
// alignment, bundle adjustment of all cameras) for 100 and 1,000 recorded
// moments with two and three stereo units, 0.1 px noise on the markers.
// Each run computes on a fresh copy of the same recording, as the pool's
// Register does. Also the intake of one image frame on the pool thread
// after 100 and 10,000 recorded frames: it must not grow with the
// recording.

#include <cstdint>

#include <benchmark/benchmark.h>

#include "pool/registration/UnitRegistration.h"
#include "registration/FakeRegistrationUnits.h"
#include "registration/RegistrationScene.h"

namespace {

void BM_Register(benchmark::State& state) {
    regtest::SceneOptions options;
    options.units = static_cast<int>(state.range(0));
    options.moments = static_cast<int>(state.range(1));
    options.noisePixels = 0.1;
    const regtest::RegistrationScene scene = regtest::MakeRegistrationScene(options);
    regtest::FakeRegistrationUnits units(scene);
    UnitRegistration recording;
    recording.Start(units);
    for (std::size_t i = 0; i < scene.units[0].frames.size(); ++i) {
        for (const regtest::SceneUnit& unit : scene.units) {
            recording.AddFrame(unit.id, unit.frames[i]);
        }
    }
    recording.StopRecording();

    double error = 0;
    for (auto _ : state) {
        UnitRegistration work(recording);
        if (work.Register() != kRegistrationOk) {
            state.SkipWithError("the registration failed");
            break;
        }
        error = work.ErrorEstimate();
    }
    state.counters["samples"] = recording.SampleCount();
    state.counters["error_px"] = error;
}

void BM_AddFrame(benchmark::State& state) {
    regtest::SceneOptions options;
    options.units = 2;
    options.moments = 200;
    options.noisePixels = 0.1;
    const regtest::RegistrationScene scene = regtest::MakeRegistrationScene(options);
    regtest::FakeRegistrationUnits units(scene);
    UnitRegistration recording;
    recording.Start(units);
    const regtest::SceneUnit& unit = scene.units[0];
    std::size_t frame = 0;
    // Every frame gets a time of its own, so that the recording grows.
    const auto addNext = [&] {
        ImageData image = unit.frames[frame % unit.frames.size()];
        image.timestamp = 1.0 + static_cast<double>(frame) / 60.0;
        ++frame;
        recording.AddFrame(unit.id, image);
    };
    for (std::int64_t i = 0; i < state.range(0); ++i) addNext();
    for (auto _ : state) addNext();
    state.counters["samples"] = recording.SampleCount();
}

BENCHMARK(BM_AddFrame)->ArgName("recorded")->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_Register)
    ->ArgNames({"units", "moments"})
    ->Args({2, 100})
    ->Args({3, 100})
    ->Args({2, 1000})
    ->Args({3, 1000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
