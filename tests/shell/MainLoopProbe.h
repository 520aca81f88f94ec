#pragma once
// Whether another process's main loop (the zav-client program's) still
// answers, seen from outside through the X server: the test paints a patch
// over a corner of the program's main window and sends the window an
// Expose event for it; a loop that runs repaints the patch from the
// window's own buffer, a loop that is stuck leaves it. Nothing of the
// program's state changes.

#include "ScreenshotSupport.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace shelltest {

namespace probe {

// The patch: in the menu bar's left corner, which no subwindow covers.
constexpr int kPatchX = 4;
constexpr int kPatchY = 4;
constexpr int kPatchSize = 8;
constexpr unsigned long kPatchColour = 0xFF00FF;

inline bool PatchShows(Display* display, Window window) {
    XImage* image = XGetImage(display, window, kPatchX + kPatchSize / 2, kPatchY + kPatchSize / 2,
                              1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const bool shows = (XGetPixel(image, 0, 0) & 0xFFFFFF) == kPatchColour;
    XDestroyImage(image);
    return shows;
}

inline void SendExpose(Display* display, Window window) {
    XEvent event{};
    event.xexpose.type = Expose;
    event.xexpose.display = display;
    event.xexpose.window = window;
    event.xexpose.x = kPatchX;
    event.xexpose.y = kPatchY;
    event.xexpose.width = kPatchSize;
    event.xexpose.height = kPatchSize;
    event.xexpose.count = 0;
    XSendEvent(display, window, False, ExposureMask, &event);
    XFlush(display);
}

}  // namespace probe

// The seconds the main thread of process `pid` (its first thread) has been
// running or ready to run, waiting for a processor, by the kernel's count;
// nothing when that cannot be read (the process gone). Time beyond these
// seconds the thread spent blocked (in a wait, a sleep, a lock).
inline std::optional<double> MainThreadBusySeconds(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/schedstat");
    unsigned long long running = 0;
    unsigned long long waiting = 0;
    if (!(stat >> running >> waiting)) return std::nullopt;
    return static_cast<double>(running + waiting) / 1e9;
}

// The seconds the viewable window titled `title` took to repaint the
// patch, waiting at most `seconds`; `seconds` itself when it never did,
// and nothing when there is no such window or the patch could not be
// painted (the window covered there).
inline std::optional<double> MainLoopAnswerTime(const std::string& title, double seconds) {
    // The program may close its window at any moment (it ends): a request on
    // a window that is gone then fails, and only ends the probe.
    const XErrorsIgnored errorsIgnored;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    std::optional<double> answer;
    const Window window = FindWindowByTitle(display, DefaultRootWindow(display), title);
    XWindowAttributes attributes{};
    if (window != 0 && XGetWindowAttributes(display, window, &attributes) != 0 &&
        attributes.map_state == IsViewable) {
        GC gc = XCreateGC(display, window, 0, nullptr);
        XSetForeground(display, gc, probe::kPatchColour);
        XFillRectangle(display, window, gc, probe::kPatchX, probe::kPatchY, probe::kPatchSize,
                       probe::kPatchSize);
        XFreeGC(display, gc);
        XSync(display, False);
        if (probe::PatchShows(display, window)) {
            const auto start = std::chrono::steady_clock::now();
            probe::SendExpose(display, window);
            double waited = 0.0;
            while (probe::PatchShows(display, window) && waited < seconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                waited =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
            answer = std::min(waited, seconds);
        }
    }
    XCloseDisplay(display);
    return answer;
}

}  // namespace shelltest
