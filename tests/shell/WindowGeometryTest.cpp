// The main window's stored geometry brought onto the screens and into its
// size range before it is applied.

#include "shell/WindowGeometry.h"

#include <climits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

namespace zavclient {

// GoogleTest finds this function by argument-dependent lookup, so it has to stand in the namespace
// of WindowRect. A failed comparison then prints the four numbers.
void PrintTo(const WindowRect& r, std::ostream* out) {
    *out << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

}  // namespace zavclient

namespace {

using zavclient::FitWindowGeometry;
using zavclient::WindowRect;

// The expected rows below are worked out from these two minimums: 580 is 1600 - 1020 and 500 is
// 1200 - 700. Changing either one means recalculating the tables.
constexpr int kMinWidth = 1020;
constexpr int kMinHeight = 700;

struct Row {
    const char* what;
    WindowRect wanted;
    WindowRect fitted;
};

void ExpectRows(const std::vector<WindowRect>& screens, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.fitted, FitWindowGeometry(row.wanted, kMinWidth, kMinHeight, screens));
    }
}

TEST(WindowGeometryTest, OneScreen) {
    const std::vector<WindowRect> screen = {{0, 0, 1600, 1200}};
    // The size is settled before the position: at {1000, 900, 10, 10} the window first grows to
    // 1020 x 700, and then moves to 580, 500 so that it ends at the screen's edges. A window
    // partly off the screen keeps its place while enough of it shows: x = -500 leaves 600 of 1100
    // columns and stays, but x = 1550 leaves only 50 and becomes 1600 - 1100 = 500.
    const std::vector<Row> rows = {
        {"on the screen", {100, 120, 1100, 750}, {100, 120, 1100, 750}},
        {"partly off, enough shown", {-500, 50, 1100, 750}, {-500, 50, 1100, 750}},
        {"the minimum size", {0, 0, 1020, 700}, {0, 0, 1020, 700}},
        {"the screen's size", {0, 0, 1600, 1200}, {0, 0, 1600, 1200}},
        {"huge size", {100, 120, 100000, 100000}, {0, 0, 1600, 1200}},
        {"zero size", {0, 0, 0, 0}, {0, 0, 1020, 700}},
        {"negative size", {100, 120, -3, -4}, {100, 120, 1020, 700}},
        {"below the minimum near the edge", {1000, 900, 10, 10}, {580, 500, 1020, 700}},
        {"far right", {100000, 100, 1100, 750}, {500, 100, 1100, 750}},
        {"far left and up", {-100000, -100000, 1100, 750}, {0, 0, 1100, 750}},
        {"beyond 16 bits", {2000000000, 2000000000, 1100, 750}, {500, 450, 1100, 750}},
        {"too little shown at the right", {1550, 50, 1100, 750}, {500, 50, 1100, 750}},
        {"too little shown at the top", {100, -740, 1100, 750}, {100, 0, 1100, 750}},
        {"int extremes", {INT_MIN, INT_MAX, INT_MAX, INT_MIN}, {0, 500, 1600, 700}},
    };
    ExpectRows(screen, rows);
}

TEST(WindowGeometryTest, TwoScreens) {
    // A wide screen and a smaller one on its right.
    const std::vector<WindowRect> screens = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // A window may span both screens, but its size is limited by one of them: a width of 5000
    // becomes 1920, not the joint 3200. Past the right end, x becomes 1920 + 1280 - 1100 = 2100.
    const std::vector<Row> rows = {
        {"on the right screen", {2000, 100, 1100, 750}, {2000, 100, 1100, 750}},
        {"across both", {1500, 100, 1100, 750}, {1500, 100, 1100, 750}},
        {"beyond the right one", {10000, 100, 1100, 750}, {2100, 100, 1100, 750}},
        {"beyond the left one", {-10000, 300, 1100, 750}, {0, 300, 1100, 750}},
        {"taller than the right one", {2000, 100, 1100, 1100}, {2000, 0, 1100, 1024}},
        {"wider than both", {0, 0, 5000, 800}, {0, 0, 1920, 800}},
    };
    ExpectRows(screens, rows);
}

TEST(WindowGeometryTest, SmallOrNoScreen) {
    // The window's minimum wins over a smaller screen.
    ExpectRows({{0, 0, 800, 600}}, {{"small screen", {50, 50, 1100, 750}, {0, 0, 1020, 700}}});
    // With an empty screen list the wanted position is dropped for the origin, and the minimum
    // size still applies.
    ExpectRows({}, {{"no screen", {5, 5, 10, 10}, {0, 0, 1020, 700}}});
}

}  // namespace
