// The camera window's image path: a unit that delivers a new pair of
// 640 x 480 images 60 times a second, the camera thread that fetches them
// and two camera views that the FLTK main loop draws. Each run lasts 3 s of
// wall time and reports:
// - pairs_per_s: distinct image pairs drawn per second (a pair counts when
//   both views drew that frame); target: 60, every frame of the unit;
// - unit_frames_per_s: the frames the unit delivered per second;
// - missed_frames: frames of the unit, away from the run's start and end,
//   that were not drawn in both views; target: 0;
// - thread_cpu_pct: the camera thread's processor time in percent of one
//   core; target without a unit: under 1 %.
// With a unit selected and without one (the thread then only pauses).
// Needs an X display: run it under xvfb-run -a -s "-screen 0 1600x1200x24".

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/x.H>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#include "protocol/RawImageData.h"
#include "support/FakeZAVInterface.h"
#include "views/CamThread.h"
#include "views/CameraView.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kUnitRate = 60.0;
constexpr double kRunSeconds = 3.0;

// A unit whose cameras take a new frame 60 times a second; each image
// carries its frame number in its first four bytes.
class SixtyHertzUnit : public zavtest::FakeZAVInterface {
public:
    SixtyHertzUnit() : m_start(Clock::now()) {
        for (int camera = 0; camera < 2; ++camera) {
            std::vector<unsigned char> image(static_cast<size_t>(kWidth) * kHeight);
            for (size_t i = 0; i < image.size(); ++i)
                image[i] =
                    static_cast<unsigned char>((i % kWidth + i / kWidth + camera * 64) % 256);
            m_images.push_back(std::move(image));
        }
    }

    std::uint32_t Frame() const {
        const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
        return static_cast<std::uint32_t>(seconds * kUnitRate);
    }

    int GetRawImageData(std::uint32_t, RawImageData& images) override {
        const std::uint32_t frame = Frame();
        images.width = kWidth;
        images.height = kHeight;
        images.images = m_images;
        for (auto& image : images.images) std::memcpy(image.data(), &frame, sizeof frame);
        return kResultOk;
    }

private:
    Clock::time_point m_start;
    std::vector<std::vector<unsigned char>> m_images;
};

// A view that notes the frame number of every image it draws.
class CountingView : public zavclient::CameraView {
public:
    using CameraView::CameraView;
    void draw() override {
        CameraView::draw();
        const std::vector<unsigned char> image = ImageCopy();
        std::uint32_t frame = 0;
        if (image.size() >= sizeof frame) std::memcpy(&frame, image.data(), sizeof frame);
        drawn.insert(frame);
    }
    std::set<std::uint32_t> drawn;
};

bool OpenDisplay() {
    static const bool open = [] {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return false;
        Fl::lock();  // as the client does: Fl::awake from other threads
        fl_open_display();
        return true;
    }();
    return open;
}

void RunCameraWindow(benchmark::State& state, bool unitSelected) {
    if (!OpenDisplay()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    SixtyHertzUnit unit;
    zavtest::ScopedZAVInterface installed(&unit);
    const std::uint32_t unitId = unit.AddUnit({});
    zavclient::CamThreadSelection selection;
    selection.unitId = unitSelected ? unitId : 0;
    selection.groupIndex = 0;
    selection.groupCount = 1;

    Fl_Double_Window window(1005, 490, "camera window bench");
    auto* left = new CountingView(20, 50, 480, 360, kWidth, kHeight);
    auto* right = new CountingView(505, 50, 480, 360, kWidth, kHeight);
    window.end();
    window.show();
    for (int i = 0; i < 20; ++i) Fl::wait(0.01);

    for (auto _ : state) {
        left->drawn.clear();
        right->drawn.clear();
        const std::uint32_t firstFrame = unit.Frame();
        zavclient::CamThread thread(left, right, selection);
        thread.StartThread();
        const auto start = Clock::now();
        const auto end = start + std::chrono::duration<double>(kRunSeconds);
        while (Clock::now() < end) Fl::wait(0.002);
        const double cpu = thread.ProcessorSeconds();
        thread.StopThread();
        thread.Join();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const std::uint32_t frames = unit.Frame() - firstFrame;

        std::size_t pairs = 0;
        for (std::uint32_t frame : left->drawn) pairs += right->drawn.count(frame);
        // Frames the unit delivered well inside the run (away from the
        // thread's start and stop) that were not drawn in both views.
        const std::uint32_t lastFrame = firstFrame + frames;
        std::size_t missed = 0;
        if (unitSelected) {
            for (std::uint32_t frame = firstFrame + 2; frame + 2 < lastFrame; ++frame)
                missed += left->drawn.count(frame) == 0 || right->drawn.count(frame) == 0;
        }
        state.counters["missed_frames"] = static_cast<double>(missed);
        state.counters["pairs_per_s"] = static_cast<double>(pairs) / seconds;
        state.counters["unit_frames_per_s"] = static_cast<double>(frames) / seconds;
        state.counters["thread_cpu_pct"] = 100.0 * cpu / seconds;
        state.counters["passes_per_s"] = static_cast<double>(thread.PassCount()) / seconds;
        state.SetIterationTime(seconds);
    }
    window.hide();
    Fl::wait(0.01);
}

void BM_CameraWindowWithUnit(benchmark::State& state) {
    RunCameraWindow(state, true);
}
void BM_CameraWindowWithoutUnit(benchmark::State& state) {
    RunCameraWindow(state, false);
}

BENCHMARK(BM_CameraWindowWithUnit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_CameraWindowWithoutUnit)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
