// One point-detector pass on recorded frames of the simulated cameras, with
// the settings of tracking mode: two cameras with 10, 50 and 100 markers and
// four cameras with 50. The frames are recorded from the simulated camera
// plug-in first and replayed, so a pass measures the detector alone. The
// counters split a pass into its 2D step (fetching and correcting the
// markers), its 3D step (the camera pairs) and frame-to-frame matching, in
// microseconds of elapsed time as the detector measures them (a loaded
// machine inflates them; the benchmark's CPU time does not include waiting).
//
// BM_StereoAccuracy reports how close the detector's points of a stereo pair
// come to the best any matcher can do: the RMS error of triangulating the
// same noisy observations with the true correspondences. Markers whose images
// overlap are one blob there, as for a real camera; points built from a blob
// are counted apart.
//
// BM_Reconstruction times the 3D step (camera pairs and their merge) for 2, 3
// and 4 cameras and 10 to 200 markers; after the run the program prints how
// it grows with the marker count and with the camera count.

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "cameras/CameraPluginLoader.h"
#include "cameras/DetectorModeSettings.h"
#include "cameras/PointDetector.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCamTruth.h"
#include "support/MovingScene.h"
#include "support/ScriptedCamera.h"

namespace {

// Target id of a simulated marker that stands for a blob of several markers.
constexpr int kBlob = -3;

// Frames recorded from the simulated camera, with their truth.
struct Recording {
    explicit Recording(rigfixture::Rig r) : rig(std::move(r)) {}
    zavtest::TempDir folder;
    rigfixture::Rig rig;
    std::vector<std::string> keys;
    std::vector<std::map<std::string, MarkerList>> frames;
    std::vector<SimCamTruth> truths;
};

std::unique_ptr<Recording> Record(rigfixture::Rig rig, int markers, int frames,
                                  const std::string& extra) {
    auto recording = std::make_unique<Recording>(std::move(rig));
    recording->keys = simfixture::WriteCalibrations(recording->rig, recording->folder.path());
    Norvek::CameraPluginLoader loader;
    Norvek::ICameraPlugin* camera = simfixture::LoadCamera(
        loader, recording->folder.path(),
        simfixture::PluginList(
            {simfixture::CameraSettings(recording->keys, recording->folder.path()) +
             "<pacing>lockstep</pacing><seed>3</seed>" + movingscene::Targets(markers) + extra}));
    SimCamGroundTruthFunction truthOf = SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    if (truthOf == nullptr || !camera->Start()) throw std::runtime_error("no simulated camera");
    for (int f = 0; f < frames; ++f) {
        camera->HasNewFrame();
        recording->frames.emplace_back();
        camera->GetMarkers(recording->frames.back());
        recording->truths.emplace_back();
        truthOf(camera, &recording->truths.back());
    }
    camera->Stop();
    return recording;
}

// A detector over the replayed frames with the tracking-mode settings.
struct Replay {
    explicit Replay(const Recording& recording)
        : camera(recording.keys), detector(recording.folder.path(), &camera) {
        if (!detector.InitCameras("derovazo", false)) throw std::runtime_error("no cameras");
        detector.Reset();
        DetectorModeSettings settings;
        settings.Derive(&camera);
        settings.ApplyTrackingSettings(detector);
    }
    void Pass(const std::map<std::string, MarkerList>& frame) {
        camera.frame = frame;
        detector.Find3DPoints({});
    }
    scripted::ScriptedCamera camera;
    PointDetector detector;
};

void BM_DetectorPass(benchmark::State& state, bool fourCameras) {
    const int markers = static_cast<int>(state.range(0));
    std::unique_ptr<Recording> recording =
        Record(fourCameras ? rigfixture::MakeFourCameraRig() : rigfixture::MakeStereoRig(), markers,
               300, "<noise>0.1</noise><shuffle>1</shuffle>");
    Replay replay(*recording);
    double time2D = 0, time3D = 0, timeMatching = 0, points = 0;
    std::size_t f = 0;
    for (auto _ : state) {
        replay.Pass(recording->frames[f]);
        f = (f + 1) % recording->frames.size();
        time2D += replay.detector.time2D;
        time3D += replay.detector.time3D;
        timeMatching += replay.detector.timeMatchingTime;
        points += static_cast<double>(replay.detector.points.size());
    }
    using benchmark::Counter;
    state.counters["time2D_us"] = Counter(time2D, Counter::kAvgIterations);
    // The camera pairs' share per marker of one camera.
    state.counters["time3D_us_per_marker"] = Counter(time3D / markers, Counter::kAvgIterations);
    state.counters["timeMatching_us"] = Counter(timeMatching, Counter::kAvgIterations);
    state.counters["points"] = Counter(points, Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_DetectorPass, TwoCameras, false)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DetectorPass, FourCameras, true)->Arg(50)->Unit(benchmark::kMicrosecond);

// Processor time of the calling thread, microseconds: unlike elapsed time it
// does not grow while a busy machine runs other work.
double ThreadMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e6 * static_cast<double>(t.tv_sec) + 1e-3 * static_cast<double>(t.tv_nsec);
}

// Reconstruction time per pass (microseconds) of the last run of each
// (cameras, markers) case, for the ratios printed at the end.
std::map<std::pair<int, int>, double>& ReconstructionTimes() {
    static std::map<std::pair<int, int>, double> times;
    return times;
}

// The 3D step of a pass: the camera pairs and the merge of their points,
// from 2 to 4 cameras and 10 to 200 markers. "reconstruction_us" is the
// processor time of the pairs and the merge, timed here so that it means the
// same whatever the detector's own 3D counter includes; "merge_us" is the
// merge's share.
void BM_Reconstruction(benchmark::State& state) {
    const int cameras = static_cast<int>(state.range(0));
    const int markers = static_cast<int>(state.range(1));
    std::unique_ptr<Recording> recording =
        Record(movingscene::RigOf(cameras), markers, 100, "<noise>0.1</noise><shuffle>1</shuffle>");
    Replay replay(*recording);
    replay.detector.SetMaxNumberBlobs(1000);  // every marker of the densest scene
    double reconstruction = 0, merge = 0, points = 0;
    std::size_t f = 0;
    PointDetector& d = replay.detector;
    const std::vector<TVector<float>> none;
    for (auto _ : state) {
        // The steps of Find3DPoints, with the 2D step timed once more alone
        // on the same frame, so that it can be taken off.
        replay.camera.frame = recording->frames[f];
        f = (f + 1) % recording->frames.size();
        d.PredictPoints();
        const double start = ThreadMicroseconds();
        d.Find2DPoints();
        const double twoD = ThreadMicroseconds();
        d.FindPointsCameraSets(none);
        const double pairs = ThreadMicroseconds();
        d.CombinePointsCameraSets();
        const double end = ThreadMicroseconds();
        merge += end - pairs;
        d.DoTimeMatching();
        reconstruction += (end - twoD) - (twoD - start);
        points += static_cast<double>(d.points.size());
    }
    using benchmark::Counter;
    state.counters["reconstruction_us"] = Counter(reconstruction, Counter::kAvgIterations);
    state.counters["merge_us"] = Counter(merge, Counter::kAvgIterations);
    state.counters["points"] = Counter(points, Counter::kAvgIterations);
    ReconstructionTimes()[{cameras, markers}] =
        reconstruction /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_Reconstruction)
    ->ArgNames({"cameras", "markers"})
    ->ArgsProduct({{2, 3, 4}, {10, 25, 50, 100, 200}})
    ->Unit(benchmark::kMicrosecond);

// The two ratios that describe how the 3D step grows: with the marker count
// (2 cameras, 200 against 50 markers) and with the camera count (4 against 2
// cameras at 50 markers).
void PrintReconstructionRatios() {
    const auto& times = ReconstructionTimes();
    auto ratio = [&times](std::pair<int, int> a, std::pair<int, int> b) {
        const auto x = times.find(a);
        const auto y = times.find(b);
        if (x == times.end() || y == times.end() || y->second <= 0) return -1.0;
        return x->second / y->second;
    };
    const double growth = ratio({2, 200}, {2, 50});
    const double cameras = ratio({4, 50}, {2, 50});
    if (growth >= 0)
        std::printf("reconstruction growth, 2 cameras, 200 / 50 markers: %.2f\n", growth);
    if (cameras >= 0)
        std::printf("reconstruction cameras, 50 markers, 4 / 2 cameras: %.2f\n", cameras);
}

// RMS error of the detector's points, of the best triangulation of the same
// observations, their ratio, and the points made of two different markers.
void BM_StereoAccuracy(benchmark::State& state) {
    std::unique_ptr<Recording> recording =
        Record(rigfixture::MakeStereoRig(), 20, 200,
               "<noise>0.1</noise><shuffle>1</shuffle><mergeDistance>5</mergeDistance>");
    const ProjectionMatrixList projections = {rigfixture::Projection(recording->rig[0]),
                                              rigfixture::Projection(recording->rig[1])};
    double detectorSum = 0, bestSum = 0, wrong = 0, blobs = 0, count = 0;
    for (auto _ : state) {
        Replay replay(*recording);
        for (std::size_t f = 0; f < recording->frames.size(); ++f) {
            replay.Pass(recording->frames[f]);
            const PointDetector& d = replay.detector;
            for (const Point3D& p : d.points) {
                const SimCamMarkerOrigin left = SimCamOriginOf(d.cameras[0]->markers[p.leftIndex]);
                const SimCamMarkerOrigin right =
                    SimCamOriginOf(d.cameras[1]->markers[p.rightIndex]);
                if (left.targetId == kBlob || right.targetId == kBlob) {
                    ++blobs;
                    continue;
                }
                if (left.targetId != right.targetId || left.markerId != right.markerId) {
                    ++wrong;
                    continue;
                }
                for (const SimCamTruthMarker& truth : recording->truths[f].markers) {
                    if (truth.targetId != left.targetId || truth.markerId != left.markerId)
                        continue;
                    const Eigen::Vector3d t(truth.position);
                    detectorSum += (Eigen::Vector3d(p.position.x, p.position.y, p.position.z) - t)
                                       .squaredNorm();
                    Eigen::Matrix2Xd views(2, 2);
                    const TPoint<float>& l = d.cameras[0]->correctedPoints[p.leftIndex];
                    const TPoint<float>& r = d.cameras[1]->correctedPoints[p.rightIndex];
                    views << l.x, r.x, l.y, r.y;
                    Eigen::Vector3d best;
                    if (NViewTriangulateAlgebraic(views, projections, &best))
                        bestSum += (best - t).squaredNorm();
                    ++count;
                }
            }
        }
    }
    const double rms = std::sqrt(detectorSum / std::max(1.0, count));
    const double bestRms = std::sqrt(bestSum / std::max(1.0, count));
    state.counters["rms_mm"] = 1000.0 * rms;
    state.counters["best_rms_mm"] = 1000.0 * bestRms;
    state.counters["ratio"] = bestRms > 0 ? rms / bestRms : 0.0;
    state.counters["wrong_matches"] = wrong;
    state.counters["blob_points"] = blobs;
    state.counters["points"] = count;
}
BENCHMARK(BM_StereoAccuracy)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintReconstructionRatios();
    return 0;
}
