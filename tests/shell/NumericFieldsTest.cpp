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
#include "outputs/LoopbackReceiver.h"
#include "outputs/TrackLogOutput.h"
#include "protocol/TrackerData.h"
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
        // Typed numbers are decimal: leading zeros never make them octal.
        {"ID", "010", "010", "id 10"},
        {"ID", "08", "08", "id 8"},
        {"ID", "09", "09", "id 9"},
        {"ID", "0x10", "9", "id 9"},  // no decimal number: the ID stays
        {"frames", "010", "010", "frames 10"},
        {"frames", "09", "09", "frames 9"},
        {"shutter", "045", "045", "shutter 45 us"},
        {"shutter", "060", "060", "shutter 60 us"},
        {"port 3", "07625", "07625", "stored 7625; running"},
        // The message names the port as typed.
        {"port 1", "0.9999999", "0.9999999",
         "stored 5000; DTrack: Invalid UDP port 0.9999999 for client 1" + std::string(kPortAdvice)},
        // A port is a whole number: a fraction is refused, not cut off.
        {"port 2", "1.5", "1.5",
         "stored 65535; DTrack: Invalid UDP port 1.5 for client 2" + std::string(kPortAdvice)},
        {"port 1", "7625.9", "7625.9",
         "stored 5000; DTrack: Invalid UDP port 7625.9 for client 1" + std::string(kPortAdvice)},
        {"port 3", "7625.0", "7625.0",
         "stored 7625; DTrack: Invalid UDP port 7625.0 for client 3" + std::string(kPortAdvice)},
        {"multicast port", "6001.5", "6001.5",
         "stored 6000; DTrack: Invalid UDP port 6001.5 for the multicast address" +
             std::string(kPortAdvice)},
        {"multicast port", "0x1E", "0x1E",
         "stored 6000; DTrack: Invalid UDP port 0x1E for the multicast address" +
             std::string(kPortAdvice)},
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

// A DTrack port typed without Enter or Tab, then "Start": the port the
// output sends to is the one the field shows, read as decimal; a field
// whose text is no port stops "Start" with a message that names the text.
// The field is clicked into and typed into as the user does; "Start" is
// pressed without taking the focus from the field, as from the keyboard,
// and with a real click.
TEST_F(NumericFieldsTest, PortTypedWithoutEnterIsThePortStartUses) {
    zavtest::LoopbackReceiver receiver;
    const std::string port = std::to_string(receiver.Port());
    // The multicast group's port: one of this test's own range.
    const std::string groupPort = "17851";
    struct Row {
        bool group;           // the multicast port field, else client 1's
        std::string typed;    // typed without Enter or Tab
        bool click;           // "Start" clicked, else pressed without focus
        std::string outcome;  // what Start did
    };
    const std::vector<Row> rows = {
        {false, port, false, "running, port " + port},
        {false, "0" + port, false, "running, port " + port},
        {false, port, true, "running, port " + port},
        {false, "99999999999", false,
         "DTrack: Invalid UDP port 99999999999 for client 1" + std::string(kPortAdvice)},
        {false, "", false, "DTrack: No UDP port for client 1" + std::string(kPortAdvice)},
        {true, groupPort, false, "running, port " + groupPort},
        {true, "0" + groupPort, false, "running, port " + groupPort},
        {true, "99999999999", false,
         "DTrack: Invalid UDP port 99999999999 for the multicast address" +
             std::string(kPortAdvice)},
    };
    ClientUI& u = ui();
    DTrackOutput& dtrack = DTrackOutput::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.group ? "multicast port" : "port 1") + " typed \"" +
                     row.typed + "\"" + (row.click ? ", Start clicked" : ""));
        ResetDTrackOutput();
        Fl_Input* address = row.group ? u.dtrackMulticastInput : u.DTrackAddressInput(0);
        address->value(row.group ? "239.255.0.1" : "127.0.0.1");
        address->do_callback();
        ASSERT_TRUE(ui().ShowPage(u.interfacingPage));
        RefreshMainWindow();
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
        Fl_Value_Input* field = row.group ? u.dtrackMulticastPortInput : u.DTrackPortInput(0);
        zavtest::Click(field);
        field->input.value("");
        zavtest::TypeText(window.get(), row.typed);
        boxes.clear();
        if (row.click)
            zavtest::Click(u.dtrackStartButton);
        else
            u.dtrackStartButton->do_callback();
        std::string outcome;
        for (const std::string& box : BoxTexts()) outcome += box + "; ";
        if (dtrack.IsRunning()) {
            const int used = row.group ? dtrack.GetMulticastPort() : dtrack.GetPort(0);
            outcome += "running, port " + std::to_string(used);
            RefreshMainWindow();
            EXPECT_EQ(std::to_string(used), field->input.value());
            if (!row.group) {
                TrackerData frame;
                frame.timestamp = 1.0;
                dtrack.SendFrame(frame);
                std::string datagram;
                EXPECT_TRUE(receiver.Receive(datagram)) << "nothing reached port " << port;
            }
        } else {
            outcome += "stopped";
            EXPECT_EQ(row.typed, field->input.value());
        }
        EXPECT_EQ(row.outcome, outcome);
        dtrack.Stop();
        address->value("");
        address->do_callback();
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
