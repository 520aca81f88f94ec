// The live tracker view inside the main window while frames and unit
// changes arrive from other threads at the pool's pace and the main thread
// draws and switches pages (each switch drops the widgets of the view that
// was shown). Run under a virtual X server; CI also runs it under
// ThreadSanitizer.

#include "MainWindowFixture.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/MainWindowController.h"

namespace {

using mainwintest::MainWindowFixture;

class TrackerViewPageSwitchConcurrentTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(OnViewTabSelected);
    }
    void TearDown() override {
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(nullptr);
        MainWindowFixture::TearDown();
    }
};

TrackerData FrameWithTargetAndPoints() {
    TrackerData frame;
    DevicePose pose;
    pose.name = "Pointer";
    pose.transformation_matrix.SetIdentity();
    pose.transformation_matrix(2, 3) = 0.5f;
    frame.target_poses.push_back(pose);
    for (int i = 0; i < 40; ++i) {
        DataPoint point;
        point.id = i;
        point.position = TVector<float>(0.01f * i, 0.0f, 0.3f);
        frame.data_points.push_back(point);
    }
    return frame;
}

TEST_F(TrackerViewPageSwitchConcurrentTest, FramesWhileTheMainThreadDrawsAndSwitchesPages) {
    const std::uint32_t unit = fake.AddUnit({});
    fake.Start();
    ASSERT_EQ(SelectUnit(0), 0);
    ShowWindow();
    TrackerView* view = ui().trackerView;
    view->SetShowPoints(true);
    view->SetShowTargetNames(true);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread pool([&] {
        TrackerData frame = FrameWithTargetAndPoints();
        while (!stop.load()) {
            frame.seqnumber = (frame.seqnumber + 1) % 32;
            view->OnTrackerData(unit, frame);
            frames.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread changer([&] {
        while (!stop.load()) {
            view->OnUnitChanged(unit);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    // About two seconds of drawing; every 20th pass the next page is shown
    // through the leave and enter rules, coming back to the tracker view's
    // page every other switch.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const std::vector<Fl_Group*> pages = Pages();
    int passes = 0;
    std::size_t next = 1;
    while (std::chrono::steady_clock::now() < end) {
        Fl::wait(0.005);
        Fl::flush();
        if (++passes % 20 != 0) continue;
        Fl_Group* page = (passes / 20) % 2 == 0 ? ui().trackingPage : pages[next];
        if (page != ui().trackingPage) next = next % (pages.size() - 1) + 1;
        EXPECT_TRUE(ui().ShowPage(page));
    }
    stop.store(true);
    pool.join();
    changer.join();
    EXPECT_GT(frames.load(), 0);

    // The view still draws its scene and its controls once it is shown again.
    EXPECT_TRUE(ui().ShowPage(ui().trackingPage));
    EXPECT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_TRUE(view->visible());
}

}  // namespace
