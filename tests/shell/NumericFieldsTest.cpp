// The main window's numeric fields with numbers beyond their ranges, typed
// as the user types them: each number is checked as a number before it
// becomes an integer. A target's ID, the frames to log and the shutter time
// are clamped into their ranges; a DTrack port outside 1 to 65535 is never
// stored, and "Start" refuses it with a message that names it (run under a
// virtual X server).

#include "MainWindowFixture.h"

#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/fl_draw.H>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/DeviceView.h"
#include "base/FieldNumbers.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "shell/MainWindowController.h"

namespace {

using mainwintest::MainWindowFixture;

class NumericFieldsTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ResetOutputs();
        zavtest::FakeUnitSpec spec;
        spec.models = {zavtest::NamedModel("Tool", 1, 5)};
        unit = fake.AddUnit(spec);
        fake.Start();
        ASSERT_EQ(0, SelectUnit(0));
        // A unit whose shutter runs from 10 to 70 microseconds.
        CameraConfiguration configuration;
        configuration.shutter_range = TPoint<float>(10e-6f, 70e-6f);
        configuration.shutter = 40e-6f;
        fake.SetCameraConfiguration(unit, configuration);
        ShowWindow();
        RefreshMainWindow();
    }
    void TearDown() override {
        ResetOutputs();
        MainWindowFixture::TearDown();
    }

    static void ResetOutputs() {
        ResetDTrackOutput();
        TrackLogOutput::Instance().SetFramesToLog(0);
    }

    // Types the text into the field as the user does, on its page, and
    // ends with Enter.
    void Type(Fl_Group* page, Fl_Value_Input* field, const std::string& text) {
        ASSERT_TRUE(ui().ShowPage(page));
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
        field->input.take_focus();
        field->input.value("");
        zavtest::TypeText(window.get(), text);
        zavtest::SendKey(window.get(), FL_Enter);
    }

    // The DTrack port fields: what was stored, and what "Start" says with the
    // destination's address filled in.
    std::string PortOutcome(int destination, int stored) {
        ClientUI& u = ui();
        Fl_Input* address = destination < DTrackOutput::kDestinations
                                ? u.DTrackAddressInput(destination)
                                : u.dtrackMulticastInput;
        address->value(destination < DTrackOutput::kDestinations ? "127.0.0.1" : "239.255.0.1");
        address->do_callback();
        boxes.clear();
        u.dtrackStartButton->do_callback();
        DTrackOutput& dtrack = DTrackOutput::Instance();
        const bool running = dtrack.IsRunning();
        dtrack.Stop();
        address->value("");
        address->do_callback();
        std::string outcome = "stored " + std::to_string(stored) + "; ";
        for (const std::string& box : BoxTexts()) outcome += box + "; ";
        return outcome + (running ? "running" : "stopped");
    }

    struct Field {
        std::string name;
        Fl_Group* page;
        Fl_Value_Input* input;
        // What reached the unit or the output.
        std::function<std::string()> outcome;
    };

    std::vector<Field> Fields() {
        ClientUI& u = ui();
        DTrackOutput& dtrack = DTrackOutput::Instance();
        std::vector<Field> fields;
        DeviceViewItem* tool = u.trackedDeviceList->Items().at(0);
        fields.push_back({"ID", u.trackingPage, tool->IdInput(), [this] {
                              ModelData model;
                              fake.FindModel(unit, "Tool", model);
                              return "id " + std::to_string(model.id);
                          }});
        for (int i = 0; i <= DTrackOutput::kDestinations; ++i) {
            const bool group = i == DTrackOutput::kDestinations;
            fields.push_back(
                {group ? "multicast port" : "port " + std::to_string(i + 1), u.interfacingPage,
                 group ? u.dtrackMulticastPortInput : u.DTrackPortInput(i),
                 [this, &dtrack, i, group] {
                     return PortOutcome(i, group ? dtrack.GetMulticastPort() : dtrack.GetPort(i));
                 }});
        }
        fields.push_back({"frames", u.interfacingPage, u.framesToLogInput, [] {
                              return "frames " +
                                     std::to_string(TrackLogOutput::Instance().GetFramesToLog());
                          }});
        fields.push_back({"shutter", u.trackingPage, u.shutterInput, [this] {
                              const double micros =
                                  std::round(fake.UnitValue(unit, "Shutter", -1.0) * 1e6);
                              return "shutter " + zavclient::NumberText(micros) + " us";
                          }});
        return fields;
    }

    std::uint32_t unit = 0;
};

const char* const kPortAdvice = ": please enter a port from 1 to 65535; stopped";

TEST_F(NumericFieldsTest, NumbersBeyondTheRangesAreCheckedBeforeTheyBecomeIntegers) {
    struct Row {
        const char* field;
        const char* typed;
        std::string shown;    // the field's text afterwards
        std::string outcome;  // what reached the unit or the output
    };
    const std::vector<Row> rows = {
        {"ID", "99999999999", "99", "id 99"},
        {"ID", "-99999999999", "0", "id 0"},
        {"ID", "42", "42", "id 42"},
        {"port 1", "99999999999", "99999999999",
         "stored 5000; DTrack: Invalid UDP port 99999999999 for client 1" +
             std::string(kPortAdvice)},
        {"port 2", "65536", "65536",
         "stored 5000; DTrack: Invalid UDP port 65536 for client 2" + std::string(kPortAdvice)},
        {"port 3", "0", "0",
         "stored 5000; DTrack: Invalid UDP port 0 for client 3" + std::string(kPortAdvice)},
        {"port 1", "-7", "-7",
         "stored 5000; DTrack: Invalid UDP port -7 for client 1" + std::string(kPortAdvice)},
        {"port 2", "65535", "65535", "stored 65535; running"},
        {"multicast port", "99999999999", "99999999999",
         "stored 5000; DTrack: Invalid UDP port 99999999999 for the multicast address" +
             std::string(kPortAdvice)},
        {"multicast port", "6000", "6000", "stored 6000; running"},
        {"frames", "99999999999", "10000000", "frames 10000000"},
        {"frames", "-5", "0", "frames 0"},
        {"frames", "250", "250", "frames 250"},
        {"shutter", "99999999999", "70", "shutter 70 us"},
        {"shutter", "-99999999999", "10", "shutter 10 us"},
        {"shutter", "20", "20", "shutter 20 us"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.field) + " typed " + row.typed);
        // The refresh of a page change puts the stored values back into
        // the fields: the fields are taken afresh for each row.
        for (const Field& field : Fields()) {
            if (field.name != row.field) continue;
            ASSERT_NO_FATAL_FAILURE(Type(field.page, field.input, row.typed));
            EXPECT_EQ(row.shown, field.input->input.value());
            EXPECT_EQ(row.outcome, field.outcome());
        }
    }
}

// A unit that reports its shutter in seconds where microseconds are meant
// (the simulated unit: 1 s, from 0.1 to 10 s): the field shows the whole
// number, wide enough for the longest one of its range, and the slider keeps
// the rest of the row.
TEST_F(NumericFieldsTest, ShutterFieldShowsLongNumbersInFull) {
    Fl_Value_Input* field = ui().shutterInput;
    Fl_Slider* slider = ui().shutterSlider;
    const int rowRight = slider->x() + slider->w();
    CameraConfiguration configuration;
    configuration.shutter_range = TPoint<float>(0.1f, 10.0f);
    configuration.shutter = 1.0f;
    fake.SetCameraConfiguration(unit, configuration);
    RefreshMainWindow();
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "shutter-field-long-numbers").empty());
    EXPECT_STREQ("1000000", field->input.value());
    fl_font(field->textfont(), field->textsize());
    const int widest = static_cast<int>(std::ceil(fl_width("10000000")));
    EXPECT_LE(widest + Fl::box_dw(field->box()) + 6, field->w());
    EXPECT_EQ(field->x() + field->w(), slider->x());
    EXPECT_EQ(rowRight, slider->x() + slider->w());
    EXPECT_GE(slider->w(), 35);

    // A unit with microsecond numbers gets the narrow field back.
    configuration.shutter_range = TPoint<float>(4e-6f, 32e-6f);
    configuration.shutter = 20e-6f;
    fake.SetCameraConfiguration(unit, configuration);
    RefreshMainWindow();
    EXPECT_STREQ("20", field->input.value());
    EXPECT_EQ(35, field->w());
    EXPECT_EQ(rowRight, slider->x() + slider->w());
}

}  // namespace
