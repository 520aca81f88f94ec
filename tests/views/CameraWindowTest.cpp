// The camera image window on the fake tracker interface, under a virtual X
// server: layout, image hand-over, image transfer switching, closing, and the
// camera thread's hand-over to the main thread.

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Window.H>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/FltkLock.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"
#include "views/CamThread.h"
#include "views/CameraView.h"
#include "views/CameraWindow.h"

namespace {

using zavclient::CameraView;
using zavclient::CameraWindowParts;
using zavclient::CamThread;
using zavclient::CamThreadSelection;
using zavclient::GetCameraWindowParts;

// An image of width x height whose top `whiteRows` rows are white and the
// rest black.
std::vector<unsigned char> TopWhite(int width, int height, int whiteRows) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * height, 0);
    for (size_t i = 0; i < static_cast<size_t>(width) * whiteRows; ++i) image[i] = 255;
    return image;
}

// A picture to look at: a diagonal gradient with a bright frame and a bright
// square that marks the top-left quarter (so that a turned image shows).
std::vector<unsigned char> Picture(int width, int height, int shade) {
    std::vector<unsigned char> image(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int value = (x + y) * shade / (width + height);
            const bool frame = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
            const bool mark = x > width / 8 && x < width / 4 && y > height / 8 && y < height / 4;
            if (frame || mark) value = 255;
            image[static_cast<size_t>(y) * width + x] = static_cast<unsigned char>(value);
        }
    }
    return image;
}

RawImageData Images(int width, int height, std::vector<std::vector<unsigned char>> images) {
    RawImageData data;
    data.width = width;
    data.height = height;
    data.images = std::move(images);
    return data;
}

// Grey value of the view's pixel at (x, y) from the top-left, as drawn.
int GreyAt(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    return rgb[(static_cast<size_t>(y) * width + x) * 3];
}

class CameraWindowTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        // Mesa's LLVM-based rasterizer trips AddressSanitizer; the plain
        // software one draws the same pictures.
        setenv("GALLIUM_DRIVER", "softpipe", 0);
        setenv("DRAW_USE_LLVM", "0", 0);
        zavtest::GuiTest::SetUp();
        // As the client does at start: Fl::awake from other threads needs it.
        zavclient::LockFltkForThreads();
        ResetUnitSelection();
        ClearRefreshRequest();
        installed_ = std::make_unique<zavtest::ScopedZAVInterface>(&fake_);
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            messages_.push_back(request.title + ": " + request.text);
            return 1;
        });
    }
    void TearDown() override {
        zavclient::DestroyCameraWindowForTesting();
        Fl::wait(0.01);
        zavclient::SetMessageBoxResponder({});
        installed_.reset();
        ResetUnitSelection();
    }

    // A connected unit with two camera groups and images of width x height,
    // selected as the client selects its first unit.
    std::uint32_t AddSelectedUnit(int width, int height) {
        zavtest::FakeUnitSpec spec;
        CameraGroup first;
        first.name = "Front pair";
        first.camera_indices = {0, 1};
        CameraGroup second;
        second.name = "Side pair";
        second.camera_indices = {2, 3};
        spec.groups = {first, second};
        const std::uint32_t id = fake_.AddUnit(spec);
        CameraConfiguration configuration;
        configuration.resolution = TPoint<int>(width, height);
        fake_.SetCameraConfiguration(id, configuration);
        SelectUnit(0);
        fake_.ClearCalls();
        return id;
    }

    CameraWindowParts OpenAndWaitShown() {
        OpenCameraWindow();
        const CameraWindowParts parts = GetCameraWindowParts();
        EXPECT_NE(nullptr, parts.window);
        if (parts.window != nullptr) {
            EXPECT_TRUE(zavtest::DrawNow(parts.window));
        }
        return parts;
    }

    // Runs the event loop until the thread made `passes` more passes.
    bool WaitForPasses(std::uint64_t passes) {
        const CamThread* thread = GetCameraWindowParts().thread;
        if (thread == nullptr) return false;
        const std::uint64_t target = thread->PassCount() + passes;
        return zavtest::RunUntil([&] { return thread->PassCount() >= target; });
    }

    bool WaitForCall(const std::string& call) {
        return zavtest::RunUntil([&] { return fake_.HasCall(call); });
    }

    std::vector<std::string> TransferCalls() const {
        std::vector<std::string> calls;
        for (const std::string& call : fake_.Calls())
            if (call.rfind("SetGroupTransfer(", 0) == 0) calls.push_back(call);
        return calls;
    }

    zavtest::FakeZAVInterface fake_;
    std::unique_ptr<zavtest::ScopedZAVInterface> installed_;
    std::vector<std::string> messages_;
};

TEST(CameraWindowLayoutTest, ViewsKeepTheImageAspectWithinTheHeightLimit) {
    struct Case {
        int imageWidth, imageHeight;
        int viewWidth, viewHeight, windowWidth, windowHeight;
    };
    const Case cases[] = {
        {640, 480, 480, 360, 1005, 490},
        {1280, 1024, 462, 370, 969, 500},
        // Exactly at the height limit the limit's width applies.
        {480, 370, 480, 370, 1005, 500},
        // No image size: no layout (and no division by zero).
        {0, 480, 0, 0, 0, 0},
        {640, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageWidth) + " x " + std::to_string(c.imageHeight));
        const auto layout = zavclient::ComputeCameraWindowLayout(c.imageWidth, c.imageHeight);
        EXPECT_EQ(c.viewWidth, layout.viewWidth);
        EXPECT_EQ(c.viewHeight, layout.viewHeight);
        EXPECT_EQ(c.windowWidth, layout.windowWidth);
        EXPECT_EQ(c.windowHeight, layout.windowHeight);
    }
}

// A view given a box keeps the image's aspect ratio inside it.
TEST(CameraWindowLayoutTest, ViewsFitTheirBoxWithTheImageAspect) {
    struct Case {
        int boxWidth, boxHeight, imageWidth, imageHeight;
        int width, height;
    };
    const Case cases[] = {
        {480, 360, 640, 480, 480, 360},    // exact fit
        {1000, 360, 640, 480, 480, 360},   // the height limits
        {480, 1000, 640, 480, 480, 360},   // the width limits
        {462, 370, 1280, 1024, 462, 369},  // 369.6 is cut to 369
        {480, 360, 0, 480, 480, 360},      // no image size: the box as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxWidth) + " x " + std::to_string(c.boxHeight));
        int width = 0;
        int height = 0;
        CameraView::FitToImage(c.boxWidth, c.boxHeight, c.imageWidth, c.imageHeight, width, height);
        EXPECT_EQ(c.width, width);
        EXPECT_EQ(c.height, height);
    }
}

TEST_F(CameraWindowTest, WindowAndViewsAreSizedFromTheCameraResolution) {
    struct Case {
        int imageWidth, imageHeight;
        int viewWidth, viewHeight, windowWidth, windowHeight;
    };
    const Case cases[] = {{640, 480, 480, 360, 1005, 490}, {1280, 1024, 462, 370, 969, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.imageWidth) + " x " + std::to_string(c.imageHeight));
        ResetUnitSelection();
        const std::uint32_t id = AddSelectedUnit(c.imageWidth, c.imageHeight);
        const CameraWindowParts parts = OpenAndWaitShown();
        ASSERT_NE(nullptr, parts.window);
        EXPECT_EQ("Camera images", std::string(parts.window->label()));
        EXPECT_EQ(c.windowWidth, parts.window->w());
        EXPECT_EQ(c.windowHeight, parts.window->h());
        for (CameraView* view : {parts.left, parts.right}) {
            EXPECT_EQ(c.viewWidth, view->w());
            EXPECT_EQ(c.viewHeight, view->h());
        }
        EXPECT_EQ(20, parts.left->x());
        EXPECT_EQ(c.viewWidth + 25, parts.right->x());
        EXPECT_EQ(2 * c.viewWidth - 65, parts.close->x());
        EXPECT_EQ(c.viewHeight + 85, parts.close->y());
        zavclient::DestroyCameraWindowForTesting();
        fake_.Disconnect(id);
    }
    EXPECT_TRUE(messages_.empty());
}

// An unreadable configuration (or one without an image size) must not
// reach the layout, whose arithmetic divides by the width and height.
TEST_F(CameraWindowTest, UnreadableCameraConfigurationGivesAMessageAndNoWindow) {
    struct Case {
        const char* name;
        int width, height;
        int configurationResult;
        bool selectUnit;
    };
    const Case cases[] = {
        {"width 0", 0, 480, 0, true},
        {"height 0", 640, 0, 0, true},
        {"negative width", -640, 480, 0, true},
        {"configuration not read", 640, 480, 4, true},
        {"no unit selected", 640, 480, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        ResetUnitSelection();
        const std::uint32_t id = AddSelectedUnit(c.width, c.height);
        if (!c.selectUnit) SelectUnit(-1);
        fake_.SetResult("GetCameraConfiguration", c.configurationResult);
        OpenCameraWindow();
        ASSERT_EQ(1u, messages_.size());
        EXPECT_EQ(0u, messages_[0].rfind("Camera images: ", 0)) << messages_[0];
        EXPECT_FALSE(IsCameraWindowShown());
        EXPECT_EQ(nullptr, GetCameraWindowParts().thread);
        EXPECT_EQ(0u, TransferCalls().size());
        fake_.SetResult("GetCameraConfiguration", 0);
        fake_.Disconnect(id);
    }
}

TEST_F(CameraWindowTest, OnlyAPairOfImagesReachesTheViews) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    const CameraWindowParts parts = OpenAndWaitShown();
    ASSERT_NE(nullptr, parts.thread);
    const std::vector<unsigned char> zero(64 * 48, 0);
    for (size_t count : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(count);
        fake_.SetRawImages(id, Images(64, 48,
                                      std::vector<std::vector<unsigned char>>(
                                          count, std::vector<unsigned char>(64 * 48, 7))));
        ASSERT_TRUE(WaitForPasses(3));
        EXPECT_EQ(zero, parts.left->ImageCopy());
        EXPECT_EQ(zero, parts.right->ImageCopy());
    }
    const auto left = TopWhite(64, 48, 10);
    const auto right = TopWhite(64, 48, 30);
    fake_.SetRawImages(id, Images(64, 48, {left, right}));
    EXPECT_TRUE(zavtest::RunUntil([&] { return parts.right->ImageCopy() == right; }));
    EXPECT_EQ(left, parts.left->ImageCopy());
}

TEST_F(CameraWindowTest, SetImageIgnoresImagesThatDoNotHoldTheirSize) {
    CameraView view(0, 0, 80, 60, 8, 6);
    const std::vector<unsigned char> start(48, 0);
    const std::vector<unsigned char> bytes(48, 9);
    struct Case {
        const char* name;
        const unsigned char* data;
        size_t count;
        int width, height;
    };
    const Case cases[] = {
        {"fewer bytes than the size", bytes.data(), 47, 8, 6},
        {"size larger than the bytes", bytes.data(), 48, 16, 6},
        {"no width", bytes.data(), 48, 0, 6},
        {"negative height", bytes.data(), 48, 8, -6},
        {"no bytes", nullptr, 48, 8, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.SetImage(c.data, c.count, c.width, c.height);
        EXPECT_EQ(start, view.ImageCopy());
        int width = 0;
        int height = 0;
        view.GetImageSize(width, height);
        EXPECT_EQ(8, width);
        EXPECT_EQ(6, height);
    }
    // Another size reallocates the buffer before the copy.
    const std::vector<unsigned char> larger(16 * 12, 5);
    view.SetImage(larger.data(), larger.size(), 16, 12);
    EXPECT_EQ(larger, view.ImageCopy());
    Fl::wait(0.01);
}

TEST_F(CameraWindowTest, GroupChoiceSwitchesImageTransferOncePerChange) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    const std::string unit = std::to_string(id);
    const CameraWindowParts parts = OpenAndWaitShown();
    ASSERT_NE(nullptr, parts.groupChoice);
    EXPECT_EQ(3, parts.groupChoice->size());  // two groups and the end mark
    EXPECT_EQ(std::string("Front pair"), parts.groupChoice->text(0));
    EXPECT_EQ(std::string("Side pair"), parts.groupChoice->text(1));
    EXPECT_EQ(0, parts.groupChoice->value());

    ASSERT_TRUE(WaitForCall("SetGroupTransfer(" + unit + ",0,2)"));
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(std::vector<std::string>(
                  {"SetGroupTransfer(" + unit + ",1,0)", "SetGroupTransfer(" + unit + ",0,2)"}),
              TransferCalls());

    fake_.ClearCalls();
    ClearRefreshRequest();
    parts.groupChoice->value(1);
    parts.groupChoice->do_callback();
    EXPECT_EQ(1, GetSelectedGroupIndex());
    EXPECT_TRUE(IsRefreshRequested());
    ASSERT_TRUE(WaitForCall("SetGroupTransfer(" + unit + ",1,2)"));
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(std::vector<std::string>(
                  {"SetGroupTransfer(" + unit + ",0,0)", "SetGroupTransfer(" + unit + ",1,2)"}),
              TransferCalls());
}

// Closing through the shell, the "Close" button or the close box ends the
// thread and switches off the transfer it switched on; opening again lists
// each group once and switches the transfer on anew.
TEST_F(CameraWindowTest, ClosingEndsTheThreadAndSwitchesTheTransferOff) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    const std::string unit = std::to_string(id);
    const char* ways[] = {"CloseCameraWindow", "Close button", "close box"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        fake_.ClearCalls();
        const CameraWindowParts parts = OpenAndWaitShown();
        ASSERT_TRUE(IsCameraWindowShown());
        EXPECT_EQ(3, parts.groupChoice->size());
        ASSERT_TRUE(WaitForCall("SetGroupTransfer(" + unit + ",0,2)"));
        ClearRefreshRequest();
        if (std::string(way) == "CloseCameraWindow") {
            CloseCameraWindow();
        } else if (std::string(way) == "Close button") {
            ASSERT_EQ(std::string("Close"), parts.close->label());
            parts.close->do_callback();
        } else {
            zavtest::CloseWindow(parts.window);
        }
        EXPECT_FALSE(IsCameraWindowShown());
        EXPECT_EQ(nullptr, GetCameraWindowParts().thread);
        EXPECT_TRUE(IsRefreshRequested());
        const std::vector<std::string> calls = TransferCalls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ("SetGroupTransfer(" + unit + ",0,0)", calls.back());
        // Nothing runs after the close.
        const size_t count = fake_.Calls().size();
        Fl::wait(0.05);
        EXPECT_EQ(count, fake_.Calls().size());
    }
}

TEST_F(CameraWindowTest, OpeningAShownWindowDoesNothing) {
    AddSelectedUnit(64, 48);
    const CameraWindowParts parts = OpenAndWaitShown();
    const CamThread* thread = parts.thread;
    fake_.ClearCalls();
    OpenCameraWindow();
    EXPECT_EQ(thread, GetCameraWindowParts().thread);
    EXPECT_EQ(0, fake_.CountCalls("GetCameraGroups("));
    EXPECT_EQ(3, parts.groupChoice->size());
}

// Without a selected unit a pass does nothing but it still pauses: the
// thread must not spin. A pass takes at least its 2 ms pause, however busy
// the machine, so the count is bounded by the time elapsed.
TEST(CamThreadTest, PassesPauseWithoutASelectedUnit) {
    CamThreadSelection selection;  // no unit
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t passes = 0;
    {
        CamThread thread(nullptr, nullptr, selection);
        thread.StartThread();
        const auto deadline = start + std::chrono::seconds(30);
        while (thread.PassCount() < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        thread.StopThread();
        thread.Join();
        passes = thread.PassCount();
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(passes, 20u);
    EXPECT_LE(static_cast<double>(passes), elapsedMs / CamThread::kPassPauseMs + 1.0);
}

// The camera thread must leave every widget to the main thread: a new image
// neither damages the view nor changes the group choice until the main
// loop runs.
TEST_F(CameraWindowTest, ImagesFromAnotherThreadReachTheWidgetsOnlyThroughTheMainLoop) {
    AddSelectedUnit(64, 48);
    const CameraWindowParts parts = OpenAndWaitShown();
    ASSERT_TRUE(WaitForPasses(2));
    ASSERT_TRUE(zavtest::DrawNow(parts.window));
    ASSERT_EQ(0, parts.left->damage());
    ASSERT_EQ(0, parts.groupChoice->value());

    // As the main window's "Unit:" choice does.
    SetSelectedGroupIndex(1);
    const auto image = TopWhite(64, 48, 24);
    std::thread camera([&] { parts.left->SetImage(image.data(), image.size(), 64, 48); });
    camera.join();
    EXPECT_EQ(0, parts.left->damage());
    EXPECT_EQ(0, parts.groupChoice->value());

    EXPECT_TRUE(zavtest::RunUntil([&] { return parts.groupChoice->value() == 1; }));
    EXPECT_EQ(image, parts.left->ImageCopy());
}

// The view draws its buffer with the buffer's own size. A camera of another
// resolution chosen in the window changes nothing until images of that size
// arrive; images of the old size keep showing correctly, never read as
// larger ones. Also checks the picture itself, upright and turned.
TEST_F(CameraWindowTest, ViewsDrawTheImageTheyHoldWithItsOwnSize) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    const CameraWindowParts parts = OpenAndWaitShown();
    const auto topWhite = TopWhite(64, 48, 12);  // top quarter white
    fake_.SetRawImages(id, Images(64, 48, {topWhite, topWhite}));
    ASSERT_TRUE(zavtest::RunUntil([&] { return parts.left->ImageCopy() == topWhite; }));

    // The unit now reports a larger camera, and another group is chosen.
    CameraConfiguration larger;
    larger.resolution = TPoint<int>(1280, 1024);
    fake_.SetCameraConfiguration(id, larger);
    parts.groupChoice->value(1);
    parts.groupChoice->do_callback();
    ASSERT_TRUE(WaitForPasses(3));

    struct Case {
        bool rotated;
        bool topWhite;  // else the bottom quarter is white
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.rotated ? "rotated" : "upright");
        parts.rotateLeft->value(c.rotated ? 1 : 0);
        parts.rotateLeft->do_callback();
        EXPECT_EQ(c.rotated, parts.left->IsRotated());
        ASSERT_TRUE(zavtest::DrawNow(parts.window));
        const auto rgb = zavtest::ReadWindowPixels(parts.left);
        const int width = parts.left->w();
        const int height = parts.left->h();
        const int x = width / 2;
        const int topRow = height / 8;         // inside the top quarter
        const int bottomRow = height * 7 / 8;  // inside the bottom quarter
        const int middleRow = height / 2;
        EXPECT_EQ(c.topWhite ? 255 : 0, GreyAt(rgb, width, x, topRow));
        EXPECT_EQ(c.topWhite ? 0 : 255, GreyAt(rgb, width, x, bottomRow));
        EXPECT_EQ(0, GreyAt(rgb, width, x, middleRow));
    }
    int width = 0;
    int height = 0;
    parts.left->GetImageSize(width, height);
    EXPECT_EQ(64, width);
    EXPECT_EQ(48, height);
}

TEST_F(CameraWindowTest, ViewsStayBlackWithoutASelectedGroup) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    const CameraWindowParts parts = OpenAndWaitShown();
    const std::vector<unsigned char> white(64 * 48, 255);
    fake_.SetRawImages(id, Images(64, 48, {white, white}));
    ASSERT_TRUE(zavtest::RunUntil([&] { return parts.right->ImageCopy() == white; }));
    parts.groupChoice->value(-1);
    parts.groupChoice->do_callback();
    EXPECT_EQ(-1, GetSelectedGroupIndex());
    ASSERT_TRUE(WaitForPasses(3));
    ASSERT_TRUE(zavtest::DrawNow(parts.window));
    const auto rgb = zavtest::ReadWindowPixels(parts.right);
    EXPECT_EQ(0, GreyAt(rgb, parts.right->w(), parts.right->w() / 2, parts.right->h() / 2));
    // Every group is switched off and none on; the thread keeps polling.
    const std::string unit = std::to_string(id);
    EXPECT_TRUE(fake_.HasCall("SetGroupTransfer(" + unit + ",0,0)"));
    EXPECT_TRUE(fake_.HasCall("SetGroupTransfer(" + unit + ",1,0)"));
    EXPECT_FALSE(fake_.HasCall("SetGroupTransfer(" + unit + ",-1,2)"));
    EXPECT_TRUE(WaitForPasses(3));
}

TEST_F(CameraWindowTest, ScreenshotWithTwoLiveImages) {
    const std::uint32_t id = AddSelectedUnit(640, 480);
    const CameraWindowParts parts = OpenAndWaitShown();
    const auto left = Picture(640, 480, 200);
    const auto right = Picture(640, 480, 120);
    fake_.SetRawImages(id, Images(640, 480, {left, right}));
    ASSERT_TRUE(zavtest::RunUntil([&] { return parts.right->ImageCopy() == right; }));
    parts.rotateRight->value(1);
    parts.rotateRight->do_callback();
    EXPECT_FALSE(zavtest::SaveScreenshot(parts.window, "camera-window-640x480").empty());
}

// Images from the camera thread and from a second feeding thread while the
// main thread resizes, closes and opens the window again: the views' buffers
// change size under their mutex, and every widget change stays on the main
// thread.
TEST_F(CameraWindowTest, ImagesFromThreadsWhileTheWindowIsResizedAndReopened) {
    const std::uint32_t id = AddSelectedUnit(64, 48);
    fake_.SetRawImages(id, Images(64, 48, {TopWhite(64, 48, 5), TopWhite(64, 48, 40)}));
    CameraWindowParts parts = OpenAndWaitShown();
    std::atomic<bool> feeding{true};
    // The views are the window's for the process: they outlast the reopening.
    CameraView* left = parts.left;
    CameraView* right = parts.right;
    std::thread feeder([&feeding, left, right] {
        const auto small = TopWhite(32, 24, 3);
        const auto large = TopWhite(128, 96, 50);
        while (feeding) {
            right->SetImage(small.data(), small.size(), 32, 24);
            left->SetImage(large.data(), large.size(), 128, 96);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 6; ++round) {
        const int grow = (round % 3) * 40;
        parts.window->resize(parts.window->x(), parts.window->y(), 1005 + grow, 490 + grow);
        ASSERT_TRUE(WaitForPasses(3));
        Fl::wait(0.01);
        if (round % 2 == 1) {
            CloseCameraWindow();
            Fl::wait(0.01);
            OpenCameraWindow();
            parts = GetCameraWindowParts();
            ASSERT_NE(nullptr, parts.thread);
            EXPECT_EQ(left, parts.left);
        }
    }
    feeding = false;
    feeder.join();
    CloseCameraWindow();
    EXPECT_EQ("SetGroupTransfer(" + std::to_string(id) + ",0,0)", TransferCalls().back());
}

}  // namespace
