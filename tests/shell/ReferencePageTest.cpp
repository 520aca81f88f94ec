// The Reference system page driven through its widgets, on the fake tracker
// interface: the referencing-device list, "Set reference" with its failure
// box shown by the idle tick, "Restore default", and the Enter Reference
// window with its matrix check, unit prompt, "Reset" and "Cancel" (run under
// a virtual X server: xvfb-run).

#include "MainWindowFixture.h"
#include "base/ModalWait.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Value_Input.H>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/DeviceSelection.h"
#include "base/ZAV_Float_Input.h"
#include "outputs/OutputUnit.h"
#include "shell/MainWindowController.h"

namespace {

using mainwintest::MainWindowFixture;

ModelData Model(const char* name) {
    ModelData model;
    model.name = name;
    model.id = 1;
    model.status = 1;
    model.points = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.05f, 0.0f, 0.0f, 1.0f}};
    model.edges = {{-1.0f, 0.05f}, {0.05f, -1.0f}};
    return model;
}

TMatrix<float> Matrix(const std::array<float, 9>& rotation, const std::array<float, 3>& t) {
    TMatrix<float> m = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = rotation[3 * r + c];
        m(r, 3) = t[r];
    }
    return m;
}

float Difference(const TMatrix<float>& a, const TMatrix<float>& b) {
    float most = 0.f;
    for (int i = 0; i < 16; ++i) most = std::max(most, std::fabs(a.m[i] - b.m[i]));
    return most;
}

class ReferencePageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        zavtest::FakeUnitSpec spec;
        spec.models = {Model("Reference"), Model("Pen")};
        unit = fake.AddUnit(spec);
        // Started, so that the set-up view draws its whole scene.
        fake.Start();
        ASSERT_EQ(0, SelectUnit(0));
        ShowWindow();
        ASSERT_TRUE(ui().ShowPage(ui().referencePage));
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
        fake.ClearCalls();
    }
    void TearDown() override {
        SetOutputUnit(0);
        MainWindowFixture::TearDown();
    }

    SetupView& view() { return *ui().setupView; }

    void Press(const char* label) {
        Fl_Button* button = zavtest::FindButton(ui().referencePage, label);
        ASSERT_NE(nullptr, button) << label;
        button->do_callback();
    }

    TMatrix<float> Reference() {
        TMatrix<float> reference = TMatrix<float>::Identity();
        fake.GetReference(unit, reference);
        return reference;
    }

    // Types the texts into the Enter Reference window's fields as the user
    // does, each field taking its text at once.
    void TypeFields(const char* const rotation[9], const char* const translation[3]) {
        for (int i = 0; i < 9; ++i) {
            Fl_Value_Input* field = ui().referenceMatrixInput[i];
            field->input.value(rotation[i]);
            field->input.do_callback();
        }
        for (int i = 0; i < 3; ++i) ui().referenceTranslationInput[i]->value(translation[i]);
    }

    // The calls of one kind (the drawing view also reads the unit).
    std::vector<std::string> CallsOf(const std::string& operation) const {
        std::vector<std::string> calls;
        for (const std::string& call : fake.Calls())
            if (call.rfind(operation, 0) == 0) calls.push_back(call);
        return calls;
    }
    // The reference changes sent.
    std::vector<std::string> ReferenceCalls() const { return CallsOf("SetReference"); }

    std::uint32_t unit = 0;
};

// Choosing a row of the list makes that model the reference device, the
// only one tracked.
TEST_F(ReferencePageTest, ChoosingARowMakesItTheTrackedReferenceDevice) {
    DeviceSelection* list = ui().referenceDeviceList;
    ASSERT_NE(nullptr, list);
    EXPECT_EQ("Select the device that is used to define a new  reference coordinate system",
              std::string(list->tooltip()));
    EXPECT_EQ("Reference", view().GetReferenceDeviceName());
    DeviceSelectionItem* pen = nullptr;
    for (DeviceSelectionItem* item : list->Items())
        if (item->GetName() == "Pen") pen = item;
    ASSERT_NE(nullptr, pen);
    zavtest::Click(pen->Toggle());
    EXPECT_EQ("Pen", view().GetReferenceDeviceName());
    const std::string id = std::to_string(unit);
    EXPECT_EQ((std::vector<std::string>{"SetModelStatus(" + id + ",Reference,0)",
                                        "SetModelStatus(" + id + ",Pen,1)"}),
              CallsOf("SetModelStatus"));
}

// After a device was chosen, leaving the page and coming back (by tab or
// menu) shows one chosen row, the device the view has again: "Reference".
TEST_F(ReferencePageTest, ComingBackShowsOnlyTheDeviceTheViewHas) {
    DeviceSelection* list = ui().referenceDeviceList;
    const auto pressed = [list] {
        std::vector<std::string> names;
        for (DeviceSelectionItem* item : list->Items())
            if (item->Toggle()->value() != 0) names.push_back(item->GetName());
        return names;
    };
    for (bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "by menu" : "by tab");
        for (DeviceSelectionItem* item : list->Items())
            if (item->GetName() == "Pen") zavtest::Click(item->Toggle());
        ASSERT_EQ("Pen", view().GetReferenceDeviceName());
        ASSERT_EQ(std::vector<std::string>{"Pen"}, pressed());
        if (byMenu) {
            ASSERT_TRUE(ui().ShowPage(ui().aboutPage));
            ASSERT_TRUE(ui().ShowPage(ui().referencePage));
        } else {
            ClickTab(ui().aboutPage);
            ClickTab(ui().referencePage);
        }
        ASSERT_EQ(ui().referencePage, ui().tabs->value());
        EXPECT_EQ("Reference", view().GetReferenceDeviceName());
        EXPECT_EQ(std::vector<std::string>{"Reference"}, pressed());
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
        EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "reference-system-page-back").empty());
    }
}

// "Set reference" arms the view; a device that is missing in the first
// frame is reported by the idle tick, once, never while the view draws.
// "Restore default" brings the identity back to every unit.
TEST_F(ReferencePageTest, SetReferenceFailureIsShownByTheIdleTickAndRestoreDefault) {
    Press("Set reference");
    EXPECT_TRUE(view().IsArmed());
    std::thread pool([&] {
        TrackerData frame;
        DevicePose pen;
        pen.name = "Pen";
        frame.target_poses = {pen};
        view().OnTrackerData(unit, frame);
    });
    pool.join();
    EXPECT_FALSE(view().IsArmed());
    view().redraw();
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_TRUE(boxes.empty());
    for (int tick = 0; tick < 3; ++tick) OnIdle(window.get());
    EXPECT_EQ(std::vector<std::string>{"Setting reference: Reference could not be set because the "
                                       "reference device is not \n visible for any of the "
                                       "trackers."},
              BoxTexts());
    EXPECT_EQ(0, fake.CountCalls("SetReference"));

    fake.SetReferenceAbsolute(unit, Matrix({0, -1, 0, 1, 0, 0, 0, 0, 1}, {1, 2, 3}));
    fake.ClearCalls();
    Press("Restore default");
    EXPECT_EQ(0.f, Difference(Reference(), TMatrix<float>::Identity()));
    EXPECT_EQ(std::vector<std::string>{"SetReferenceAbsolute(-1)"}, ReferenceCalls());
}

// The Enter Reference window takes only a rigid transformation: unit
// columns within 0.001 of their squared length, orthogonal columns, a
// determinant near +1 and finite values. A refused matrix keeps the window
// open with the message and sends nothing.
TEST_F(ReferencePageTest, EnterReferenceAcceptsOnlyRigidTransformations) {
    struct Case {
        const char* what;
        std::array<const char*, 9> rotation;
        std::array<const char*, 3> translation;
        bool relative;
        int outputUnit;
        bool accepted;
        TMatrix<float> expected;
    };
    const TMatrix<float> identity = TMatrix<float>::Identity();
    const Case cases[] = {
        {"identity with a translation",
         {"1", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"0.1", "-0.2", "1.5"},
         false,
         0,
         true,
         Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.1f, -0.2f, 1.5f})},
        {"a quarter turn, relative",
         {"0", "-1", "0", "1", "0", "0", "0", "0", "1"},
         {"0", "0", "0"},
         true,
         0,
         true,
         Matrix({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0})},
        {"column squared length 1.0008",
         {"1.0004", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         true,
         Matrix({1.0004f, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})},
        {"column squared length 1.0012",
         {"1.0006", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"column squared length 0.9988",
         {"0.9994", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"two equal columns",
         {"1", "1", "0", "0", "0", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"unit columns that are not orthogonal",
         {"1", "0.1", "0", "0", "0.995", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"a mirror",
         {"1", "0", "0", "0", "1", "0", "0", "0", "-1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"nan in the rotation",
         {"1", "0", "0", "0", "nan", "0", "0", "0", "1"},
         {"0", "0", "0"},
         false,
         0,
         false,
         identity},
        {"inf in the translation",
         {"1", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"0", "0", "inf"},
         true,
         0,
         false,
         identity},
        {"millimetres",
         {"1", "0", "0", "0", "1", "0", "0", "0", "1"},
         {"100", "0", "-50"},
         false,
         1,
         true,
         Matrix({1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.1f, 0.f, -0.05f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetOutputUnit(c.outputUnit);
        fake.SetReferenceAbsolute(unit, identity);
        fake.ClearCalls();
        boxes.clear();
        std::string prompt;
        auto action = zavtest::WhenShown(zavtest::WindowTitled("Enter Reference"), [&](Fl_Window*) {
            prompt = ui().translationLabel->label();
            TypeFields(c.rotation.data(), c.translation.data());
            ui().relativeToCurrentCheck->value(c.relative ? 1 : 0);
            ui().enterReferenceSetButton->do_callback();
            // A refused matrix leaves the window open: then leave it.
            if (!c.accepted) ui().enterReferenceCancelButton->do_callback();
        });
        Press("Enter reference");
        EXPECT_TRUE(action->done());
        EXPECT_EQ(nullptr, ui().enterReferenceWindow);
        EXPECT_EQ(c.outputUnit == 1 ? "Translation (in millimeters):" : "Translation (in meters):",
                  prompt);
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(std::vector<std::string>{c.relative ? "SetReference(-1)"
                                                          : "SetReferenceAbsolute(-1)"},
                      ReferenceCalls());
            EXPECT_LE(Difference(Reference(), c.expected), 1e-6f);
        } else {
            EXPECT_EQ(
                std::vector<std::string>{
                    "Error: Please enter a valid orthonormal transformation matrix"},
                BoxTexts());
            EXPECT_TRUE(ReferenceCalls().empty());
        }
    }
}

// The window starts from the selected unit's reference (translation in the
// output unit) with "Relative to current" off; "Reset" shows the identity;
// "Cancel" sends nothing.
TEST_F(ReferencePageTest, EnterReferenceStartsFromTheUnitsReferenceResetAndCancel) {
    const TMatrix<float> current = Matrix({0, -1, 0, 1, 0, 0, 0, 0, 1}, {0.25f, 0.f, -1.5f});
    fake.SetReferenceAbsolute(unit, current);
    SetOutputUnit(1);
    fake.ClearCalls();
    // What the window shows when it opens and after "Reset".
    struct Fields {
        std::vector<double> rotation;
        std::vector<std::string> translation;
        void Read() {
            for (Fl_Value_Input* field : ClientUI::Instance().referenceMatrixInput)
                rotation.push_back(field->value());
            for (zavclient::ZAV_Float_Input* field : ClientUI::Instance().referenceTranslationInput)
                translation.push_back(field->value());
        }
    };
    Fields shown, reset;
    int relative = -1;
    std::string screenshot;
    // The window takes "Reset" from its queue after the action: the fields
    // are read, and the window cancelled, a moment later.
    const Fl_Timeout_Handler readAndCancel = [](void* data) {
        static_cast<Fields*>(data)->Read();
        ClientUI::Instance().enterReferenceCancelButton->do_callback();
    };
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Enter Reference"), [&](Fl_Window* w) {
        shown.Read();
        relative = ui().relativeToCurrentCheck->value();
        screenshot = zavtest::SaveScreenshot(w, "enter-reference-window");
        ui().enterReferenceResetButton->do_callback();
        Fl::add_timeout(0.1, readAndCancel, &reset);
    });
    Press("Enter reference");
    EXPECT_TRUE(action->done());
    EXPECT_FALSE(screenshot.empty());
    EXPECT_EQ((std::vector<double>{0, -1, 0, 1, 0, 0, 0, 0, 1}), shown.rotation);
    EXPECT_EQ((std::vector<std::string>{"250", "0", "-1500"}), shown.translation);
    EXPECT_EQ(0, relative);
    EXPECT_EQ((std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}), reset.rotation);
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}), reset.translation);
    EXPECT_TRUE(ReferenceCalls().empty());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(0.f, Difference(Reference(), current));
}

// A SIGINT while the window waits ends it as "Cancel" does; the request is
// left for the quit path.
TEST_F(ReferencePageTest, InterruptEndsTheEnterReferenceWindow) {
    fake.ClearCalls();
    auto action = zavtest::WhenShown(
        zavtest::WindowTitled("Enter Reference"),
        [](Fl_Window*) { zavclient::RecordInterruptRequest(); }, 10.0);
    Press("Enter reference");
    EXPECT_TRUE(action->done());
    EXPECT_TRUE(zavclient::TakeInterruptRequest());
    EXPECT_TRUE(ReferenceCalls().empty());
}

// The page with its list filled from the unit, for a look.
TEST_F(ReferencePageTest, Screenshot) {
    ASSERT_EQ(2u, ui().referenceDeviceList->Items().size());
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "reference-system-page").empty());
}

}  // namespace
