// The camera image window against zav-server on the simulated camera: the
// pair's two live images reach the two views at the camera's resolution.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/CameraConfiguration.h"
#include "remote/ShmTestSupport.h"
#include "shell/CameraWindow.h"
#include "support/GuiTestSupport.h"
#include "views/CameraView.h"

namespace {

// True once the view holds an image of exactly the expected size with at least one non-zero byte.
// An all-black buffer of the right size does not count, and neither does an empty copy, since
// any_of over nothing is false.
bool HasLiveImage(const zavclient::CameraView* view, int width, int height) {
    int w = 0;
    int h = 0;
    view->GetImageSize(w, h);
    if (w != width || h != height) return false;
    const std::vector<unsigned char> image = view->ImageCopy();
    return std::any_of(image.begin(), image.end(), [](unsigned char v) { return v != 0; });
}

TEST(CameraWindowZavServerTest, ShowsTheSimulatedPairsTwoLiveImages) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    // The pool gets the same suffix as the server above, so the two meet on this test's own
    // channel.
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    SetZAVInterfaceForTesting(&pool);
    std::vector<std::string> boxes;
    // Box texts are collected and answered with 0 at once; the list must stay empty to the end and
    // supplies the failure text if the window does not show.
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return 0;
    });
    ASSERT_TRUE(zavtest::ServerReady(names, server));

    int error = 0;
    const std::uint32_t unit = pool.Connect("local", nullptr, &error);
    ASSERT_NE(0u, unit) << "error " << error << "\n" << server.Output();
    pool.Start();
    ASSERT_EQ(0, SelectUnit(0));
    CameraConfiguration configuration;
    // The expected image size comes from the connected unit, so the check follows the configured
    // resolution instead of a fixed number.
    ASSERT_EQ(0, pool.GetCameraConfiguration(unit, configuration));
    const int width = configuration.resolution.x;
    const int height = configuration.resolution.y;

    OpenCameraWindow();
    const zavclient::CameraWindowParts parts = zavclient::GetCameraWindowParts();
    ASSERT_TRUE(IsCameraWindowShown()) << (boxes.empty() ? "" : boxes.front());
    // Both views must pass in the same poll, within 60 seconds.
    EXPECT_TRUE(zavtest::RunUntil(
        [&] {
            return HasLiveImage(parts.left, width, height) &&
                   HasLiveImage(parts.right, width, height);
        },
        60.0))
        << server.Output();
    EXPECT_FALSE(zavtest::SaveScreenshot(parts.window, "camera-window-simulated-unit").empty());
    EXPECT_TRUE(boxes.empty());

    // The window goes first, while the pool is still connected. The global interface pointer and
    // the responder refer to locals of this test, so both are cleared before those go out of
    // scope.
    zavclient::DestroyCameraWindowForTesting();
    pool.DisconnectAll();
    SetZAVInterfaceForTesting(nullptr);
    zavclient::SetMessageBoxResponder(nullptr);
    ResetUnitSelection();
}

}  // namespace
