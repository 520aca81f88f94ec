// Loading and saving a settings file with many keys. Lookups go through an
// index of the names, so the time must grow in proportion to the number of
// keys rather than with its square (80,000 keys once took many seconds).

#include <benchmark/benchmark.h>

#include <string>

#include "TestSupport.h"
#include "foundation/ConfigFile.h"

namespace {

// Keys spread over a few sections that the file opens again and again.
std::string ManyKeys(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "[Section" + std::to_string(i % 8) + "]\n";
        text += "Key" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    }
    return text;
}

void BM_LoadManyKeys(benchmark::State& state) {
    zavtest::TempDir dir;
    const std::string path = dir.file("many.ini");
    zavtest::WriteFile(path, ManyKeys(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        ConfigFile config;
        benchmark::DoNotOptimize(config.Load(path));
    }
    state.SetComplexityN(state.range(0));
}

void BM_SetManyKeys(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ConfigFile config;
        for (int i = 0; i < count; ++i) {
            config.SetString(std::to_string(i), "Key" + std::to_string(i),
                             "Section" + std::to_string(i % 8));
        }
        benchmark::DoNotOptimize(config.KeyCount());
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_LoadManyKeys)
    ->RangeMultiplier(4)
    ->Range(1250, 80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_SetManyKeys)
    ->RangeMultiplier(4)
    ->Range(1250, 80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
