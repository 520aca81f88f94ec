#pragma once
// Helpers for the views' drawing tests, on top of the GUI test support
// (waiting in the event loop, drawing, reading a window's pixels): the clock,
// pumping the loop for a while, drawing a view that counts its draws, saving
// pixels into this folder's build folder and counting pixels.

#include <FL/Fl.H>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/FltkLock.h"
#include "support/GuiTestSupport.h"

namespace viewstest {

// Chooses Mesa's plain software rasterizer before the first GL context (its
// LLVM-based one frees memory with a mismatched deallocator, which
// AddressSanitizer stops at); true when there is an X display to draw on.
inline bool UseSoftwareGL() {
    setenv("GALLIUM_DRIVER", "softpipe", 0);
    setenv("DRAW_USE_LLVM", "0", 0);
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// As the client does at start: takes FLTK's lock once, on the main thread,
// so that redraw requests from other threads reach it through Fl::awake.
inline void LockFltkOnce() {
    zavclient::LockFltkForThreads();
}

// Seconds on the steady clock.
inline double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Runs the event loop (awake callbacks, redraws) for the given time.
inline void Pump(double seconds) {
    const double end = Seconds() + seconds;
    while (Seconds() < end) Fl::wait(0.005);
}

// For a view that counts its draws in `draws`: waits until it is shown, then
// until FLTK has drawn it once more (a busy machine may need several passes
// of the event loop before the first one). False when either did not happen
// in time.
template <typename View>
bool DrawOnce(View* view) {
    if (!zavtest::RunUntil([&] { return view->shown() && view->visible(); })) return false;
    const int before = view->draws;
    view->redraw();
    return zavtest::RunUntil([&] {
        Fl::flush();
        return view->draws > before;
    });
}

// Saves pixels (RGB, rows from the top) as <build folder>/<name>.png.
inline bool SavePng(const std::string& name, int width, int height,
                    const std::vector<unsigned char>& rgb) {
    return zavtest::WritePng(std::string(ZAV_VIEWS_SCREENSHOT_DIR) + "/" + name + ".png", width,
                             height, rgb);
}

// Counts the pixels (RGB) for which test(r, g, b) holds.
template <typename Test>
int CountPixels(const std::vector<unsigned char>& rgb, Test test) {
    int count = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        if (test(rgb[i], rgb[i + 1], rgb[i + 2])) ++count;
    }
    return count;
}

}  // namespace viewstest
