// "Set reference" end to end: this process is the client, with its own
// tracker pool and a set-up view, against zav-server on the simulated camera
// with a still, turned "Reference" target (run under a virtual X server:
// xvfb-run). The reference the view measures is read back from the unit,
// and the unit's later frames put the target at the new origin.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/UnitConnection.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"
#include "views/SetupView.h"

namespace {

// The still scene's second target (turned 10 degrees about x and 30 about
// y) is the reference device; the first one is a model of its own.
void WriteScene(const zavtest::ZavServerHome& home) {
    zavtest::WriteStillScene(home);
    zavtest::StoreStillModels(
        home,
        [](const stillscene::StillTarget& t) {
            return t.id == 2 ? "Reference" : zavtest::StillModelName(t);
        },
        true);
}

// The latest pose of the "Reference" target the unit sent, and the number
// of unit changes reported, from the pool's thread.
class ReferencePoseProbe : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t /*unitId*/, const TrackerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const DevicePose& pose : data.target_poses)
            if (pose.name == "Reference") m_pose = pose.transformation_matrix;
    }
    void OnUnitChanged(std::uint32_t /*unitId*/) override { ++m_changes; }
    int Changes() const { return m_changes.load(); }
    std::optional<TMatrix<float>> Pose() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pose;
    }
    void Forget() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pose.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<TMatrix<float>> m_pose;
    std::atomic<int> m_changes{0};
};

// A set-up view whose camera the test points at a scene point, from 1 m
// straight in front of it (+z), the scene unturned.
class AimedSetupView : public SetupView {
public:
    AimedSetupView(int x, int y, int w, int h) : SetupView(x, y, w, h) {}
    void LookAt(float x, float y, float z) {
        SetCamera(0.f, 0.f, 0.f, 1.f);
        SetPan(-x, -y, -z);
    }
};

// Within 1 mm and a rotation element within 0.01 of the expected pose.
::testing::AssertionResult Near(const TMatrix<float>& pose, const TMatrix<float>& expected) {
    for (int r = 0; r < 3; ++r) {
        if (std::fabs(pose(r, 3) - expected(r, 3)) > 0.001f)
            return ::testing::AssertionFailure()
                   << "translation " << r << ": " << pose(r, 3) << " instead of " << expected(r, 3);
        for (int c = 0; c < 3; ++c)
            if (std::fabs(pose(r, c) - expected(r, c)) > 0.01f)
                return ::testing::AssertionFailure() << "rotation " << r << c << ": " << pose(r, c)
                                                     << " instead of " << expected(r, c);
    }
    return ::testing::AssertionSuccess();
}

// Red pixels (the x arms of the drawn axes) within 25 pixels of a scene
// point.
int RedNear(SetupView& view, const std::vector<unsigned char>& rgb, float x, float y, float z) {
    int px = 0, py = 0;
    if (!view.SceneToWindow({x, y, z}, px, py)) return 0;
    int count = 0;
    for (int row = std::max(0, py - 25); row < std::min(view.h(), py + 25); ++row)
        for (int col = std::max(0, px - 25); col < std::min(view.w(), px + 25); ++col) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(row) * view.w() + col) * 3];
            if (p[0] > 150 && p[1] < 80 && p[2] < 80) ++count;
        }
    return count;
}

TEST(SetupViewZavServerTest, SetReferencePutsTheOriginOnTheDeviceAndRestoreDefaultUndoesIt) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    ResetUnitSelection();
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    WriteScene(home);
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    SetZAVInterfaceForTesting(&pool);
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + ": " + request.text);
        return 0;
    });
    ASSERT_TRUE(zavtest::ServerReady(names, server));
    ASSERT_TRUE(ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, true))
        << server.Output();
    pool.Start();
    ASSERT_EQ(0, SelectUnit(0));
    const std::uint32_t unit = GetSelectedUnitId();
    ASSERT_TRUE(pool.IsStarted());

    Fl_Window window(600, 450, "Set-up view against the server");
    auto* view = new AimedSetupView(0, 0, 600, 450);
    window.end();
    ReferencePoseProbe probe;
    pool.AddListener(view);
    pool.AddListener(&probe);
    window.show();
    ASSERT_TRUE(zavtest::DrawNow(&window));
    // As on entering the page: the device falls back to "Reference".
    view->SelectReferenceDevice(-1, "");
    ASSERT_EQ("Reference", view->GetReferenceDeviceName());

    const stillscene::StillTarget device = stillscene::Scene()[1];
    const TMatrix<float> truth = stillscene::TruePose(device);
    ASSERT_TRUE(zavtest::RunUntil([&] { return probe.Pose().has_value(); }, 30.0))
        << server.Output();
    EXPECT_TRUE(Near(*probe.Pose(), truth));
    // The device is drawn where it stands.
    view->LookAt(truth(0, 3), truth(1, 3), truth(2, 3));
    view->redraw();
    ASSERT_TRUE(zavtest::DrawNow(&window));
    const std::vector<unsigned char> before = zavtest::ReadWindowPixels(&window);
    EXPECT_TRUE(zavtest::WritePng(zavtest::ScreenshotFolder() + "/setup-view-zav-server-before.png",
                                  600, 450, before));
    EXPECT_GT(RedNear(*view, before, truth(0, 3), truth(1, 3), truth(2, 3)), 20);
    const int builds = TrackerView::VolumeBuildCount();

    // A little over a second of frames, then the mean goes to the unit.
    // The pool's thread sends it after the view stops measuring; the
    // unit's reference is read once the change was reported.
    const int changesBefore = probe.Changes();
    view->StartSetReference();
    ASSERT_TRUE(zavtest::RunUntil([&] { return !view->IsArmed(); }, 30.0));
    EXPECT_FALSE(view->HasPendingFailure());
    ASSERT_TRUE(zavtest::RunUntil([&] { return probe.Changes() > changesBefore; }, 30.0));
    TMatrix<float> reference = TMatrix<float>::Identity();
    ASSERT_EQ(0, pool.GetReference(unit, reference));
    EXPECT_TRUE(Near(reference, truth));

    // The unit's frames now have the device at the origin, where the view
    // draws it on the origin's axes; the volume is built again.
    probe.Forget();
    const bool atOrigin = zavtest::RunUntil(
        [&] {
            const std::optional<TMatrix<float>> pose = probe.Pose();
            return pose && Near(*pose, TMatrix<float>::Identity());
        },
        30.0);
    EXPECT_TRUE(atOrigin) << (probe.Pose() ? "the device is elsewhere" : "no frame");
    // The change reaches the listeners once the pool's thread is done
    // with the measurement; the next draw builds the volume again.
    EXPECT_TRUE(zavtest::RunUntil([&] { return probe.Changes() > 0; }, 30.0));
    EXPECT_TRUE(zavtest::RunUntil(
        [&] {
            view->redraw();
            Fl::flush();
            return TrackerView::VolumeBuildCount() > builds;
        },
        30.0));
    view->redraw();
    ASSERT_TRUE(zavtest::DrawNow(&window));
    const std::vector<unsigned char> left = zavtest::ReadWindowPixels(&window);
    EXPECT_LT(RedNear(*view, left, truth(0, 3), truth(1, 3), truth(2, 3)), 5);
    view->LookAt(0.f, 0.f, 0.f);
    view->redraw();
    ASSERT_TRUE(zavtest::DrawNow(&window));
    const std::vector<unsigned char> after = zavtest::ReadWindowPixels(&window);
    EXPECT_TRUE(zavtest::WritePng(zavtest::ScreenshotFolder() + "/setup-view-zav-server-after.png",
                                  600, 450, after));
    EXPECT_GT(RedNear(*view, after, 0.f, 0.f, 0.f), 20);

    // "Restore default": the unit's own coordinates again.
    view->RestoreDefaultReference();
    ASSERT_EQ(0, pool.GetReference(unit, reference));
    EXPECT_TRUE(Near(reference, TMatrix<float>::Identity()));
    probe.Forget();
    EXPECT_TRUE(zavtest::RunUntil(
        [&] {
            const std::optional<TMatrix<float>> pose = probe.Pose();
            return pose && Near(*pose, truth);
        },
        30.0));
    EXPECT_EQ(std::vector<std::string>{}, boxes);

    pool.RemoveListener(&probe);
    pool.RemoveListener(view);
    view->make_current();
    TrackerView::ClearUnitCache();
    window.hide();
    Fl::wait(0);
    pool.DisconnectAll();
    // Later tests of this process start from an empty model database.
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Open(home.folder() + "/models.db");
    for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    db->Close();
    SetZAVInterfaceForTesting(nullptr);
    zavclient::SetMessageBoxResponder(nullptr);
    ResetUnitSelection();
}

}  // namespace
