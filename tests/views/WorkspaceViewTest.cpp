// The workspace view under a virtual X server: the pointer and wheel table,
// the overlay controls with their auto-repeat, the roll ring, rebuilding the
// widgets, and a screenshot of a plain view. Events go to the view's handle
// as FLTK delivers them (FLTK's event position and button set first).

#include <FL/Fl.H>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/GLTestSupport.h"
#include "views/TextureFont.h"
#include "views/WorkspaceView.h"

namespace {

using namespace zavclient;
using viewstest::DrawOnce;
using viewstest::Pump;
using viewstest::SavePng;
using viewstest::Seconds;
using zavtest::RunUntil;

constexpr int kW = 400;
constexpr int kH = 300;

// A view that draws nothing of its own but the base and the overlay
// controls, as every real view does.
class TestView : public WorkspaceView {
public:
    TestView() : WorkspaceView(0, 0, kW, kH, "workspace view test") {}
    void draw() override {
        WorkspaceView::draw();
        DrawWidgets();
        ++draws;
    }
    using WorkspaceView::SetCamera;
    using WorkspaceView::SetPan;
    int draws = 0;
};

// The six camera values, for comparing all of them at once.
struct Camera {
    float rotationX, rotationY, rotationZ, distance, panX, panY;
};

Camera CameraOf(const WorkspaceView& v) {
    return {v.RotationX(), v.RotationY(), v.RotationZ(), v.Distance(), v.PanX(), v.PanY()};
}

// Points of the overlay controls in a 400 x 300 view, in window pixels with
// y upwards (as the layout places them): the rotation pad's lower-left
// corner is (330, 200), the pan pad's (330, 120), the ring's (320, 190), the
// zoom buttons' (346, 75) and (346, 45).
struct Point {
    int x, yUp;
};
constexpr Point kRotateLeft{339, 227}, kRotateRight{375, 227}, kRotateUp{357, 245},
    kRotateDown{357, 209}, kRotateCentre{357, 227};
constexpr Point kPanLeft{339, 147}, kPanRight{375, 147}, kPanUp{357, 165}, kPanDown{357, 129};
constexpr Point kZoomIn{357, 86}, kZoomOut{357, 56};
constexpr Point kRingRight{392, 227}, kRingTop{357, 262}, kRingLeft{323, 227};

class WorkspaceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // As the client does at start: redraw requests from the auto-repeat
        // thread reach the main thread through Fl::awake.
        viewstest::LockFltkOnce();
        view_ = std::make_unique<TestView>();
        view_->show();
        ASSERT_TRUE(DrawOnce(view_.get()));
        ASSERT_TRUE(view_->HasWidgets());
    }
    void TearDown() override {
        if (view_) {
            Send(FL_RELEASE, 0, 0);
            view_->make_current();
            view_->DestroyWidgets();
            view_->hide();
        }
        view_.reset();
        Fl::wait(0.01);
    }

    // One event at FLTK's position (x, y), y downwards; returns handle's result.
    int Send(int event, int x, int y, int button = FL_LEFT_MOUSE, int dy = 0, int dx = 0) {
        Fl::e_x = x;
        Fl::e_y = y;
        Fl::e_keysym = FL_Button + button;
        Fl::e_dy = dy;
        Fl::e_dx = dx;
        return view_->handle(event);
    }
    int SendAt(int event, Point p, int button = FL_LEFT_MOUSE) {
        return Send(event, p.x, kH - p.yUp, button);
    }

    std::unique_ptr<TestView> view_;
};

TEST_F(WorkspaceViewTest, NewViewStartsFromItsInitialCamera) {
    TestView fresh;
    const Camera c = CameraOf(fresh);
    EXPECT_EQ(c.rotationX, 30.0f);
    EXPECT_EQ(c.rotationY, -30.0f);
    EXPECT_EQ(c.rotationZ, 0.0f);
    EXPECT_EQ(c.distance, 5.0f);
    EXPECT_EQ(c.panX, 0.0f);
    EXPECT_EQ(c.panY, 0.0f);
    EXPECT_EQ(fresh.PanZ(), 0.0f);
    EXPECT_EQ(fresh.GetDragMode(), WorkspaceView::kDragNone);
    // No widget before the first draw; pointer events then reach nothing.
    EXPECT_FALSE(fresh.HasWidgets());
    EXPECT_EQ(fresh.RotationPad(), nullptr);
    fresh.OnMouse(kZoomIn.x, kZoomIn.yUp, WidgetBase::kPress);
    EXPECT_FALSE(fresh.IsAutoRepeating());
}

// The pointer and wheel table: each case starts from the initial camera.
TEST_F(WorkspaceViewTest, PointerAndWheelMoveTheCamera) {
    struct Event {
        int event, x, y, button, dy, dx;
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
        Camera expected;
        int dragMode;
    };
    const int L = FL_LEFT_MOUSE, M = FL_MIDDLE_MOUSE, R = FL_RIGHT_MOUSE;
    const Camera start{30, -30, 0, 5, 0, 0};
    const Case cases[] = {
        {"left drag turns one degree per pixel",
         {{FL_PUSH, 100, 150, L, 0, 0}, {FL_DRAG, 110, 140, L, 0, 0}, {FL_DRAG, 130, 145, L, 0, 0}},
         {25, 0, 0, 5, 0, 0},
         WorkspaceView::kDragRotate},
        {"middle drag pans by distance x 0.0005 per pixel",
         {{FL_PUSH, 100, 150, M, 0, 0}, {FL_DRAG, 120, 160, M, 0, 0}},
         {30, -30, 0, 5, 0.05f, -0.025f},
         WorkspaceView::kDragPan},
        {"right drag upwards zooms in 1/300 m per pixel",
         {{FL_PUSH, 100, 150, R, 0, 0}, {FL_DRAG, 100, 120, R, 0, 0}},
         {30, -30, 0, 4.9f, 0, 0},
         WorkspaceView::kDragZoom},
        {"right drag downwards zooms out",
         {{FL_PUSH, 100, 150, R, 0, 0}, {FL_DRAG, 100, 240, R, 0, 0}},
         {30, -30, 0, 5.3f, 0, 0},
         WorkspaceView::kDragZoom},
        {"right drag stops at 0.01 m",
         {{FL_PUSH, 100, 150, R, 0, 0}, {FL_DRAG, 100, -2000, R, 0, 0}},
         {30, -30, 0, 0.01f, 0, 0},
         WorkspaceView::kDragZoom},
        {"wheel towards the user zooms in 0.04 m per step",
         {{FL_MOUSEWHEEL, 100, 150, 0, 1, 0}, {FL_MOUSEWHEEL, 100, 150, 0, 1, 0}},
         {30, -30, 0, 4.92f, 0, 0},
         WorkspaceView::kDragZoom},
        {"wheel away zooms out",
         {{FL_MOUSEWHEEL, 100, 150, 0, -3, 0}},
         {30, -30, 0, 5.12f, 0, 0},
         WorkspaceView::kDragZoom},
        {"wheel stops at 0.01 m",
         {{FL_MOUSEWHEEL, 100, 150, 0, 500, 0}},
         {30, -30, 0, 0.01f, 0, 0},
         WorkspaceView::kDragZoom},
        {"horizontal wheel changes nothing",
         {{FL_MOUSEWHEEL, 100, 150, 0, 0, 4}},
         start,
         WorkspaceView::kDragNone},
        {"other buttons start no drag",
         {{FL_PUSH, 100, 150, 4, 0, 0}, {FL_DRAG, 150, 200, 4, 0, 0}},
         start,
         WorkspaceView::kDragNone},
        {"release ends the drag",
         {{FL_PUSH, 100, 150, L, 0, 0},
          {FL_RELEASE, 100, 150, L, 0, 0},
          {FL_DRAG, 150, 200, L, 0, 0}},
         start,
         WorkspaceView::kDragNone},
        {"a drag resumes from the last position",
         {{FL_PUSH, 100, 150, R, 0, 0},
          {FL_DRAG, 100, 120, R, 0, 0},
          {FL_RELEASE, 100, 120, R, 0, 0},
          {FL_PUSH, 10, 10, L, 0, 0},
          {FL_DRAG, 12, 13, L, 0, 0}},
         {33, -28, 0, 4.9f, 0, 0},
         WorkspaceView::kDragRotate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Send(FL_RELEASE, 0, 0);
        view_->SetCamera(start.rotationX, start.rotationY, start.rotationZ, start.distance);
        view_->SetPan(0, 0, 0);
        for (const Event& e : c.events) EXPECT_EQ(Send(e.event, e.x, e.y, e.button, e.dy, e.dx), 1);
        const Camera got = CameraOf(*view_);
        EXPECT_NEAR(got.rotationX, c.expected.rotationX, 1e-4f);
        EXPECT_NEAR(got.rotationY, c.expected.rotationY, 1e-4f);
        EXPECT_NEAR(got.rotationZ, c.expected.rotationZ, 1e-4f);
        EXPECT_NEAR(got.distance, c.expected.distance, 1e-5f);
        EXPECT_NEAR(got.panX, c.expected.panX, 1e-6f);
        EXPECT_NEAR(got.panY, c.expected.panY, 1e-6f);
        EXPECT_GE(got.distance, WorkspaceView::kMinDistance);
        EXPECT_EQ(view_->GetDragMode(), c.dragMode);
        EXPECT_FALSE(view_->IsAutoRepeating());
    }
}

// Moving over a control highlights the zone under the pointer, and every
// move asks for a redraw.
TEST_F(WorkspaceViewTest, MovingThePointerHighlightsTheZoneUnderIt) {
    view_->draws = 0;
    EXPECT_EQ(SendAt(FL_MOVE, kRotateUp), 1);
    EXPECT_NE(view_->damage(), 0);
    EXPECT_EQ(view_->RotationPad()->State(), 1 + JoystickWidget::kUp);
    EXPECT_EQ(view_->PanPad()->State(), 0);
    EXPECT_TRUE(RunUntil([&] { return view_->draws > 0; }));
    SendAt(FL_MOVE, kZoomOut);
    EXPECT_EQ(view_->RotationPad()->State(), 0);
    EXPECT_TRUE(view_->ZoomOutButton()->IsHighlighted());
    EXPECT_FALSE(view_->ZoomInButton()->IsHighlighted());
    EXPECT_NE(view_->damage(), 0);
}

// Holding a control steps its camera value per the table, at once and then
// every 10 ms, and redraws the view; releasing stops it (at most one more
// step). The test waits for the steps rather than timing them.
TEST_F(WorkspaceViewTest, HeldControlRepeatsItsStep) {
    struct Case {
        const char* name;
        Point at;
        float Camera::*value;
        float step;
    };
    const Case cases[] = {
        {"rotation pad left", kRotateLeft, &Camera::rotationY, -1.0f},
        {"rotation pad right", kRotateRight, &Camera::rotationY, 1.0f},
        {"rotation pad up", kRotateUp, &Camera::rotationX, -1.0f},
        {"rotation pad down", kRotateDown, &Camera::rotationX, 1.0f},
        {"pan pad left", kPanLeft, &Camera::panX, -0.002f},
        {"pan pad right", kPanRight, &Camera::panX, 0.002f},
        {"pan pad up", kPanUp, &Camera::panY, 0.002f},
        {"pan pad down", kPanDown, &Camera::panY, -0.002f},
        {"zoom-in button", kZoomIn, &Camera::distance, -0.02f},
        {"zoom-out button", kZoomOut, &Camera::distance, 0.02f},
    };
    constexpr int kSteps = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Camera before = CameraOf(*view_);
        view_->draws = 0;
        EXPECT_EQ(SendAt(FL_PUSH, c.at), 1);
        EXPECT_TRUE(view_->IsAutoRepeating());
        const bool stepped = RunUntil([&] {
            return std::fabs(CameraOf(*view_).*c.value - before.*c.value) >=
                   (kSteps - 0.5f) * std::fabs(c.step);
        });
        EXPECT_TRUE(stepped);
        // The press asks for one redraw; the further ones are the updater's
        // requests, which reach the view on the main thread.
        EXPECT_TRUE(RunUntil([&] { return view_->draws >= 3; }));
        EXPECT_EQ(SendAt(FL_RELEASE, c.at), 1);
        EXPECT_FALSE(view_->IsAutoRepeating());
        const float atRelease = CameraOf(*view_).*c.value;
        EXPECT_TRUE(RunUntil([&] { return !view_->IsAutoRepeatThreadRunning(); }));
        const Camera after = CameraOf(*view_);
        EXPECT_LE(std::fabs(after.*c.value - atRelease), std::fabs(c.step) * 1.01f);
        // Whole steps in the right direction.
        const float steps = (after.*c.value - before.*c.value) / c.step;
        EXPECT_GE(steps, kSteps - 0.5f);
        EXPECT_NEAR(steps, std::round(steps), 0.01f);
        // Nothing else moved.
        Camera others = after;
        others.*c.value = before.*c.value;
        EXPECT_EQ(others.rotationX, before.rotationX);
        EXPECT_EQ(others.rotationY, before.rotationY);
        EXPECT_EQ(others.rotationZ, before.rotationZ);
        EXPECT_EQ(others.distance, before.distance);
        EXPECT_EQ(others.panX, before.panX);
        EXPECT_EQ(others.panY, before.panY);
    }
}

TEST_F(WorkspaceViewTest, ZoomInButtonStopsAtTheFloor) {
    view_->SetCamera(30, -30, 0, 0.05f);
    SendAt(FL_PUSH, kZoomIn);
    EXPECT_TRUE(RunUntil([&] { return view_->Distance() == WorkspaceView::kMinDistance; }));
    Pump(0.05);
    EXPECT_EQ(view_->Distance(), WorkspaceView::kMinDistance);
    SendAt(FL_RELEASE, kZoomIn);
}

// A left drag while a control is held moves nothing by itself (only the
// control's own value changes); releasing the button off the control still
// stops the auto-repeat.
TEST_F(WorkspaceViewTest, HeldControlIgnoresDragAndStopsOnReleaseAnywhere) {
    const Camera before = CameraOf(*view_);
    SendAt(FL_PUSH, kZoomIn);
    ASSERT_TRUE(view_->ZoomInButton()->IsPressed());
    EXPECT_TRUE(RunUntil([&] { return view_->Distance() < before.distance; }));
    EXPECT_EQ(Send(FL_DRAG, 100, 100), 1);
    EXPECT_EQ(Send(FL_DRAG, 20, 250), 1);
    const Camera dragged = CameraOf(*view_);
    EXPECT_EQ(dragged.rotationX, before.rotationX);
    EXPECT_EQ(dragged.rotationY, before.rotationY);
    EXPECT_EQ(dragged.panX, before.panX);
    EXPECT_EQ(dragged.panY, before.panY);

    EXPECT_EQ(Send(FL_RELEASE, 20, 250), 1);  // far from the button
    EXPECT_FALSE(view_->IsAutoRepeating());
    EXPECT_FALSE(view_->ZoomInButton()->IsPressed());
    const float atRelease = view_->Distance();
    EXPECT_TRUE(RunUntil([&] { return !view_->IsAutoRepeatThreadRunning(); }));
    EXPECT_LE(std::fabs(view_->Distance() - atRelease), 0.0201f);
}

// A pad's centre starts nothing and leaves the pad as it was; a left drag
// from there turns the scene as anywhere else.
TEST_F(WorkspaceViewTest, PadCentreStartsNothing) {
    SendAt(FL_PUSH, kRotateCentre);
    EXPECT_FALSE(view_->IsAutoRepeating());
    EXPECT_EQ(view_->RotationPad()->State(), 0);
    EXPECT_FALSE(view_->RollRing()->IsPressed());
    Send(FL_DRAG, kRotateCentre.x + 4, kH - kRotateCentre.yUp);
    EXPECT_EQ(view_->RotationY(), -26.0f);
    SendAt(FL_RELEASE, kRotateCentre);
}

// The roll ring starts no auto-repeat; a left drag turns the scene about Z
// by the angle the pointer sweeps around the ring's centre, and the ring's
// picture turns with it.
TEST_F(WorkspaceViewTest, RollRingRollsTheSceneOnLeftDrag) {
    SendAt(FL_PUSH, kRingRight);
    ASSERT_TRUE(view_->RollRing()->IsPressed());
    EXPECT_FALSE(view_->IsAutoRepeating());
    const struct {
        Point to;
        float rotationZ;
    } steps[] = {{kRingTop, 90.0f}, {kRingLeft, 180.0f}, {kRingTop, 90.0f}};
    for (const auto& s : steps) {
        SendAt(FL_DRAG, s.to);
        EXPECT_NEAR(view_->RotationZ(), s.rotationZ, 1e-4f);
        EXPECT_EQ(view_->RollRingAngle(), view_->RotationZ());
        EXPECT_NE(view_->damage(), 0);
    }
    EXPECT_EQ(view_->RotationX(), 30.0f);
    EXPECT_EQ(view_->RotationY(), -30.0f);
    SendAt(FL_RELEASE, kRingTop);
    EXPECT_FALSE(view_->RollRing()->IsPressed());
    // The next left drag away from the ring turns the scene about X and Y.
    Send(FL_PUSH, 100, 100);
    Send(FL_DRAG, 101, 100);
    EXPECT_EQ(view_->RotationY(), -29.0f);
    EXPECT_NEAR(view_->RotationZ(), 90.0f, 1e-4f);
}

TEST(WorkspaceViewRollTest, RollAngleStepIsTheDifferenceOfTheAngles) {
    const struct {
        int x, y, refX, refY;
        float step;
    } cases[] = {
        {0, 10, 10, 0, 90.0f},          // a quarter turn anticlockwise
        {10, 0, 0, 10, -90.0f},         // and back
        {10, 10, 10, 0, 45.0f},         // lengths do not matter
        {-10, -1, -10, 1, -348.5788f},  // across the negative X axis: a jump of nearly -360
        {5, 5, -1, -1, 180.0f},         // from the initial reference
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(WorkspaceView::RollAngleStep(c.x, c.y, c.refX, c.refY), c.step, 1e-3f)
            << c.x << "," << c.y << " from " << c.refX << "," << c.refY;
    }
}

// DestroyWidgets takes the widgets and the font away (and stops a held
// control, whose release can no longer arrive); pointer events meanwhile do
// nothing; the next draw builds them again in the current context.
TEST_F(WorkspaceViewTest, DestroyWidgetsThenDrawRebuildsThem) {
    SendAt(FL_PUSH, kZoomIn);
    ASSERT_TRUE(view_->IsAutoRepeating());
    view_->make_current();
    view_->DestroyWidgets();
    EXPECT_FALSE(view_->HasWidgets());
    EXPECT_EQ(view_->RollRing(), nullptr);
    EXPECT_EQ(view_->ZoomInButton(), nullptr);
    EXPECT_FALSE(TextureFontExists());
    EXPECT_FALSE(view_->IsAutoRepeating());

    EXPECT_EQ(SendAt(FL_MOVE, kRotateUp), 1);
    EXPECT_EQ(SendAt(FL_DRAG, kRotateUp), 1);
    EXPECT_EQ(SendAt(FL_RELEASE, kRotateUp), 1);
    EXPECT_EQ(SendAt(FL_PUSH, kZoomOut), 1);
    EXPECT_FALSE(view_->IsAutoRepeating());
    SendAt(FL_RELEASE, kZoomOut);

    ASSERT_TRUE(DrawOnce(view_.get()));
    ASSERT_TRUE(view_->HasWidgets());
    for (WidgetBase* w :
         std::vector<WidgetBase*>{view_->RollRing(), view_->RotationPad(), view_->PanPad(),
                                  view_->ZoomInButton(), view_->ZoomOutButton()}) {
        ASSERT_NE(w, nullptr);
        for (int i = 0; i < w->TextureCount(); ++i) {
            ASSERT_NE(w->TextureAt(i), nullptr);
            EXPECT_TRUE(w->TextureAt(i)->HasPicture()) << i;
        }
    }
    // The rebuilt controls answer again.
    SendAt(FL_PUSH, kZoomOut);
    EXPECT_TRUE(view_->IsAutoRepeating());
    SendAt(FL_RELEASE, kZoomOut);
    EXPECT_FALSE(view_->IsAutoRepeating());
}

// A plain view: the 0.92 grey background, the small green grid at the
// origin (the window's centre) and the five overlay controls at their
// places. The screenshot is kept in the build folder.
TEST_F(WorkspaceViewTest, PlainViewScreenshot) {
    const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(view_.get());
    ASSERT_EQ(rgb.size(), static_cast<std::size_t>(kW) * kH * 3);
    EXPECT_TRUE(SavePng("workspace-view-plain", kW, kH, rgb));
    // The pixels' rows run from the top; yUp counts from the bottom.
    auto pixel = [&](int x, int yUp) {
        return &rgb[(static_cast<std::size_t>(kH - 1 - yUp) * kW + x) * 3];
    };
    auto isBackground = [&](int x, int yUp) {
        const unsigned char* p = pixel(x, yUp);
        // 0.92 of 255, rounded either way.
        return p[0] >= 234 && p[0] <= 235 && p[1] == p[0] && p[2] == p[0];
    };
    EXPECT_TRUE(isBackground(10, 10));
    EXPECT_TRUE(isBackground(200, 290));
    // Green grid pixels near the centre, none far from it.
    int green = 0, farGreen = 0;
    for (int yUp = 0; yUp < kH; ++yUp) {
        for (int x = 0; x < 300; ++x) {
            const unsigned char* p = pixel(x, yUp);
            if (p[1] > 100 && p[0] < 60 && p[2] < 60) {
                const bool near = std::abs(x - kW / 2) < 30 && std::abs(yUp - kH / 2) < 30;
                (near ? green : farGreen)++;
            }
        }
    }
    EXPECT_GT(green, 10);
    EXPECT_EQ(farGreen, 0);
    // Each control's box is drawn over the background.
    const struct {
        const char* name;
        int x, yUp, size;
    } boxes[] = {{"roll ring", 320, 190, 75},
                 {"rotation pad", 330, 200, 55},
                 {"pan pad", 330, 120, 55},
                 {"zoom-in", 346, 75, 23},
                 {"zoom-out", 346, 45, 23}};
    for (const auto& b : boxes) {
        int drawn = 0;
        for (int yUp = b.yUp; yUp < b.yUp + b.size; ++yUp)
            for (int x = b.x; x < b.x + b.size; ++x) drawn += isBackground(x, yUp) ? 0 : 1;
        EXPECT_GT(drawn, b.size * b.size / 5) << b.name;
    }
    // Between the controls and below them: background.
    EXPECT_TRUE(isBackground(357, 20));
    EXPECT_TRUE(isBackground(357, 110));
}

// The auto-repeat thread steps a camera value while the main thread draws,
// zooms with the wheel and reads the camera: the value is shared safely
// (run under ThreadSanitizer), and the redraws arrive through the event
// loop.
TEST_F(WorkspaceViewTest, ThreadAutoRepeatWhileTheMainThreadDrawsAndZooms) {
    SendAt(FL_PUSH, kZoomOut);
    ASSERT_TRUE(view_->IsAutoRepeating());
    const double deadline = Seconds() + 20.0;
    int wheel = 0;
    view_->draws = 0;
    const float start = view_->Distance();
    // The wheel goes back and forth (no net change) while the control
    // zooms out 0.02 m a step.
    auto zoomedOut = [&] { return view_->Distance() - start >= 30 * 0.02f; };
    while (Seconds() < deadline && (view_->draws < 30 || !zoomedOut())) {
        Send(FL_MOUSEWHEEL, 100, 100, 0, (wheel++ % 2) != 0 ? 1 : -1);
        view_->redraw();
        Fl::wait(0.002);
        EXPECT_GE(view_->Distance(), WorkspaceView::kMinDistance);
    }
    EXPECT_GE(view_->draws, 30);
    EXPECT_TRUE(zoomedOut());
    SendAt(FL_RELEASE, kZoomOut);
    EXPECT_FALSE(view_->IsAutoRepeating());
}

// Deleting a view while a control is held: its auto-repeat thread ends
// before the camera values go, and redraw requests still queued for it do
// nothing.
TEST_F(WorkspaceViewTest, ThreadDeletingAViewWhileAControlIsHeld) {
    for (int round = 0; round < 5; ++round) {
        auto other = std::make_unique<TestView>();
        other->show();
        ASSERT_TRUE(DrawOnce(other.get()));
        Fl::e_x = kZoomOut.x;
        Fl::e_y = kH - kZoomOut.yUp;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        other->handle(FL_PUSH);
        ASSERT_TRUE(other->IsAutoRepeating());
        const float start = other->Distance();
        EXPECT_TRUE(RunUntil([&] { return other->Distance() > start + 0.05f; }));
        other.reset();  // still held
        Pump(0.05);
    }
}

}  // namespace
