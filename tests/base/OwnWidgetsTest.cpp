// GoogleTest before FLTK: FLTK's headers bring X11 macros that clash with it.
#include "support/GuiTestSupport.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/DecimalSpinner.h"
#include "base/Fl_Center_Window.h"
#include "base/Fl_Fixed_Tile.h"
#include "base/Fl_Mac_Button.h"
#include "base/ZAV_Float_Input.h"

namespace {

using zavclient::Fl_Mac_Button;
using zavclient::ZAV_Float_Input;

TEST(FloatInputTest, GetValueReadsOnlyWholeNumbers) {
    ZAV_Float_Input input(0, 0, 100, 20);
    struct Case {
        const char* text;
        float expected;
    };
    for (const Case& c : {Case{"", 0.0f}, Case{"abc", 0.0f}, Case{"1.5x", 0.0f}, Case{" 1.5", 0.0f},
                          Case{"2.5", 2.5f}, Case{"-3e2", -300.0f}, Case{".25", 0.25f}}) {
        input.value(c.text);
        EXPECT_EQ(c.expected, input.GetValue()) << '"' << c.text << '"';
    }
    for (const char* text : {"nan", "NaN", "-nan"}) {
        input.value(text);
        EXPECT_TRUE(std::isnan(input.GetValue())) << text;
    }
    for (const char* text : {"inf", "INF", "Infinity", "+infinity"}) {
        input.value(text);
        EXPECT_EQ(INFINITY, input.GetValue()) << text;
    }
    input.value("-Inf");
    EXPECT_EQ(-INFINITY, input.GetValue());
}

TEST(FloatInputTest, SetValueWritesSixSignificantDigits) {
    ZAV_Float_Input input(0, 0, 100, 20);
    struct Case {
        float value;
        const char* expected;
    };
    for (const Case& c : {Case{0.1f, "0.1"}, Case{1234567.0f, "1.23457e+06"}, Case{1e-7f, "1e-07"},
                          Case{0.5f, "0.5"}, Case{-2.0f, "-2"}}) {
        input.SetValue(c.value);
        EXPECT_STREQ(c.expected, input.value());
    }
}

class OwnWidgetsTest : public zavtest::GuiTest {};

// Typed ids are decimal, as in the other integer fields: leading zeros are
// no octal, "0x" no hexadecimal; a text that is no whole decimal number
// leaves the id as it was, and one beyond the range gives the nearer bound.
TEST_F(OwnWidgetsTest, IdSpinnerReadsTypedNumbersAsDecimal) {
    Fl_Double_Window window(300, 100, "Spinner");
    zavclient::DecimalSpinner spinner(10, 10, 120, 25, "ID");
    window.end();
    spinner.range(0, 99);
    spinner.step(1);
    spinner.value(9);
    int callbacks = 0;
    spinner.callback([](Fl_Widget*, void* n) { ++*static_cast<int*>(n); }, &callbacks);
    window.show();
    ASSERT_TRUE(zavtest::RunUntil([&] { return window.shown() != 0; }));
    struct Case {
        const char* typed;
        double value;
        const char* shown;
        int callbacks;  // run by this entry
    };
    const Case cases[] = {
        {"42", 42, "42", 1}, {"010", 10, "10", 1}, {"08", 8, "8", 1},
        {"0x10", 8, "8", 0}, {"150", 99, "99", 1}, {"-5", 0, "0", 1},
        {" 7 ", 7, "7", 1},  {"", 7, "7", 0},      {"0x1F", 7, "7", 0},
    };
    auto* input = static_cast<Fl_Input*>(spinner.child(0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        const int before = callbacks;
        input->take_focus();
        // The whole text replaced as a paste would, past the field's own
        // filter of keystrokes.
        input->replace(0, input->size(), c.typed);
        zavtest::SendKey(&window, FL_Enter, "\r");
        EXPECT_EQ(c.value, spinner.value());
        EXPECT_STREQ(c.shown, input->value());
        EXPECT_EQ(c.callbacks, callbacks - before);
    }
}

TEST_F(OwnWidgetsTest, EnterPressesOnlyTheDefaultButton) {
    Fl_Double_Window window(300, 100, "Buttons");
    Fl_Mac_Button plain(10, 10, 90, 25, "Plain");
    Fl_Mac_Button chosen(110, 10, 90, 25, "Default");
    window.end();
    chosen.isDefault = true;
    int plainPresses = 0, defaultPresses = 0;
    plain.callback([](Fl_Widget*, void* n) { ++*static_cast<int*>(n); }, &plainPresses);
    chosen.callback([](Fl_Widget*, void* n) { ++*static_cast<int*>(n); }, &defaultPresses);
    window.show();
    ASSERT_TRUE(zavtest::RunUntil([&] { return window.shown() != 0; }));

    zavtest::SendKey(&window, FL_Enter, "\r");
    zavtest::SendKey(&window, FL_KP_Enter, "\r");
    EXPECT_EQ(2, defaultPresses);
    EXPECT_EQ(0, plainPresses);

    chosen.isDefault = false;
    zavtest::SendKey(&window, FL_Enter, "\r");
    EXPECT_EQ(2, defaultPresses);
    EXPECT_EQ(0, plainPresses);

    zavtest::Click(&plain);
    EXPECT_EQ(1, plainPresses);
}

TEST_F(OwnWidgetsTest, OnlyTheDefaultButtonIsFramedInBlack) {
    Fl_Double_Window window(220, 45, "Frames");
    Fl_Mac_Button plain(10, 10, 90, 25, "Plain");
    Fl_Mac_Button chosen(120, 10, 90, 25, "Default");
    window.end();
    chosen.isDefault = true;
    window.show();
    ASSERT_TRUE(zavtest::DrawNow(&window));
    const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(&window);
    ASSERT_EQ(220u * 45u * 3u, rgb.size());
    const auto isBlack = [&](int x, int y) {
        const size_t i = (static_cast<size_t>(y) * 220 + x) * 3;
        return rgb[i] == 0 && rgb[i + 1] == 0 && rgb[i + 2] == 0;
    };
    // The default button's frame runs round its whole outline.
    for (const auto& [x, y] : {std::pair{120, 10}, {209, 10}, {120, 34}, {209, 34}, {160, 10}})
        EXPECT_TRUE(isBlack(x, y)) << x << "," << y;
    // The plain button's top-left edge is its box's light edge.
    EXPECT_FALSE(isBlack(10, 10));
    EXPECT_FALSE(isBlack(50, 10));
    EXPECT_FALSE(zavtest::SaveScreenshot(&window, "mac-buttons").empty());
}

TEST_F(OwnWidgetsTest, CenterWindowStartsInTheMiddleOfTheScreen) {
    zavclient::Fl_Center_Window window(401, 301, "Centre");
    EXPECT_EQ((Fl::w() - 401) / 2, window.x());
    EXPECT_EQ((Fl::h() - 301) / 2, window.y());
}

TEST_F(OwnWidgetsTest, FixedTileResizesLikeATileButItsDividerDoesNotMove) {
    Fl_Double_Window window(200, 100, "Tile");
    zavclient::Fl_Fixed_Tile tile(0, 0, 200, 100);
    Fl_Box left(0, 0, 100, 100);
    Fl_Box right(100, 0, 100, 100);
    left.box(FL_DOWN_BOX);
    right.box(FL_DOWN_BOX);
    tile.end();
    window.end();
    window.resizable(&tile);
    window.show();
    ASSERT_TRUE(zavtest::RunUntil([&] { return window.shown() != 0; }));

    // A drag on the divider leaves the children alone.
    zavtest::PressAndRelease(&window, 100, 50, 150, 50);
    EXPECT_EQ(100, left.w());
    EXPECT_EQ(100, right.x());

    // Growing: edges at the group's right move with it, the divider stays.
    tile.resize(0, 0, 300, 140);
    EXPECT_EQ(0, left.x());
    EXPECT_EQ(100, left.w());
    EXPECT_EQ(100, right.x());
    EXPECT_EQ(200, right.w());
    EXPECT_EQ(140, right.h());

    // Shrinking below the divider limits the inner edges to the new right.
    tile.resize(0, 0, 80, 140);
    EXPECT_EQ(80, left.w());
    EXPECT_EQ(80, right.x());
    EXPECT_EQ(0, right.w());
}

}  // namespace
