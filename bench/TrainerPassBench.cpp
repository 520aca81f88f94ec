// Cost of one training pass on the simulated stereo pair: the point detector
// finds the frame's points (a moving six-marker target and ten loose
// markers) and the trainer learns from them. The pose refinement inside the
// pass is timed again on the same data and start pose, and reported as
// "optim_us" and its share of the pass ("pass_us"), "optim_share";
// "model_points" and "learning" tell what the trainer was doing. The pass
// includes the simulated camera's rendering of the frame's markers.

#include <benchmark/benchmark.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "simcam/SimCamFixture.h"
#include "TestSupport.h"
#include "cameras/PointDetector.h"
#include "tracking/PoseOptimization.h"
#include "tracking/Trainer.h"

namespace {

const char* const kScene =
    "<pacing>lockstep</pacing><noise>0.01</noise>"
    "<target><id>1</id><marker>0 0 0</marker><marker>0.082 0.011 0</marker>"
    "<marker>-0.02 0.071 0.013</marker><marker>0.035 -0.048 0.04</marker>"
    "<marker>0.06 0.058 0.052</marker><marker>-0.051 -0.019 0.027</marker>"
    "<motion>random</motion><position>0 0 1.5</position><amplitude>0.08</amplitude>"
    "<angle>25</angle></target>";

std::string LooseMarkers() {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        const double x = -0.35 + 0.07 * i;
        const double y = (i % 2 == 0) ? 0.25 : -0.25;
        text += "<looseMarker><motion>random</motion><position>" + std::to_string(x) + " " +
                std::to_string(y) + " " + std::to_string(1.3 + 0.05 * i) +
                "</position><amplitude>0.03</amplitude></looseMarker>";
    }
    return text;
}

// What the trainer's pose estimate of the coming frame will work on.
struct PoseProblem {
    WeightedPoseOptimData data;
    TMatrix<float> start;
};

PoseProblem ProblemOf(const Trainer& trainer, const std::vector<Point3D>& points) {
    PoseProblem problem;
    const PointModel& model = trainer.model->pointModel;
    for (const Point3D& p : points) {
        const int index = model.IndexOf(p.id);
        if (index < 0 || p.age <= PointModel::kMatureAge) continue;
        const float weight = static_cast<float>(p.age + 1);
        problem.data.sourcePoints.push_back(p.position);
        problem.data.targetPoints.push_back(model.points[static_cast<size_t>(index)].position);
        problem.data.weights.push_back(weight * weight);
    }
    problem.start = model.predictor.predictedPose;
    problem.start.Inverse();
    return problem;
}

void BM_TrainerPassSixMarkersTenLoose(benchmark::State& state) {
    zavtest::TempDir dir;
    std::vector<std::string> keys =
        simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), dir.path());
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = simfixture::LoadCamera(
        loader, dir.path(),
        simfixture::PluginList(
            {simfixture::CameraSettings(keys, dir.path()) + kScene + LooseMarkers()}));
    PointDetector detector(dir.path(), camera);
    if (!detector.InitCameras("derovazo", false)) {
        state.SkipWithError("the simulated cameras did not start");
        return;
    }
    detector.Reset();
    // The detector settings of training mode.
    detector.clusterPoints = true;
    detector.SetStereoCorrParams({camera->GetImageHeight() * 0.00425f, 1.6e-05, 0.01, 12.5});
    detector.SetFrameCorrParams({1, 0.004, 0.7});

    Trainer trainer;
    trainer.Init();
    for (int frame = 0; frame < 30; ++frame) trainer.Run(&detector);

    double passSeconds = 0.0;
    double optimSeconds = 0.0;
    int64_t optimRuns = 0;
    for (auto _ : state) {
        const auto passBegin = std::chrono::steady_clock::now();
        trainer.Run(&detector);
        passSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - passBegin).count();

        state.PauseTiming();
        // The pose estimate the next pass will make, timed on its own.
        trainer.PredictPoints();
        const PoseProblem problem = ProblemOf(trainer, detector.points);
        if (problem.data.sourcePoints.size() >= 3 && trainer.model->learning) {
            const auto begin = std::chrono::steady_clock::now();
            try {
                benchmark::DoNotOptimize(OptimizeWeightedPose(problem.data, problem.start));
            } catch (const std::exception&) {
            }
            optimSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
            ++optimRuns;
        }
        state.ResumeTiming();
    }
    const double passMicroseconds = 1e6 * passSeconds / static_cast<double>(state.iterations());
    const double optimMicroseconds = optimRuns > 0 ? 1e6 * optimSeconds / optimRuns : 0.0;
    state.counters["pass_us"] = passMicroseconds;
    state.counters["optim_us"] = optimMicroseconds;
    state.counters["optim_share"] = passMicroseconds > 0 ? optimMicroseconds / passMicroseconds : 0;
    state.counters["model_points"] = static_cast<double>(trainer.model->GetModelPoints().size());
    state.counters["learning"] = trainer.model->learning ? 1.0 : 0.0;
    detector.StopCameras();
}
BENCHMARK(BM_TrainerPassSixMarkersTenLoose)->Unit(benchmark::kMicrosecond)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
