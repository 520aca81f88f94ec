// The Tracking options page's camera controls as the user drives them: the
// shutter slider and its microsecond field, and the IR lighting slider,
// each sending to the selected unit of the fake tracker interface (run under
// a virtual X server: xvfb-run).

#include "MainWindowFixture.h"

#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>

#include <cmath>
#include <string>
#include <vector>

namespace {

using mainwintest::MainWindowFixture;

class TrackingOptionsTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        unit = fake.AddUnit({});
        ASSERT_EQ(0, SelectUnit(0));
        // The ranges the refresh gives a unit whose shutter runs from 10 to
        // 70 microseconds: the slider in seconds, step (max - min) / 60.
        ui().shutterSlider->bounds(10e-6, 70e-6);
        ui().shutterSlider->step((70e-6 - 10e-6) / 60);
        ui().shutterSlider->value(40e-6);
        ui().shutterInput->bounds(10, 70);
        ui().shutterInput->value(40);
        ShowWindow();
        fake.ClearCalls();
    }

    // A mouse event at (x, y) of the main window through FLTK's dispatch,
    // the left button held for everything but the release.
    void Mouse(int event, int x, int y) {
        Fl::e_x = x;
        Fl::e_y = y;
        Fl::e_x_root = window->x_root() + x;
        Fl::e_y_root = window->y_root() + y;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON1;
        Fl::e_is_click = 0;
        Fl::handle(event, window.get());
    }

    std::uint32_t unit = 0;
};

// Dragging the slider keeps the field in step, in whole microseconds, and
// sends nothing; letting go sends the slider's value once.
TEST_F(TrackingOptionsTest, ShutterSliderDragFollowsInFieldAndSendsOnRelease) {
    Fl_Slider* slider = ui().shutterSlider;
    const int y = slider->y() + slider->h() / 2;
    Mouse(FL_PUSH, slider->x() + 10, y);
    std::vector<double> seen;
    for (int x = slider->x() + 20; x < slider->x() + slider->w() - 10; x += 25) {
        Mouse(FL_DRAG, x, y);
        SCOPED_TRACE(testing::Message() << "slider at " << slider->value());
        EXPECT_EQ(std::round(slider->value() * 1e6), ui().shutterInput->value());
        EXPECT_EQ(0, fake.CountCalls("SetShutter("));
        seen.push_back(slider->value());
    }
    // The drag moved the value on its way.
    ASSERT_GT(seen.size(), 3u);
    EXPECT_LT(seen.front(), seen.back());
    Mouse(FL_RELEASE, slider->x() + slider->w() - 30, y);
    EXPECT_EQ(1, fake.CountCalls("SetShutter("));
    EXPECT_FLOAT_EQ(static_cast<float>(slider->value()), fake.UnitValue(unit, "Shutter"));
    EXPECT_EQ(std::round(slider->value() * 1e6), ui().shutterInput->value());
}

// Enter in the microsecond field sends the value in seconds, clamped into
// the field's range first; typing alone sends nothing.
TEST_F(TrackingOptionsTest, ShutterFieldSendsSecondsClampedOnEnter) {
    struct Case {
        const char* typed;
        double micros;
    };
    for (const Case& c : {Case{"20", 20}, Case{"100", 70}, Case{"3", 10}, Case{"40", 40}}) {
        SCOPED_TRACE(c.typed);
        fake.ClearCalls();
        Fl_Input& text = ui().shutterInput->input;
        ui().shutterInput->take_focus();
        text.value("");
        zavtest::TypeText(window.get(), c.typed);
        EXPECT_EQ(0, fake.CountCalls("SetShutter("));
        zavtest::SendKey(window.get(), FL_Enter);
        EXPECT_EQ(1, fake.CountCalls("SetShutter("));
        EXPECT_FLOAT_EQ(static_cast<float>(c.micros / 1e6), fake.UnitValue(unit, "Shutter"));
        EXPECT_EQ(c.micros, ui().shutterInput->value());
    }
}

// The IR lighting slider sends its whole level once, when the mouse lets go.
TEST_F(TrackingOptionsTest, IrIntensitySendsTheLevelOnRelease) {
    Fl_Slider* slider = ui().irIntensitySlider;
    const int y = slider->y() + slider->h() / 2;
    Mouse(FL_PUSH, slider->x() + 5, y);
    for (int x = slider->x() + 20; x < slider->x() + slider->w() * 2 / 3; x += 20) {
        Mouse(FL_DRAG, x, y);
        EXPECT_EQ(0, fake.CountCalls("SetLegacyValue51("));
    }
    Mouse(FL_RELEASE, slider->x() + slider->w() * 2 / 3, y);
    EXPECT_EQ(1, fake.CountCalls("SetLegacyValue51("));
    const double level = fake.UnitValue(unit, "LegacyValue51", -1);
    EXPECT_EQ(std::trunc(slider->value()), level);
    EXPECT_GT(level, 3);
}

}  // namespace
