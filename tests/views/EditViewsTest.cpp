// The model editor's views under a virtual X server: the drag table of the
// projection views (move, rotate, zoom, pan) driven through their handle as
// FLTK delivers events, picking against what a real draw left under the
// pointer, the quick-click rule on a controllable clock, and a screenshot of
// the four views with a model.

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"
#include "views/EditView.h"
#include "views/EditView3D.h"
#include "views/EditViewProj.h"
#include "views/GLTestSupport.h"

// From FLTK's platform header, which brings X11 macros that clash with
// GoogleTest.
void fl_open_display();

namespace {

using zavclient::EditView;
using zavclient::EditView3D;
using zavclient::EditViewProj;
using zavtest::ReadWindowPixels;
using zavtest::RunUntil;

// Page layout: four 356 x 298 views in a 2 x 2 grid.
constexpr int kViewW = 356;
constexpr int kViewH = 298;
constexpr int kCell = 360;
constexpr int kRow = 302;

double g_now = 1000.0;
double TestClock() {
    return g_now;
}

ModelData Star() {
    ModelData m;
    m.name = "Star";
    m.id = 1;
    m.status = 1;
    // Placed so that no sphere hides another one's middle in any view.
    m.points = {{0.0f, 0.0f, 0.0f},
                {0.05f, 0.0f, 0.0f},
                {0.0f, 0.04f, 0.0f},
                {0.02f, 0.0f, 0.03f},
                {-0.03f, -0.02f, 0.01f}};
    const std::size_t n = m.points.size();
    m.edges.assign(n, std::vector<float>(n, -1.0f));
    for (std::size_t k = 1; k < n; ++k) {
        m.edges[0][k] = m.edges[k][0] = m.points[k].Length();
    }
    m.edges[1][2] = m.edges[2][1] = (m.points[1] - m.points[2]).Length();
    return m;
}

class EditViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        fl_open_display();
        zavtest::FakeUnitSpec spec;
        spec.models = {Star()};
        fake_.AddUnit(spec);
        ASSERT_EQ(0, SelectUnit(0));
        EditView::SetClockForTesting(&TestClock);

        window_ = std::make_unique<Fl_Window>(2 * kCell + 5, 2 * kRow + 6, "model editor test");
        editor_ = new EditView(0, 0, window_->w(), window_->h());
        const int projections[3] = {0, 2, 1};
        for (int i = 0; i < 3; ++i) {
            auto* view = new EditViewProj(2 + (i % 2) * kCell, 2 + (i / 2) * kRow, kViewW, kViewH);
            view->SetEditor(editor_);
            view->SetProjection(projections[i]);
            editor_->AddView(view);
            proj_[projections[i]] = view;
        }
        view3d_ = new EditView3D(2 + kCell, 2 + kRow, kViewW, kViewH);
        view3d_->SetEditor(editor_);
        editor_->AddView(view3d_);
        editor_->end();
        window_->end();
    }
    void TearDown() override {
        if (window_) {
            editor_->DestroyWidgets();
            window_->hide();
            window_.reset();
            Fl::wait(0.01);
        }
        EditView::SetClockForTesting(nullptr);
        ResetUnitSelection();
    }

    // Sends one event to the view's handle as FLTK delivers it.
    static int Send(Fl_Widget* view, int event, int x, int y, int button = FL_LEFT_MOUSE,
                    int state = 0) {
        Fl::e_x = x;
        Fl::e_y = y;
        Fl::e_keysym = FL_Button + button;
        Fl::e_state = state;
        return view->handle(event);
    }

    // Shows the window and draws every view once.
    bool ShowAndDraw() {
        window_->show();
        for (Fl_Widget* v : editor_->Views()) {
            auto* gl = static_cast<Fl_Gl_Window*>(v);
            if (!RunUntil([gl] { return gl->shown() && gl->visible(); })) return false;
            gl->redraw();
            gl->flush();
        }
        return true;
    }

    const ModelData& Working() const { return *editor_->WorkingModel(); }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::unique_ptr<Fl_Window> window_;
    EditView* editor_ = nullptr;
    EditViewProj* proj_[3] = {nullptr, nullptr, nullptr};
    EditView3D* view3d_ = nullptr;
};

// A middle drag of 10 px right and 20 px up moves the model 1 mm and 2 mm
// along the axes that point right and up in the view, whatever the zoom;
// a later step replaces the earlier one instead of adding to it.
TEST_F(EditViewsTest, MoveDragFollowsPointerByTenthMillimetrePerPixel) {
    struct Case {
        int projection;
        double dx, dy, dz;  // millimetres
    };
    const std::vector<Case> cases = {{0, 1, 2, 0}, {1, 1, 0, 2}, {2, 0, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.projection);
        editor_->SelectModel("Star");
        EditViewProj* view = proj_[c.projection];
        // A different zoom changes nothing.
        Send(view, FL_PUSH, 50, 100, FL_RIGHT_MOUSE);
        Send(view, FL_DRAG, 50, 50, FL_RIGHT_MOUSE);
        Send(view, FL_RELEASE, 50, 50, FL_RIGHT_MOUSE);
        ASSERT_DOUBLE_EQ(10.5, view->GetZoom());

        const ModelData before = Working();
        EXPECT_EQ(1, Send(view, FL_PUSH, 100, 100, FL_MIDDLE_MOUSE));
        EXPECT_EQ(EditViewProj::kDragMove, view->GetDragMode());
        EXPECT_EQ(1, Send(view, FL_DRAG, 105, 90, FL_MIDDLE_MOUSE));
        EXPECT_EQ(1, Send(view, FL_DRAG, 110, 80, FL_MIDDLE_MOUSE));
        EXPECT_EQ(1, Send(view, FL_RELEASE, 110, 80, FL_MIDDLE_MOUSE));
        EXPECT_EQ(EditViewProj::kDragNone, view->GetDragMode());
        for (std::size_t i = 0; i < before.points.size(); ++i) {
            EXPECT_NEAR(before.points[i].x + c.dx * 1e-3, Working().points[i].x, 1e-6) << i;
            EXPECT_NEAR(before.points[i].y + c.dy * 1e-3, Working().points[i].y, 1e-6) << i;
            EXPECT_NEAR(before.points[i].z + c.dz * 1e-3, Working().points[i].z, 1e-6) << i;
        }
        EXPECT_EQ(before.edges, Working().edges);
        EXPECT_TRUE(editor_->IsModified());
    }
}

TEST_F(EditViewsTest, RotateDragTurnsAboutViewAxisAndPanLeavesModel) {
    editor_->SelectModel("Star");
    // Away from the pointer's scene point, so that the press picks nothing.
    editor_->TranslateModel(0.2, 0.1, 0.0);
    const ModelData before = Working();
    EditViewProj* xy = proj_[0];
    Send(xy, FL_PUSH, 100, 100);
    EXPECT_EQ(EditViewProj::kDragRotate, xy->GetDragMode());
    Send(xy, FL_DRAG, 160, 120);  // 20 degrees; then back to 10
    Send(xy, FL_DRAG, 130, 140);
    EXPECT_DOUBLE_EQ(10.0, xy->GetPlaneAngle());
    Send(xy, FL_RELEASE, 130, 140);
    const double a = 10.0 * 3.14159265358979 / 180.0;
    for (std::size_t i = 0; i < before.points.size(); ++i) {
        const TVector<float>& p = before.points[i];
        EXPECT_NEAR(p.x * std::cos(a) - p.y * std::sin(a), Working().points[i].x, 1e-6) << i;
        EXPECT_NEAR(p.x * std::sin(a) + p.y * std::cos(a), Working().points[i].y, 1e-6) << i;
        EXPECT_NEAR(p.z, Working().points[i].z, 1e-7) << i;
    }
    EXPECT_EQ(-1, editor_->GetSelectedPoint());

    // With the Control key the left drag pans the view instead.
    const ModelData turned = Working();
    Send(xy, FL_PUSH, 100, 100, FL_LEFT_MOUSE, FL_CTRL);
    EXPECT_EQ(EditViewProj::kDragPan, xy->GetDragMode());
    Send(xy, FL_DRAG, 110, 95, FL_LEFT_MOUSE, FL_CTRL);
    Send(xy, FL_DRAG, 130, 75, FL_LEFT_MOUSE, FL_CTRL);
    Send(xy, FL_RELEASE, 130, 75, FL_LEFT_MOUSE, FL_CTRL);
    EXPECT_NEAR(0.030, xy->GetPanX(), 1e-12);
    EXPECT_NEAR(0.025, xy->GetPanY(), 1e-12);
    EXPECT_EQ(turned.points, Working().points);
}

TEST_F(EditViewsTest, ZoomDragStaysWithinLimits) {
    editor_->SelectModel("Star");
    EditViewProj* view = proj_[2];
    struct Step {
        int toY;
        double zoom;
    };
    // Each step moves from the previous position: up raises the zoom.
    const std::vector<Step> steps = {{80, 10.2},  {100, 10.0}, {-1900, 30.0}, {-1800, 29.0},
                                     {5000, 3.0}, {4990, 3.1}, {4990, 3.1}};
    Send(view, FL_PUSH, 10, 100, FL_RIGHT_MOUSE);
    EXPECT_EQ(EditViewProj::kDragZoom, view->GetDragMode());
    for (const Step& s : steps) {
        Send(view, FL_DRAG, 10, s.toY, FL_RIGHT_MOUSE);
        EXPECT_NEAR(s.zoom, view->GetZoom(), 1e-9) << s.toY;
    }
    Send(view, FL_RELEASE, 10, 4990, FL_RIGHT_MOUSE);

    // Without a working model a drag is handled and changes nothing.
    editor_->SelectModel(nullptr);
    EXPECT_EQ(1, Send(view, FL_PUSH, 10, 100, FL_RIGHT_MOUSE));
    EXPECT_EQ(EditViewProj::kDragNone, view->GetDragMode());
    EXPECT_EQ(1, Send(view, FL_DRAG, 10, 0, FL_RIGHT_MOUSE));
    EXPECT_NEAR(3.1, view->GetZoom(), 1e-9);
}

// A release less than 0.2 s after a press that picked nothing clears the
// selection, in every view; a slower one keeps it.
TEST_F(EditViewsTest, QuickClickBesidePointsDeselects) {
    editor_->SelectModel("Star");
    editor_->TranslateModel(0.2, 0.0, 0.0);  // nothing under the pointer
    struct Case {
        double held;
        bool cleared;
    };
    const std::vector<Case> cases = {{0.0, true}, {0.19, true}, {0.2, false}, {0.5, false}};
    for (Fl_Widget* view : editor_->Views()) {
        for (const Case& c : cases) {
            editor_->SetSelectedPoint(2);
            g_now = 1000.0;
            Send(view, FL_PUSH, 5, 5);
            g_now += c.held;
            Send(view, FL_RELEASE, 5, 5);
            EXPECT_EQ(c.cleared ? -1 : 2, editor_->GetSelectedPoint()) << view << " " << c.held;
        }
    }
    // A view that has not been pressed yet never clears on release.
    EditViewProj fresh(0, 0, 50, 50);
    fresh.SetEditor(editor_);
    editor_->SetSelectedPoint(1);
    Send(&fresh, FL_RELEASE, 5, 5);
    EXPECT_EQ(1, editor_->GetSelectedPoint());
}

// Picking against the scene a real draw left under the pointer: each view
// shows its plane the right way round, and a press on a point selects it.
TEST_F(EditViewsTest, PressOnDrawnPointSelectsIt) {
    editor_->SelectModel("Star");
    ASSERT_TRUE(ShowAndDraw());
    // 149 pixels per scene unit at zoom 10: 1.49 pixels per millimetre.
    struct Case {
        Fl_Gl_Window* view;
        int x, y;
        int picked;
    };
    const std::vector<Case> cases = {
        {proj_[0], 178, 149, 0},   // XY: the origin in the middle
        {proj_[0], 253, 149, 1},   // X to the right (50 mm)
        {proj_[0], 178, 89, 2},    // Y up (40 mm)
        {proj_[1], 208, 104, 3},   // XZ: X right (20 mm), Z up (30 mm)
        {proj_[2], 223, 149, 3},   // ZY: Z to the right
        {proj_[2], 178, 89, 2},    // ZY: Y up
        {proj_[2], 100, 149, -1},  // beside the points: nothing
        {view3d_, 178, 149, 0},    // 3D: the origin in the middle
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        editor_->SetSelectedPoint(-1);
        Send(c.view, FL_MOVE, c.x, c.y, 0);
        c.view->redraw();
        c.view->flush();
        EXPECT_EQ(1, Send(c.view, FL_PUSH, c.x, c.y));
        EXPECT_EQ(c.picked, editor_->GetSelectedPoint());
        Send(c.view, FL_RELEASE, c.x, c.y);
        g_now += 1.0;
    }
    // A press on another point moves the selection; no rotation starts.
    EditViewProj* xy = proj_[0];
    const ModelData before = Working();
    Send(xy, FL_MOVE, 253, 149, 0);
    xy->redraw();
    xy->flush();
    Send(xy, FL_PUSH, 253, 149);
    EXPECT_EQ(1, editor_->GetSelectedPoint());
    EXPECT_EQ(EditViewProj::kDragNone, xy->GetDragMode());
    Send(xy, FL_DRAG, 300, 149);
    Send(xy, FL_RELEASE, 300, 149);
    EXPECT_EQ(before.points, Working().points);
    EXPECT_EQ(1, editor_->GetSelectedPoint());
}

// Saves the four views as one picture into the build folder.
bool SaveComposite(const std::vector<Fl_Widget*>& views, int width, int height,
                   const std::string& name) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 96);
    for (Fl_Widget* v : views) {
        auto* gl = static_cast<Fl_Gl_Window*>(v);
        const std::vector<unsigned char> pixels = ReadWindowPixels(gl);
        if (pixels.empty()) return false;
        for (int row = 0; row < gl->h(); ++row) {
            const std::size_t to = (static_cast<std::size_t>(gl->y() + row) * width + gl->x()) * 3;
            std::copy_n(&pixels[static_cast<std::size_t>(row) * gl->w() * 3], gl->w() * 3,
                        &rgb[to]);
        }
    }
    return viewstest::SavePng(name, width, height, rgb);
}

TEST_F(EditViewsTest, ScreenshotOfEditorWithModel) {
    editor_->SelectModel("Star");
    editor_->SetSelectedPoint(1);
    ASSERT_TRUE(ShowAndDraw());
    ASSERT_TRUE(SaveComposite(editor_->Views(), window_->w(), window_->h(), "model-editor"));
    // The selected point is drawn red in the XY view, 50 mm right of the
    // middle (looked at just above the X axis, which crosses it).
    const std::vector<unsigned char> xy = ReadWindowPixels(proj_[0]);
    const std::size_t at = (static_cast<std::size_t>(146) * kViewW + 253) * 3;
    EXPECT_GT(xy[at], 100);
    EXPECT_LT(xy[at + 1], 40);
    EXPECT_LT(xy[at + 2], 40);
}

}  // namespace
