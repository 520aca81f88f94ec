// The k-d tree as the stereo matcher uses it: one tree per camera and frame
// over the rectified marker positions, and the 6 (or 8) markers nearest to
// each marker. The markers stand in groups of four, as on rigid targets,
// spread over an image of 640 x 480 pixels.
//
// BM_KDTreeLookups times the look-ups alone on a tree built once (the
// counter "per_lookup_ns" is the processor time of one look-up);
// BM_KDTreeBuild times building the tree; BM_KDTreeFrame both, as one camera
// of a pair does it per frame.

#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "cameras/KDTree2D.h"

namespace {

std::vector<TPoint<float>> TargetMarkers(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(20, 620), y(20, 460), local(-18, 18);
    std::vector<TPoint<float>> points;
    while (static_cast<int>(points.size()) < count) {
        const float cx = x(random);
        const float cy = y(random);
        for (int k = 0; k < 4 && static_cast<int>(points.size()) < count; ++k) {
            points.emplace_back(cx + local(random), cy + local(random));
        }
    }
    return points;
}

// Many point sets, so that one lucky layout does not decide the figure and
// the processor cannot learn the branches of a few repeated searches (the
// matcher never searches the same points twice).
constexpr int kSets = 64;

void BM_KDTreeLookups(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    std::vector<std::vector<TPoint<float>>> sets;
    std::vector<std::unique_ptr<KDTree2D>> trees;
    for (int s = 0; s < kSets; ++s) {
        sets.push_back(TargetMarkers(count, 100 + static_cast<unsigned>(s)));
    }
    for (const auto& points : sets) {
        trees.emplace_back(new KDTree2D(points));
    }
    KDTree2D_result_vector hits;
    for (auto _ : state) {
        for (auto& tree : trees) {
            for (int i = 0; i < count; ++i) {
                tree->n_nearest_around_point(i, -1, size, hits);
                benchmark::DoNotOptimize(hits.data());
            }
        }
    }
    const double lookups = static_cast<double>(state.iterations()) * kSets * count;
    state.counters["per_lookup_ns"] =
        benchmark::Counter(lookups, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KDTreeLookups)
    ->ArgNames({"points", "n"})
    ->ArgsProduct({{10, 50, 200}, {6, 8}})
    ->Unit(benchmark::kMicrosecond);

void BM_KDTreeBuild(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<TPoint<float>>> sets;
    for (int s = 0; s < kSets; ++s) {
        sets.push_back(TargetMarkers(count, 200 + static_cast<unsigned>(s)));
    }
    for (auto _ : state) {
        for (const auto& points : sets) {
            std::unique_ptr<KDTree2D> tree(new KDTree2D(points));
            benchmark::DoNotOptimize(tree->root);
        }
    }
    state.counters["per_build_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSets,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KDTreeBuild)
    ->ArgName("points")
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond);

void BM_KDTreeFrame(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<TPoint<float>>> sets;
    for (int s = 0; s < kSets; ++s) {
        sets.push_back(TargetMarkers(count, 300 + static_cast<unsigned>(s)));
    }
    KDTree2D_result_vector hits;
    for (auto _ : state) {
        for (const auto& points : sets) {
            std::unique_ptr<KDTree2D> tree(new KDTree2D(points));
            for (int i = 0; i < count; ++i) {
                tree->n_nearest_around_point(i, -1, 6, hits);
                benchmark::DoNotOptimize(hits.data());
            }
        }
    }
    state.counters["per_frame_ns"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kSets,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_KDTreeFrame)->ArgName("points")->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
