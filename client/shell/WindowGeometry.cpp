#include "shell/WindowGeometry.h"

#include <FL/Fl.H>

#include <algorithm>
#include <cstdint>

namespace zavclient {

namespace {

// Coordinates are widened before they are added: a stored position of
// 2000000000 plus a width overflows an int.
using Wide = std::int64_t;

Wide Overlap(Wide start, Wide length, Wide otherStart, Wide otherLength) {
    const Wide low = std::max(start, otherStart);
    const Wide high = std::min(start + length, otherStart + otherLength);
    return std::max<Wide>(0, high - low);
}

Wide OverlapArea(const WindowRect& a, const WindowRect& b) {
    return Overlap(a.x, a.w, b.x, b.w) * Overlap(a.y, a.h, b.y, b.h);
}

// How far a coordinate lies outside [start, start + length).
Wide Outside(Wide value, Wide start, Wide length) {
    if (value < start) return start - value;
    if (value >= start + length) return value - (start + length) + 1;
    return 0;
}

// In double: the squares of two distances of 2^32 do not fit 64 bits.
double SquaredDistance(const WindowRect& screen, Wide x, Wide y) {
    const double dx = static_cast<double>(Outside(x, screen.x, screen.w));
    const double dy = static_cast<double>(Outside(y, screen.y, screen.h));
    return dx * dx + dy * dy;
}

// The screen the window overlaps most, else the one nearest its corner.
const WindowRect& ChooseScreen(const WindowRect& window, const std::vector<WindowRect>& screens) {
    const WindowRect* best = &screens.front();
    Wide bestArea = 0;
    for (const WindowRect& screen : screens) {
        const Wide area = OverlapArea(window, screen);
        if (area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (bestArea > 0) return *best;
    double bestDistance = SquaredDistance(*best, window.x, window.y);
    for (const WindowRect& screen : screens) {
        const double distance = SquaredDistance(screen, window.x, window.y);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &screen;
        }
    }
    return *best;
}

int Clamp(Wide value, Wide low, Wide high) {
    return static_cast<int>(std::max(low, std::min(value, high)));
}

// The size brought into [minimum, the screen's size]; the minimum wins.
int FitLength(int length, int minimum, int screenLength) {
    return Clamp(length, minimum, std::max(minimum, screenLength));
}

bool EnoughOnScreen(const WindowRect& window, const WindowRect& screen) {
    const Wide wide = Overlap(window.x, window.w, screen.x, screen.w);
    const Wide high = Overlap(window.y, window.h, screen.y, screen.h);
    return wide >= std::min(window.w, kMinVisibleWidth) &&
           high >= std::min(window.h, kMinVisibleHeight);
}

// The shortest move that puts [start, start + length) into the screen's
// span; a window longer than the span starts where the span does.
int MoveInto(Wide start, Wide length, Wide spanStart, Wide spanLength) {
    return Clamp(start, spanStart, std::max(spanStart, spanStart + spanLength - length));
}

}  // namespace

WindowRect FitWindowGeometry(const WindowRect& wanted, int minWidth, int minHeight,
                             const std::vector<WindowRect>& screens) {
    if (screens.empty())
        return FitWindowGeometry(wanted, minWidth, minHeight, {{0, 0, minWidth, minHeight}});
    // The screen is chosen with the size at least the minimum: a 1 x 1
    // window just off an edge still belongs to the screen beside it.
    WindowRect fitted = wanted;
    fitted.w = std::max(wanted.w, minWidth);
    fitted.h = std::max(wanted.h, minHeight);
    const WindowRect& screen = ChooseScreen(fitted, screens);
    fitted.w = FitLength(wanted.w, minWidth, screen.w);
    fitted.h = FitLength(wanted.h, minHeight, screen.h);
    const bool resized = fitted.w != wanted.w || fitted.h != wanted.h;
    if (resized || !EnoughOnScreen(fitted, screen)) {
        fitted.x = MoveInto(fitted.x, fitted.w, screen.x, screen.w);
        fitted.y = MoveInto(fitted.y, fitted.h, screen.y, screen.h);
    }
    return fitted;
}

std::vector<WindowRect> DisplayScreens() {
    std::vector<WindowRect> screens;
    const int count = Fl::screen_count();
    for (int n = 0; n < count; ++n) {
        WindowRect screen;
        Fl::screen_xywh(screen.x, screen.y, screen.w, screen.h, n);
        if (screen.w > 0 && screen.h > 0) screens.push_back(screen);
    }
    return screens;
}

}  // namespace zavclient
