// One camera pair's share of a detector pass: both cameras' markers corrected,
// rectified, matched by cost and triangulated, for frames of rigid targets of
// four markers seen by the stereo rig. PairMatching times the matching and
// triangulation alone, on markers rectified beforehand.
//
// Counters: "points" is the number of 3D points the pair gives (the same
// before and after a change of speed), "per_marker" the time per marker of
// one camera.

#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "simcam/RigFixture.h"
#include "cameras/CameraImageSet.h"
#include "cameras/DistortionMap.h"
#include "cameras/ProcessedCameraImage.h"

namespace {

struct Scene {
    explicit Scene(size_t markers) : left(0), right(1) {
        rigfixture::Rig rig = rigfixture::MakeStereoRig();
        Take(rig[0], left);
        Take(rig[1], right);
        pair.reset(new CameraImageSet(0, &left, &right));
        pair->InitPair();
        params.epiError = 0.0085 * left.camera.height;

        // Targets spread over the volume, markers in delivery order in the
        // left camera and shuffled in the right one.
        std::mt19937 random(11);
        std::uniform_real_distribution<float> x(-0.3f, 0.3f), y(-0.2f, 0.2f), z(1.1f, 2.0f);
        std::uniform_real_distribution<float> local(-0.04f, 0.04f);
        std::vector<TVector<float>> points;
        while (points.size() < markers) {
            const TVector<float> c(x(random), y(random), z(random));
            for (int k = 0; k < 4 && points.size() < markers; ++k) {
                points.emplace_back(c.x + local(random), c.y + local(random), c.z + local(random));
            }
        }
        for (const TVector<float>& p : points) {
            leftMarkers.push_back(MarkerAt(rig[0], p));
            rightMarkers.push_back(MarkerAt(rig[1], p));
        }
        std::shuffle(rightMarkers.begin(), rightMarkers.end(), random);
        truth = points;
    }

    static void Take(const KOA_CAMERA& source, ProcessedCameraImage& camera) {
        camera.camera = source;
        camera.camera.dist2cormap = nullptr;
        koad_create_dist2cormap(&camera.camera);
    }

    static Marker MarkerAt(const KOA_CAMERA& camera, const TVector<float>& p) {
        const TPoint<double> pixel = rigfixture::IdealPixel(camera, p);
        Marker m{};
        m.x = static_cast<float>(pixel.x);
        m.y = static_cast<float>(pixel.y);
        return m;
    }

    void Pass(const std::vector<TVector<float>>& predicted) {
        left.Clear();
        right.Clear();
        left.SetMarkers(leftMarkers, 100);
        right.SetMarkers(rightMarkers, 100);
        pair->Find3DPoints(predicted, params, false);
    }

    ProcessedCameraImage left;
    ProcessedCameraImage right;
    std::unique_ptr<CameraImageSet> pair;
    StereoCorrespondence::Params params;
    std::vector<Marker> leftMarkers;
    std::vector<Marker> rightMarkers;
    std::vector<TVector<float>> truth;
};

// Time per marker of one camera, shown as a counter.
benchmark::Counter PerMarker(const benchmark::State& state) {
    using benchmark::Counter;
    return Counter(static_cast<double>(state.range(0)),
                   Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void PairPass(benchmark::State& state) {
    Scene scene(static_cast<size_t>(state.range(0)));
    const std::vector<TVector<float>> none;
    for (auto _ : state) {
        scene.Pass(none);
        benchmark::DoNotOptimize(scene.pair->points.data());
    }
    state.counters["points"] = static_cast<double>(scene.pair->points.size());
    state.counters["per_marker"] = PerMarker(state);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(PairPass)
    ->Arg(10)
    ->Arg(25)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// Tracking: every marker's position is predicted.
void PairPassPredicted(benchmark::State& state) {
    Scene scene(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        scene.Pass(scene.truth);
        benchmark::DoNotOptimize(scene.pair->points.data());
    }
    state.counters["points"] = static_cast<double>(scene.pair->points.size());
    state.counters["per_marker"] = PerMarker(state);
    state.SetComplexityN(state.range(0));
}
BENCHMARK(PairPassPredicted)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// Matching and triangulation alone: the markers of the frame are corrected
// and rectified once, and every iteration matches them anew (state.range(1)
// = 1: with every marker's position predicted, as while tracking).
void PairMatching(benchmark::State& state) {
    Scene scene(static_cast<size_t>(state.range(0)));
    const std::vector<TVector<float>> none;
    const std::vector<TVector<float>>& predicted = state.range(1) != 0 ? scene.truth : none;
    scene.Pass(predicted);
    for (auto _ : state) {
        scene.pair->DoEpiMatch(predicted, scene.params);
        benchmark::DoNotOptimize(scene.pair->points.data());
    }
    state.counters["points"] = static_cast<double>(scene.pair->points.size());
    state.counters["per_marker"] = PerMarker(state);
}
BENCHMARK(PairMatching)
    ->ArgNames({"markers", "predicted"})
    ->ArgsProduct({{10, 25, 50, 100}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
