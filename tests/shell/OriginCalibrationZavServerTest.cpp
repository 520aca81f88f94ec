// Origin calibration end to end: this process is the client, with its own
// tracker pool, against zav-server on the simulated camera, whose target
// turns about a fixed point (run under a virtual X server: xvfb-run). The
// stored model's points are the simulator's markers moved 0.1 m along z, so
// the fixed point is (0, 0, 0.1) in the model's coordinates, and moving the
// model's origin there gives the simulator's markers back.

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "support/GuiTestSupport.h"
#include "tracking/DeviceModelDB.h"
#include "views/EditView.h"
#include "views/OriginCalibrationView.h"

namespace {

const char* const kDevice = "Pivot";
// Where the fixed point lies in the stored model's coordinates.
const TVector<float> kTip(0.0f, 0.0f, 0.1f);
// Poses recorded: about five seconds of the simulator's 60 frames a second,
// long enough for its slow random turn to spread over every axis.
constexpr std::size_t kSamples = 300;
// The simulator draws without pixel noise: the tip comes out within a
// millimetre or two of where it is.
constexpr double kTipTolerance = 0.002;

simunit::Points Markers() {
    return simunit::Constellation(0, 5);
}

// The simulator's scene: the target turned at random by up to 40 degrees
// about its own origin, which stays at one spot in front of the cameras.
void WriteScene(const zavtest::ZavServerHome& home) {
    const std::string scene =
        "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
        "<framerate>60</framerate><target><id>1</id>" +
        simunit::MarkerXml(Markers()) +
        "<motion>random</motion><amplitude>0</amplitude><angle>40</angle>"
        "<position>0 0 1.4</position></target>";
    simfixture::WriteFile(
        home.folder() + "/simcam.xml",
        simfixture::PluginList(
            {simfixture::CameraSettings({"cam0", "cam1"}, home.folder()) + scene}));
}

// The stored model: the markers moved by kTip, tracked.
void WriteModel(const zavtest::ZavServerHome& home) {
    simunit::Points points = Markers();
    for (TVector<float>& p : points) p = p + kTip;
    DeviceModel model = simunit::MakeModel(kDevice, points);
    model.id = 1;
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Close();
    db->Open(home.folder() + "/models.db");
    db->AddModel(model);
    db->Close();
}

TEST(OriginCalibrationZavServerTest, PivotingASimulatedTargetMovesTheModelsOriginToItsTip) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    ResetUnitSelection();
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    WriteScene(home);
    WriteModel(home);
    zavtest::ZavServerProcess server(home, names.suffix());
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    SetZAVInterfaceForTesting(&pool);
    std::vector<zavclient::MessageBoxRequest> boxes;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request);
        return 1;  // "Yes" to the question, "Close" to a message
    });
    ASSERT_TRUE(zavtest::ServerReady(names, server));
    int error = 0;
    const std::uint32_t unit = pool.Connect("local", nullptr, &error);
    ASSERT_NE(0u, unit) << "error " << error << "\n" << server.Output();
    pool.Start();
    ASSERT_EQ(0, SelectUnit(0));

    zavclient::EditView editor(0, 0, 100, 100);
    editor.end();
    auto window = std::make_unique<Fl_Window>(500, 400, "Origin calibration against the server");
    auto* view = new OriginCalibrationView(0, 0, 500, 400);
    window->end();
    window->show();
    view->SetEditView(&editor);
    view->SelectDevice(kDevice);
    EXPECT_EQ(1, view->GetSavedStatus());
    view->SetRecording(true);
    ASSERT_TRUE(view->IsRecording()) << server.Output();
    EXPECT_TRUE(zavtest::RunUntil([&] { return view->GetSampleCount() >= kSamples; }, 120.0))
        << view->GetSampleCount() << " samples\n"
        << server.Output();
    view->SetRecording(false);
    EXPECT_FALSE(
        zavtest::SaveScreenshot(window.get(), "origin-calibration-simulated-unit").empty());

    view->RegisterOrigin();
    ASSERT_EQ(1u, boxes.size());
    const std::string lead = "Origin of Pivot was determined with a RMSE of ";
    ASSERT_EQ(0u, boxes[0].text.find(lead)) << boxes[0].text;
    const double rmseMillimetres = std::atof(boxes[0].text.c_str() + lead.size());
    EXPECT_LT(rmseMillimetres, 1.0) << boxes[0].text;

    ASSERT_NE(nullptr, editor.WorkingModel());
    const std::vector<TVector<float>>& points = editor.WorkingModel()->points;
    const simunit::Points markers = Markers();
    ASSERT_EQ(markers.size(), points.size());
    for (std::size_t i = 0; i < markers.size(); ++i) {
        EXPECT_NEAR(markers[i].x, points[i].x, kTipTolerance) << i;
        EXPECT_NEAR(markers[i].y, points[i].y, kTipTolerance) << i;
        EXPECT_NEAR(markers[i].z, points[i].z, kTipTolerance) << i;
    }

    // The view goes (and stops listening) before the pool does.
    window.reset();
    pool.DisconnectAll();
    SetZAVInterfaceForTesting(nullptr);
    zavclient::SetMessageBoxResponder(nullptr);
    ResetUnitSelection();
}

}  // namespace
