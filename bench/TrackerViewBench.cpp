// The live tracker view's costs: one full draw (grid, two camera-pair
// housings and volumes, four targets, the markers, the overlay controls)
// finished with glFinish at 0, 100, 400 and 1,000 markers; the listener's frame
// copy as the pool's thread makes it, at 100 markers; and one tracking
// volume built into a fresh display list. Needs an X display with OpenGL:
//
//   scripts/with-xvfb.sh build-release/bench/tracker_view_bench
//
// The tracker is the tests' fake interface, with one started unit whose two
// camera pairs carry real calibration texts.

#include <FL/Fl.H>
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"
#include "views/TrackerTestSupport.h"
#include "views/TrackerView.h"
#include "views/TrackerViewGeometry.h"

namespace {

using viewstest::CalibrationText;
using viewstest::Place;

// Four targets with four points each, and `markers` loose markers spread
// over a cube of 1 m in front of the unit.
TrackerData Frame(int markers) {
    TrackerData frame;
    for (int t = 0; t < 4; ++t) {
        DevicePose pose;
        pose.name = "Target " + std::to_string(t);
        pose.id = t + 1;
        pose.transformation_matrix = Place(-0.45f + 0.3f * t, 0.2f, 1.0f);
        for (int p = 0; p < 4; ++p) {
            DataPoint point;
            point.id = p;
            point.position = TVector<float>(0.01f * p, 0.f, 0.f);
            pose.points.insert(point);
        }
        frame.target_poses.push_back(pose);
    }
    for (int i = 0; i < markers; ++i) {
        DataPoint point;
        point.id = i;
        point.position = TVector<float>(-0.5f + (i % 10) * 0.1f, -0.5f + (i / 10 % 10) * 0.1f,
                                        0.5f + (i / 100) * 0.1f);
        frame.data_points.push_back(point);
    }
    return frame;
}

// The view on the screen, over a fake tracker with one started unit of two
// camera pairs.
struct Scene {
    zavtest::FakeZAVInterface fake;
    std::unique_ptr<zavtest::ScopedZAVInterface> installed;
    std::unique_ptr<TrackerView> view;
    std::uint32_t unit = 0;
    bool ready = false;

    Scene() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return;
        installed = std::make_unique<zavtest::ScopedZAVInterface>(&fake);
        zavtest::FakeUnitSpec spec;
        spec.numCameras = 4;
        for (unsigned pair = 0; pair < 2; ++pair) {
            CameraGroup group;
            group.name = "Pair " + std::to_string(pair);
            group.camera_indices = {2 * pair, 2 * pair + 1};
            spec.groups.push_back(group);
            const float centre = pair == 0 ? -0.6f : 0.6f;
            spec.extrinsics.push_back(Place(centre - 0.1f, 0.f, 0.f));
            spec.extrinsics.push_back(Place(centre + 0.1f, 0.f, 0.f));
            spec.calibration.push_back(CalibrationText(0));
            spec.calibration.push_back(CalibrationText(1));
        }
        unit = fake.AddUnit(spec);
        fake.Start();
        SelectUnit(0);
        SetSelectedGroupIndex(1);
        view = std::make_unique<TrackerView>(0, 0, 716, 610, "tracker view bench");
        view->SetShowPoints(true);
        view->SetShowTargetNames(true);
        view->show();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!view->shown() && std::chrono::steady_clock::now() < end) Fl::wait(0.01);
        for (int i = 0; i < 5; ++i) Fl::wait(0.02);
        view->make_current();
        ready = view->shown();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_TrackerViewDraw(benchmark::State& state) {
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no X display with OpenGL (run under scripts/with-xvfb.sh)");
        return;
    }
    scene.view->OnTrackerData(scene.unit, Frame(static_cast<int>(state.range(0))));
    scene.view->make_current();
    scene.view->draw();  // builds the volumes, housings and widgets once
    glFinish();
    for (auto _ : state) {
        scene.view->draw();
        glFinish();
    }
    state.counters["markers"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TrackerViewDraw)->Arg(0)->Arg(100)->Arg(400)->Arg(1000)->Unit(benchmark::kMillisecond);

// What the pool's thread pays per frame: the copy under the data mutex and
// the (coalesced) redraw request.
void BM_TrackerViewFrameCopy(benchmark::State& state) {
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no X display with OpenGL (run under scripts/with-xvfb.sh)");
        return;
    }
    const TrackerData frame = Frame(static_cast<int>(state.range(0)));
    for (auto _ : state) scene.view->OnTrackerData(scene.unit, frame);
}
BENCHMARK(BM_TrackerViewFrameCopy)->Arg(100)->Unit(benchmark::kMicrosecond);

// One volume built from scratch: calibration parsing, the two pyramids, the
// clipping and the compiled display list.
void BM_TrackerViewVolumeRebuild(benchmark::State& state) {
    Scene& scene = TheScene();
    if (!scene.ready) {
        state.SkipWithError("no X display with OpenGL (run under scripts/with-xvfb.sh)");
        return;
    }
    scene.view->make_current();
    for (auto _ : state) {
        TrackerView::ClearUnitCache();
        scene.view->DrawVolume(0);
        glFinish();
    }
}
BENCHMARK(BM_TrackerViewVolumeRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
