// The live tracker view on the fake tracker interface: the tracking-options
// operations, the stored frame and lost units, the housings, volumes,
// targets and points as drawn (screenshots in the build folder, checked by
// coarse pixel properties), picking a camera pair, the display-style toggle
// and the volume list cache; and a stress of frames and unit changes from
// other threads while the main thread draws.

#include <FL/Fl.H>
#include <FL/Fl_Gl_Window.H>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ClientSettings.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "cameras/CalibrationFile.h"
#include "support/FakeZAVInterface.h"
#include "views/GLTestSupport.h"
#include "views/HousingModel.h"
#include "views/TrackerTestSupport.h"
#include "views/TrackerView.h"

namespace {

using viewstest::CalibrationText;
using viewstest::CountPixels;
using viewstest::Place;
using zavclient::ClientSettings;

// A camera pair: the x of its centre and the cameras' distance; both
// cameras look along +z.
struct PairSpec {
    float centreX;
    float baseline;
};

zavtest::FakeUnitSpec UnitWithPairs(const std::vector<PairSpec>& pairs) {
    zavtest::FakeUnitSpec spec;
    spec.numCameras = static_cast<int>(pairs.size() * 2);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        CameraGroup group;
        group.name = "Pair " + std::to_string(i);
        group.camera_indices = {static_cast<unsigned>(2 * i), static_cast<unsigned>(2 * i + 1)};
        spec.groups.push_back(group);
        spec.extrinsics.push_back(Place(pairs[i].centreX - pairs[i].baseline / 2, 0, 0));
        spec.extrinsics.push_back(Place(pairs[i].centreX + pairs[i].baseline / 2, 0, 0));
        spec.calibration.push_back(CalibrationText(0));
        spec.calibration.push_back(CalibrationText(1));
    }
    return spec;
}

DevicePose Target(const std::string& name, float x, float y, float z) {
    DevicePose pose;
    pose.name = name;
    pose.transformation_matrix = Place(x, y, z);
    return pose;
}

DataPoint Point(int id, float x, float y, float z) {
    DataPoint point;
    point.id = id;
    point.position = TVector<float>(x, y, z);
    return point;
}

bool Red(int r, int g, int b) {
    return r > 120 && g < 60 && b < 60;
}

// A lit light-grey surface (not the background, not black lines).
bool Grey(int r, int g, int b) {
    return r > 60 && r < 225 && std::abs(r - g) <= 4 && std::abs(g - b) <= 4;
}

int g_picked = -1;
int g_pickCount = 0;
void RecordPick(int index) {
    g_picked = index;
    ++g_pickCount;
}

// The tracking-options operations need no window on the screen.
class TrackerViewOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUnitSelection();
        ClearRefreshRequest();
    }
    void TearDown() override { ResetUnitSelection(); }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    TrackerView view_{0, 0, 200, 200};
};

TEST_F(TrackerViewOperationsTest, FrameRateIsSentOnlyWhenItChanges) {
    const std::uint32_t unit = fake_.AddUnit({});
    CameraConfiguration configuration;
    configuration.supported_framerates = {30.f, 60.f, 120.f};
    configuration.trigger_frequency = 60.f;
    fake_.SetCameraConfiguration(unit, configuration);
    ASSERT_EQ(SelectUnit(0), 0);
    fake_.ClearCalls();

    for (int index : {1, -1, 3, 100}) {
        view_.SetFramerate(index);
        EXPECT_EQ(fake_.CountCalls("SetFramerate("), 0) << index;
        EXPECT_FALSE(IsRefreshRequested()) << index;
    }
    view_.SetFramerate(2);
    EXPECT_EQ(fake_.CountCalls("SetFramerate("), 1);
    EXPECT_DOUBLE_EQ(fake_.UnitValue(unit, "Framerate"), 120.0);
    EXPECT_TRUE(IsRefreshRequested());
}

TEST_F(TrackerViewOperationsTest, ShutterAndLightingNeedAUnit) {
    view_.SetShutter(0.002);
    view_.SetIrIntensity(7);
    EXPECT_TRUE(fake_.Calls().empty());
    EXPECT_FALSE(IsRefreshRequested());

    const std::uint32_t unit = fake_.AddUnit({});
    ASSERT_EQ(SelectUnit(0), 0);
    view_.SetShutter(0.002);
    view_.SetIrIntensity(7);
    EXPECT_NEAR(fake_.UnitValue(unit, "Shutter"), 0.002, 1e-7);
    EXPECT_DOUBLE_EQ(fake_.UnitValue(unit, "LegacyValue51"), 7.0);
    EXPECT_TRUE(IsRefreshRequested());
}

// Without a started tracker the filter controls change neither the tracker
// nor the settings; once started they reach every unit and the settings.
TEST_F(TrackerViewOperationsTest, FiltersReachTrackerAndSettingsOnlyWhenStarted) {
    ClientSettings& settings = ClientSettings::Instance();
    const std::string section = ClientSettings::kFilterSettings;
    float before = -7.f;
    const bool had = settings.GetPositionFilter(section, before);
    bool tremorBefore = false;
    const bool hadTremor = settings.GetTremorReduction(section, tremorBefore);

    const std::uint32_t unit = fake_.AddUnit({});
    view_.SetPositionFilter(0.4);
    view_.SetOrientationFilter(0.3);
    view_.SetTremorReduction(true);
    EXPECT_TRUE(fake_.Calls().empty());
    float after = -7.f;
    EXPECT_EQ(settings.GetPositionFilter(section, after), had);
    EXPECT_EQ(after, before);
    bool tremorAfter = false;
    EXPECT_EQ(settings.GetTremorReduction(section, tremorAfter), hadTremor);
    EXPECT_EQ(tremorAfter, tremorBefore);
    EXPECT_EQ(view_.GetPositionFilter(), 0.0);
    EXPECT_FALSE(view_.GetTremorReduction());

    fake_.Start();
    view_.SetPositionFilter(0.4);
    view_.SetOrientationFilter(0.3);
    view_.SetTremorReduction(true);
    EXPECT_TRUE(fake_.HasCall("SetPositionFilter(-1,0.4)"));
    EXPECT_TRUE(fake_.HasCall("SetOrientationFilter(-1,0.3)"));
    EXPECT_DOUBLE_EQ(view_.GetPositionFilter(), 0.4);
    EXPECT_DOUBLE_EQ(view_.GetOrientationFilter(), 0.3);
    EXPECT_TRUE(view_.GetTremorReduction());
    float stored = 0.f;
    ASSERT_TRUE(settings.GetPositionFilter(section, stored));
    EXPECT_FLOAT_EQ(stored, 0.4f);
    ASSERT_TRUE(settings.GetOrientationFilter(section, stored));
    EXPECT_FLOAT_EQ(stored, 0.3f);
    bool tremor = false;
    ASSERT_TRUE(settings.GetTremorReduction(section, tremor));
    EXPECT_TRUE(tremor);

    // A negative filter value reads as 0.
    fake_.SetUnitValue(unit, "PositionFilter", -1.0);
    EXPECT_EQ(view_.GetPositionFilter(), 0.0);
}

TEST_F(TrackerViewOperationsTest, LostUnitIsTakenOnceWithItsName) {
    EXPECT_FALSE(view_.TakeDisconnect());
    view_.OnUnitDisconnected(3, "ZAV-left", "10.0.0.3");
    EXPECT_EQ(view_.GetDisconnectName(), "ZAV-left");
    EXPECT_TRUE(view_.TakeDisconnect());
    EXPECT_FALSE(view_.TakeDisconnect());
}

// Points take their colour from the low 16 bits of their identifier.
TEST_F(TrackerViewOperationsTest,
       IdentifiersSixtyFiveThousandFiveHundredThirtySixApartShareAColour) {
    const auto same = [](const zavclient::ColourRGBA& a, const zavclient::ColourRGBA& b) {
        return a.r == b.r && a.g == b.g && a.b == b.b;
    };
    EXPECT_TRUE(same(view_.PointColour(5), view_.PointColour(65541)));
    EXPECT_TRUE(same(view_.PointColour(-1), view_.PointColour(65535)));
    EXPECT_FALSE(same(view_.PointColour(5), view_.PointColour(6)));
}

// ---- Drawn views

class TrackerViewTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 450;

    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        viewstest::LockFltkOnce();
        ResetUnitSelection();
        g_picked = -1;
        g_pickCount = 0;
        TrackerView::SetUnitPickedHandler(&RecordPick);
    }

    void TearDown() override {
        if (view_) {
            if (view_->shown()) {
                view_->make_current();
                TrackerView::ClearUnitCache();
                view_->DestroyWidgets();
            }
            view_->hide();
            view_.reset();
            Fl::wait(0.01);
        }
        TrackerView::SetUnitPickedHandler(nullptr);
        ResetUnitSelection();
    }

    // Adds a started unit with these pairs and selects it.
    std::uint32_t StartUnit(const std::vector<PairSpec>& pairs) {
        const std::uint32_t unit = fake_.AddUnit(UnitWithPairs(pairs));
        fake_.Start();
        EXPECT_EQ(SelectUnit(0), 0);
        return unit;
    }

    void Show() {
        view_ = std::make_unique<TrackerView>(0, 0, kWidth, kHeight, "tracker view test");
        view_->show();
        ASSERT_TRUE(zavtest::DrawNow(view_.get()));
        view_->make_current();
        TrackerView::ClearUnitCache();
    }

    // Draws, saves the screenshot and returns the pixels (RGB, from the top).
    std::vector<unsigned char> Shot(const std::string& name) {
        std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(view_.get());
        EXPECT_TRUE(viewstest::SavePng(name, kWidth, kHeight, rgb)) << name;
        return rgb;
    }

    void Draw() { ASSERT_TRUE(zavtest::DrawNow(view_.get())); }

    static const unsigned char* At(const std::vector<unsigned char>& rgb, int x, int y) {
        return &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
    }

    // Counts the pixels within 80 pixels of where the scene point appears
    // that pass the test, and gives their centre.
    template <typename Test>
    int CountNear(const std::vector<unsigned char>& rgb, const std::array<float, 3>& point,
                  Test test, int* centreX = nullptr, int* centreY = nullptr) {
        int px = 0, py = 0;
        EXPECT_TRUE(view_->SceneToWindow(point, px, py));
        int count = 0, sumX = 0, sumY = 0;
        for (int y = std::max(0, py - 80); y < std::min(kHeight, py + 80); ++y) {
            for (int x = std::max(0, px - 80); x < std::min(kWidth, px + 80); ++x) {
                const unsigned char* p = At(rgb, x, y);
                if (!test(p[0], p[1], p[2])) continue;
                ++count;
                sumX += x;
                sumY += y;
            }
        }
        if (centreX != nullptr && count > 0) *centreX = sumX / count;
        if (centreY != nullptr && count > 0) *centreY = sumY / count;
        return count;
    }

    // Left button events sent to the view as FLTK would.
    void Mouse(int event, int x, int y) {
        Fl::e_x = x;
        Fl::e_y = y;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = event == FL_RELEASE ? 0 : FL_BUTTON1;
        view_->handle(event);
    }
    // A left click at (x, y) followed by a drag of 20 pixels to the right.
    void ClickAndDrag(int x, int y) {
        Mouse(FL_PUSH, x, y);
        Mouse(FL_DRAG, x + 20, y);
        Mouse(FL_RELEASE, x + 20, y);
    }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::unique_ptr<TrackerView> view_;
};

TEST_F(TrackerViewTest, HousingFollowsThePairsBaseline) {
    const std::uint32_t unit = StartUnit({{0.f, 0.31f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    const struct {
        float baseline;
        int type;
    } cases[] = {{0.31f, HousingModel::kLarge},
                 {0.29f, HousingModel::kMiddle},
                 {0.16f, HousingModel::kMiddle},
                 {0.14f, HousingModel::kSmall}};
    for (const auto& c : cases) {
        ExtrinsicParameters extrinsics;
        extrinsics.matrices = {Place(-c.baseline / 2, 0, 0), Place(c.baseline / 2, 0, 0)};
        fake_.SetExtrinsicParameters(unit, extrinsics);
        Draw();
        EXPECT_EQ(view_->CurrentHousingType(), c.type) << c.baseline;
    }
}

// One pair stays grey even when selected; with two pairs the selected one is
// red, and only while picking is on.
TEST_F(TrackerViewTest, SelectedPairIsRedOnlyAmongSeveral) {
    StartUnit({{-0.6f, 0.2f}, {0.6f, 0.2f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    view_->SetShowVolumes(false);
    SetSelectedGroupIndex(1);
    const std::array<float, 3> first{-0.6f, 0.f, 0.f}, second{0.6f, 0.f, 0.f};
    const std::vector<unsigned char> two = Shot("tracker-view-two-pairs-second-selected");
    EXPECT_GT(CountNear(two, second, Red), 200);
    EXPECT_EQ(CountNear(two, first, Red), 0);
    EXPECT_GT(CountNear(two, first, Grey), 200);

    view_->SetUnitSelection(false);
    const std::vector<unsigned char> off = Shot("tracker-view-two-pairs-no-picking");
    EXPECT_EQ(CountNear(off, second, Red), 0);
    EXPECT_GT(CountNear(off, second, Grey), 200);

    fake_.Disconnect(fake_.GetUnitIds().front());
    view_->SetUnitSelection(true);
    StartUnit({{0.6f, 0.2f}});
    SetSelectedGroupIndex(0);
    const std::vector<unsigned char> one = Shot("tracker-view-one-pair");
    EXPECT_EQ(CountNear(one, second, Red), 0);
    EXPECT_GT(CountNear(one, second, Grey), 200);
}

// The tracking volumes tint the scene blue; without calibration data there is
// no volume but nothing fails.
TEST_F(TrackerViewTest, VolumesTintTheSceneAndNeedCalibration) {
    const std::uint32_t unit = StartUnit({{0.f, 0.3f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    const auto bluish = [](int r, int g, int b) { return b > r + 12 && b > g + 12; };
    view_->SetShowVolumes(false);
    const int without = CountPixels(Shot("tracker-view-no-volume"), bluish);
    view_->SetShowVolumes(true);
    const std::vector<unsigned char> with = Shot("tracker-view-volume");
    EXPECT_GT(CountPixels(with, bluish), without + 5000);

    // A failed download, then an unreadable calibration: empty volumes.
    for (const char* what : {"download fails", "unreadable"}) {
        if (std::string(what) == "download fails") {
            fake_.SetResult("DownloadCalibrationData", 4);
        } else {
            fake_.SetResult("DownloadCalibrationData", 0);
            fake_.UploadCalibrationFiles(unit, {"not a calibration", "1 2 3"});
        }
        view_->OnUnitChanged(unit);
        EXPECT_LT(CountPixels(Shot("tracker-view-volume-missing"), bluish), without + 500) << what;
    }
}

// Targets as axes or as cubes, the toggle flipping the style once per click,
// names above the targets, and points.
TEST_F(TrackerViewTest, TargetsPointsAndTheStyleToggle) {
    StartUnit({{0.f, 0.2f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    view_->SetShowUnits(false);
    view_->SetShowVolumes(false);
    view_->SetShowTargetNames(true);
    TrackerData frame;
    frame.target_poses = {Target("Pointer", -0.4f, 0.3f, 0.5f), Target("Wand", 0.4f, 0.f, 0.8f)};
    frame.data_points = {Point(5, 0.f, 0.6f, 0.f), Point(65541, 0.1f, 0.6f, 0.f),
                         Point(7, 0.2f, 0.6f, 0.f)};
    view_->OnTrackerData(1, frame);

    const std::vector<unsigned char> axes = Shot("tracker-view-targets-axes");
    ASSERT_EQ(view_->GetDisplayStyle(), 0);
    ASSERT_NE(view_->ToggleButton(0), nullptr);
    const int tx = view_->ToggleButton(0)->X() + TrackerView::kToggleSize / 2;
    const int ty = view_->ToggleButton(0)->Y() + TrackerView::kToggleSize / 2;
    EXPECT_EQ(view_->ToggleButton(0)->X(), kWidth - TrackerView::kToggleRight);
    EXPECT_EQ(view_->ToggleButton(0)->Y(), kHeight - TrackerView::kToggleTop);
    view_->OnMouse(tx, ty, zavclient::WidgetBase::kPress);
    view_->OnMouse(tx, ty, zavclient::WidgetBase::kRelease);
    EXPECT_EQ(view_->GetDisplayStyle(), 1);
    const std::vector<unsigned char> cubes = Shot("tracker-view-targets-cubes");

    // The target's drawing changes with the style.
    int x = 0, y = 0;
    ASSERT_TRUE(view_->SceneToWindow({0.4f, 0.f, 0.8f}, x, y));
    int changed = 0;
    for (int dy = -25; dy <= 25; ++dy) {
        for (int dx = -25; dx <= 25; ++dx) {
            const unsigned char* a = At(axes, x + dx, y + dy);
            const unsigned char* b = At(cubes, x + dx, y + dy);
            if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 60)
                ++changed;
        }
    }
    EXPECT_GT(changed, 100);
    // Dark text above the target.
    const auto dark = [](int r, int g, int b) { return r + g + b < 150; };
    int text = 0;
    for (int dy = -60; dy < -15; ++dy) {
        for (int dx = -40; dx <= 40; ++dx) {
            const unsigned char* p = At(cubes, x + dx, y + dy);
            if (dark(p[0], p[1], p[2])) ++text;
        }
    }
    EXPECT_GT(text, 20);

    // A second click flips it back.
    view_->OnMouse(tx, ty, zavclient::WidgetBase::kPress);
    view_->OnMouse(tx, ty, zavclient::WidgetBase::kRelease);
    EXPECT_EQ(view_->GetDisplayStyle(), 0);

    // Points are drawn (each a small sphere a few pixels wide).
    view_->SetShowPoints(true);
    const std::vector<unsigned char> points = Shot("tracker-view-points");
    const auto coloured = [](int r, int g, int b) {
        return std::max({r, g, b}) - std::min({r, g, b}) > 30;
    };
    for (float x : {0.f, 0.1f, 0.2f}) {
        int px = 0, py = 0;
        ASSERT_TRUE(view_->SceneToWindow({x, 0.6f, 0.f}, px, py));
        int found = 0;
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                const unsigned char* p = At(points, px + dx, py + dy);
                if (coloured(p[0], p[1], p[2])) ++found;
            }
        }
        EXPECT_GT(found, 0) << x;
    }
}

// Without a started tracker only the grid and the origin's axes are drawn:
// no housings, no stored frame, no overlay controls.
TEST_F(TrackerViewTest, NotStartedShowsOnlyGridAndAxes) {
    fake_.AddUnit(UnitWithPairs({{0.f, 0.2f}}));
    ASSERT_EQ(SelectUnit(0), 0);
    ASSERT_NO_FATAL_FAILURE(Show());
    TrackerData frame;
    frame.target_poses = {Target("Pointer", 0.5f, 0.5f, 0.5f)};
    view_->OnTrackerData(1, frame);
    const std::vector<unsigned char> idle = Shot("tracker-view-not-started");
    const unsigned char* background = At(idle, 5, 5);
    // The rotation pad's place is plain background.
    const unsigned char* pad = At(idle, kWidth - 42, 72);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pad[c], background[c]);
    int x = 0, y = 0;
    ASSERT_TRUE(view_->SceneToWindow({0.5f, 0.5f, 0.5f}, x, y));
    const unsigned char* target = At(idle, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(target[c], background[c]);

    fake_.Start();
    const std::vector<unsigned char> running = Shot("tracker-view-started");
    const unsigned char* drawnPad = At(running, kWidth - 42, 72);
    EXPECT_NE(std::vector<unsigned char>(drawnPad, drawnPad + 3),
              std::vector<unsigned char>(background, background + 3));
}

// A click on a housing, or on anything within 0.2 m of its pair, picks the
// pair and does not turn the scene; a click on the background or on a marker
// 0.25 m from the pairs picks nothing and turns it.
TEST_F(TrackerViewTest, ClickOnHousingPicksThePairInsteadOfRotating) {
    StartUnit({{-0.6f, 0.2f}, {0.6f, 0.2f}});
    SetSelectedGroupIndex(0);
    ASSERT_NO_FATAL_FAILURE(Show());
    view_->SetShowVolumes(false);
    const auto housing = [](int r, int g, int b) { return r < 220 && g < 220 && b < 220; };
    int x = 0, y = 0;
    ASSERT_GT(CountNear(Shot("tracker-view-pick"), {0.6f, 0.f, 0.f}, housing, &x, &y), 200);

    const float turned = view_->RotationY();
    ClickAndDrag(x, y);
    EXPECT_EQ(g_pickCount, 1);
    EXPECT_EQ(g_picked, 1);
    EXPECT_EQ(view_->RotationY(), turned);

    // The background: no pair, and the drag turns the scene.
    Draw();
    ClickAndDrag(20, kHeight - 20);
    EXPECT_EQ(g_pickCount, 1);
    EXPECT_FLOAT_EQ(view_->RotationY(), turned + 20.f);

    // Markers 0.15 m and 0.25 m above the pair, each a pixel or two on the
    // screen: the point clicked on the first is close enough to pick the
    // pair; the one on the second lies more than 0.2 m from every pair, so
    // the drag turns the scene.
    view_->SetShowPoints(true);
    const struct {
        float height;
        int picks;
        float turn;
    } markers[] = {{0.15f, 2, 20.f}, {0.25f, 2, 40.f}};
    for (const auto& m : markers) {
        TrackerData frame;
        frame.data_points = {Point(9, 0.6f, m.height, 0.f)};
        view_->OnTrackerData(1, frame);
        const std::vector<unsigned char> shot = Shot("tracker-view-pick-marker");
        ASSERT_TRUE(view_->SceneToWindow({0.6f, m.height, 0.f}, x, y));
        const unsigned char* onMarker = At(shot, x, y);
        ASSERT_FALSE(onMarker[0] == 235 && onMarker[1] == 235 && onMarker[2] == 235)
            << "marker not at " << x << ", " << y;
        ClickAndDrag(x, y);
        EXPECT_EQ(g_pickCount, m.picks) << m.height;
        EXPECT_EQ(g_picked, 1) << m.height;
        EXPECT_FLOAT_EQ(view_->RotationY(), turned + m.turn) << m.height;
    }

    // With picking off a click on the housing turns the scene too.
    view_->SetUnitSelection(false);
    ASSERT_GT(CountNear(Shot("tracker-view-pick-off"), {0.6f, 0.f, 0.f}, housing, &x, &y), 200);
    ClickAndDrag(x, y);
    EXPECT_EQ(g_pickCount, 2);
    EXPECT_FLOAT_EQ(view_->RotationY(), turned + 60.f);
}

// Volumes are compiled once, rebuilt after a unit change (from any thread)
// and after DestroyWidgets, and once when the pair count changes.
TEST_F(TrackerViewTest, VolumesAreRebuiltOnlyWhenMarked) {
    const std::uint32_t unit = StartUnit({{-0.6f, 0.2f}, {0.6f, 0.2f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    Draw();
    const int first = TrackerView::VolumeBuildCount();
    Draw();
    Draw();
    EXPECT_EQ(TrackerView::VolumeBuildCount(), first) << "replayed, not rebuilt";
    EXPECT_NE(view_->VolumeList(0), -1);
    EXPECT_NE(view_->VolumeList(1), -1);

    // A new reference set on another thread (as the set-up view does from
    // its frame handler) reaches the view as a unit change.
    fake_.AddListener(view_.get());
    std::thread other([&] { fake_.SetReference(unit, Place(0.f, 0.f, 0.5f)); });
    other.join();
    fake_.RemoveListener(view_.get());
    Draw();
    EXPECT_EQ(TrackerView::VolumeBuildCount(), first + 2);

    view_->DestroyWidgets();
    Draw();
    EXPECT_EQ(TrackerView::VolumeBuildCount(), first + 4);

    // One pair fewer: one build, then replayed again.
    fake_.DisconnectAll();
    StartUnit({{0.f, 0.2f}});
    Draw();
    Draw();
    EXPECT_EQ(TrackerView::VolumeBuildCount(), first + 5);
    EXPECT_EQ(view_->VolumeList(1), -1);

    TrackerView::ClearUnitCache();
    EXPECT_EQ(view_->VolumeList(0), -1);
    Draw();
    EXPECT_EQ(TrackerView::VolumeBuildCount(), first + 6);
}

// Two units with one camera pair each: selecting the other unit draws that
// unit's tracking volume, not the one cached for the first unit's pair 0,
// although no unit changed and the pair count stayed the same.
TEST_F(TrackerViewTest, SelectingAnotherUnitDrawsItsOwnVolume) {
    fake_.AddUnit(UnitWithPairs({{-0.8f, 0.2f}}));
    fake_.AddUnit(UnitWithPairs({{0.8f, 0.2f}}));
    fake_.Start();
    ASSERT_EQ(SelectUnit(1), 0);
    ASSERT_NO_FATAL_FAILURE(Show());
    const auto differing = [](const std::vector<unsigned char>& a,
                              const std::vector<unsigned char>& b) {
        int count = 0;
        for (std::size_t i = 0; i + 2 < a.size() && a.size() == b.size(); i += 3)
            count += std::equal(&a[i], &a[i] + 3, &b[i]) ? 0 : 1;
        return count;
    };
    const std::vector<unsigned char> second = Shot("tracker-view-unit-second");

    ASSERT_EQ(SelectUnit(0), 0);
    const std::vector<unsigned char> first = Shot("tracker-view-unit-first");
    ASSERT_GT(differing(first, second), 5000) << "the two units' scenes differ";

    ASSERT_EQ(SelectUnit(1), 0);
    const std::vector<unsigned char> back = Shot("tracker-view-unit-second-again");
    EXPECT_EQ(differing(back, second), 0) << "the second unit's housing and volume";
}

// Each view keeps its display lists and textures in its own GL context: a
// view made after every other one went, and two views drawn in turn (one
// dropping its widgets while the other's context is current), draw the same
// picture (volumes, marker spheres, names, overlay icons) as the
// first view did, as does a view hidden and shown again. Every view has a
// colour table of its own, so the markers are compared by the pixels they
// cover.
TEST_F(TrackerViewTest, ViewsInSeveralContextsDrawTheSamePicture) {
    const std::uint32_t unit = StartUnit({{-0.6f, 0.2f}, {0.6f, 0.2f}});
    TrackerData frame;
    frame.target_poses = {Target("Pointer", 0.f, 0.f, 0.5f)};
    // Markers far from the eye (small spheres) and about 1 m from it (fine
    // ones): the eye is 5 m from the origin, towards (2.17, 2.5, 3.75).
    for (int i = 0; i < 4; ++i) {
        frame.data_points.push_back(Point(i, 0.05f * i, 0.f, 0.3f));
        frame.data_points.push_back(Point(4 + i, 1.73f + 0.03f * i, 2.0f, 3.0f));
    }
    const auto make = [&] {
        auto view = std::make_unique<TrackerView>(0, 0, kWidth, kHeight, "tracker view test");
        view->SetShowTargetNames(true);
        view->OnTrackerData(unit, frame);
        view->show();
        return view;
    };
    // The scene without markers, and where the markers cover it.
    struct Picture {
        std::vector<unsigned char> scene;
        std::vector<bool> markers;
    };
    const auto picture = [](TrackerView* view) {
        Picture out;
        view->SetShowPoints(false);
        EXPECT_TRUE(zavtest::DrawNow(view));
        out.scene = zavtest::ReadWindowPixels(view);
        view->SetShowPoints(true);
        EXPECT_TRUE(zavtest::DrawNow(view));
        const std::vector<unsigned char> with = zavtest::ReadWindowPixels(view);
        for (std::size_t i = 0; i + 2 < with.size() && with.size() == out.scene.size(); i += 3)
            out.markers.push_back(!std::equal(&with[i], &with[i] + 3, &out.scene[i]));
        return out;
    };
    const auto differing = [](const Picture& a, const Picture& b) {
        if (a.scene.size() != b.scene.size() || a.markers.size() != b.markers.size()) return -1;
        int count = 0;
        for (std::size_t i = 0; i < a.markers.size(); ++i) {
            if (a.markers[i] != b.markers[i] ||
                !std::equal(&a.scene[i * 3], &a.scene[i * 3] + 3, &b.scene[i * 3]))
                ++count;
        }
        return count;
    };

    std::unique_ptr<TrackerView> first = make();
    const Picture reference = picture(first.get());
    ASSERT_TRUE(
        viewstest::SavePng("tracker-view-contexts-first", kWidth, kHeight, reference.scene));
    ASSERT_GT(std::count(reference.markers.begin(), reference.markers.end(), true), 200);
    first->hide();
    first.reset();
    Fl::wait(0.05);

    std::unique_ptr<TrackerView> later = make();
    std::unique_ptr<TrackerView> other = make();
    for (int round = 0; round < 2; ++round) {
        for (TrackerView* view : {later.get(), other.get()}) {
            const Picture drawn = picture(view);
            const std::string name = std::string("tracker-view-contexts-") +
                                     (view == later.get() ? "later-" : "other-") +
                                     std::to_string(round);
            EXPECT_TRUE(viewstest::SavePng(name, kWidth, kHeight, drawn.scene));
            EXPECT_EQ(differing(drawn, reference), 0) << name;
        }
        // As leaving a page does: the view drops its widgets and lists while
        // another view's context is current, which must keep all of its own.
        other->make_current();
        later->DestroyWidgets();
    }
    // The later view goes first this time: the other one still draws the same,
    // and again once hidden and shown (FLTK gives it a new context).
    later->hide();
    later.reset();
    Fl::wait(0.05);
    EXPECT_EQ(differing(picture(other.get()), reference), 0) << "after the later view went";
    other->hide();
    Fl::wait(0.05);
    other->show();
    const Picture shownAgain = picture(other.get());
    EXPECT_TRUE(
        viewstest::SavePng("tracker-view-contexts-shown-again", kWidth, kHeight, shownAgain.scene));
    EXPECT_EQ(differing(shownAgain, reference), 0) << "hidden and shown again";
    other->hide();
    other.reset();
    Fl::wait(0.01);
}

// Frames at 500 Hz and unit changes from two threads while the main thread
// draws and drops its widgets, for about two seconds.
TEST_F(TrackerViewTest, FramesAndUnitChangesFromOtherThreadsWhileDrawing) {
    const std::uint32_t unit = StartUnit({{-0.6f, 0.2f}, {0.6f, 0.2f}});
    ASSERT_NO_FATAL_FAILURE(Show());
    view_->SetShowPoints(true);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread pool([&] {
        TrackerData frame;
        frame.target_poses = {Target("Pointer", 0.f, 0.f, 0.5f)};
        for (int i = 0; i < 20; ++i) frame.data_points.push_back(Point(i, 0.05f * i, 0.f, 0.3f));
        while (!stop.load()) {
            frame.seqnumber = (frame.seqnumber + 1) % 32;
            view_->OnTrackerData(unit, frame);
            frames.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread changer([&] {
        while (!stop.load()) {
            view_->OnUnitChanged(unit);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int passes = 0;
    while (std::chrono::steady_clock::now() < end) {
        Fl::wait(0.005);
        Fl::flush();
        if (++passes % 25 == 0) {
            view_->make_current();
            view_->DestroyWidgets();
        }
    }
    stop.store(true);
    pool.join();
    changer.join();
    EXPECT_GT(frames.load(), 0);
    Draw();
    EXPECT_NE(view_->VolumeList(0), -1);
}

}  // namespace
