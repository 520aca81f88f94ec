// The device lists of the main window on their own, in a real window over
// the fake tracker interface (run under a virtual X server: xvfb-run): the
// Targets table, the referencing-device list and the model editor's list.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/DeviceListRows.h"
#include "base/DeviceSelection.h"
#include "base/DeviceView.h"
#include "base/EditDeviceList.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"

namespace {

using zavtest::NamedModel;

zavtest::FakeUnitSpec Unit(const std::string& name, const std::vector<ModelData>& models) {
    zavtest::FakeUnitSpec spec;
    spec.name = name;
    spec.models = models;
    return spec;
}

// A window holding one list widget; the widget refills when the window is
// shown.
template <class List>
class ListWindowTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ResetUnitSelection();
        window = std::make_unique<Fl_Window>(260, 240, "Device list test");
        list = new List(10, 10, 210, 199);
        window->end();
    }
    void TearDown() override {
        window.reset();
        // Rows removed by a rebuild are deleted by the event loop.
        Fl::wait(0);
        ResetUnitSelection();
        // Later tests in this process must not see Enter as the last key.
        Fl::e_keysym = 0;
    }
    void Show() {
        window->show();
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
    }

    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed{&fake};
    std::unique_ptr<Fl_Window> window;
    List* list = nullptr;
};

// The scroll area's rows and titles top to bottom, as "title:<unit>" and
// "row:<unit index>:<name>" (DeviceView) entries.
std::vector<std::string> Layout(DeviceView& view) {
    std::vector<std::string> out;
    Fl_Scroll* scroll = view.Scroll();
    int lastTop = -1;
    for (int i = 0; i < scroll->children(); ++i) {
        Fl_Widget* child = scroll->child(i);
        if (auto* title = dynamic_cast<DeviceListTitle*>(child)) {
            out.push_back("title:" + title->GetUnitName());
        } else if (auto* item = dynamic_cast<DeviceViewItem*>(child)) {
            out.push_back("row:" + std::to_string(item->GetUnitIndex()) + ":" + item->GetName());
        } else {
            continue;
        }
        // Stacked downwards in order.
        EXPECT_GT(child->y(), lastTop) << out.back();
        lastTop = child->y();
    }
    return out;
}

// ---- DeviceView

using DeviceViewTest = ListWindowTest<DeviceView>;

// A title with the unit's name comes before each unit's rows only while two
// or more units are connected; each row shows its model's status and ID.
TEST_F(DeviceViewTest, RowsPerUnitWithTitlesOnlyForSeveralUnits) {
    const std::uint32_t first =
        fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 4), NamedModel("Wand", 0, 0)}));
    Show();
    EXPECT_EQ((std::vector<std::string>{"row:0:Tool", "row:0:Wand"}), Layout(*list));
    const std::vector<DeviceViewItem*> items = list->Items();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(1, items[0]->StatusButton()->value());
    EXPECT_EQ(4, items[0]->IdInput()->value());
    EXPECT_EQ(0, items[1]->StatusButton()->value());
    // The first row starts right below the top of the scroll area.
    EXPECT_EQ(list->Scroll()->y() + 1, items[0]->y());
    EXPECT_EQ(items[0]->y() + 16, items[1]->y());

    fake.AddUnit(Unit("Right", {NamedModel("Tool", 0, 9)}));
    list->Refill();
    EXPECT_EQ((std::vector<std::string>{"title:Left", "row:0:Tool", "row:0:Wand", "title:Right",
                                        "row:1:Tool"}),
              Layout(*list));

    // Back to one unit: the titles go again.
    fake.DropUnit(first);
    list->Refill();
    EXPECT_EQ((std::vector<std::string>{"row:0:Tool"}), Layout(*list));
}

// A unit whose model list cannot be read keeps its title but gets no rows.
TEST_F(DeviceViewTest, FailedModelQueryLeavesTheUnitWithoutRows) {
    fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 1)}));
    fake.AddUnit(Unit("Right", {NamedModel("Wand", 1, 2)}));
    fake.SetResult("GetExtendedModelList", 4);
    Show();
    EXPECT_EQ((std::vector<std::string>{"title:Left", "title:Right"}), Layout(*list));
}

// The check box and the ID field write to the unit the row belongs to, found
// by its position in the unit list at the time of the write; a row whose
// position no longer exists writes nothing.
TEST_F(DeviceViewTest, WritesGoToTheRowsUnit) {
    fake.SetNextUnitId(7);
    const std::uint32_t left = fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 1)}));
    const std::uint32_t right = fake.AddUnit(Unit("Right", {NamedModel("Tool", 1, 1)}));
    Show();
    const std::vector<DeviceViewItem*> items = list->Items();
    ASSERT_EQ(2u, items.size());
    fake.ClearCalls();

    zavtest::Click(items[1]->StatusButton());
    EXPECT_EQ((std::vector<std::string>{"SetModelStatus(" + std::to_string(right) + ",Tool,0)"}),
              fake.Calls());
    ModelData model;
    ASSERT_TRUE(fake.FindModel(left, "Tool", model));
    EXPECT_EQ(1, model.status);
    ASSERT_TRUE(fake.FindModel(right, "Tool", model));
    EXPECT_EQ(0, model.status);

    zavtest::Click(items[0]->StatusButton());
    EXPECT_TRUE(fake.HasCall("SetModelStatus(" + std::to_string(left) + ",Tool,0)"));

    // The second unit goes away before the table is rebuilt: its row's
    // position is gone and nothing is written.
    fake.DropUnit(right);
    fake.ClearCalls();
    zavtest::Click(items[1]->StatusButton());
    items[1]->IdInput()->value(5);
    items[1]->OnIdChanged();
    EXPECT_EQ(std::vector<std::string>{}, fake.Calls());
}

// A status or ID change the unit refuses is told with the unit's reason. One
// it does not answer gives no box of its own: the unit that stopped
// answering is lost, and the loss's box tells it.
TEST_F(DeviceViewTest, RefusedChangesAreToldWithTheUnitsReason) {
    fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 1)}));
    Show();
    std::vector<zavclient::MessageBoxRequest> boxes;
    zavclient::SetMessageBoxResponder([&](zavclient::MessageBoxRequest& box) {
        boxes.push_back(box);
        return 0;
    });
    struct Case {
        const char* name;
        const char* reason;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"refused",
         "The model database could not be saved.",
         {"The unit answered the change of target Tool:\nThe model database could not be saved.",
          "The unit answered the ID change of target Tool:\nThe model database could not be "
          "saved."}},
        {"not answered", "", {}},
    };
    int id = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.SetRefusal("SetModelStatus", 4, c.reason);
        fake.SetRefusal("SetModelID", 4, c.reason);
        boxes.clear();
        DeviceViewItem* item = list->Items().at(0);
        zavtest::Click(item->StatusButton());
        item->IdInput()->value(++id);
        item->OnIdChanged();
        std::vector<std::string> texts;
        for (const auto& box : boxes) {
            EXPECT_EQ("Targets", box.title);
            texts.push_back(box.text);
        }
        EXPECT_EQ(c.texts, texts);
    }
    zavclient::SetMessageBoxResponder(nullptr);
}

// Typed IDs are clamped into 0..99 and written once; typing what was last
// written (also after clamping) writes nothing.
TEST_F(DeviceViewTest, IdFieldClampsAndWritesEachNewValueOnce) {
    const std::uint32_t unit = fake.AddUnit(Unit("ZAV", {NamedModel("Tool", 1, 5)}));
    Show();
    DeviceViewItem* item = list->Items().at(0);
    Fl_Value_Input* field = item->IdInput();
    const std::string write = "SetModelID(" + std::to_string(unit) + ",Tool,";
    struct Step {
        const char* typed;
        double shown;
        std::vector<std::string> writes;
    };
    const Step steps[] = {
        {"5", 5, {}},                  // the model's own ID
        {"150", 99, {write + "99)"}},  // above the range
        {"150", 99, {}},               // the same clamped ID again
        {"99", 99, {}},
        {"12", 12, {write + "12)"}},
        {"-3", 0, {write + "0)"}},  // below the range
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        fake.ClearCalls();
        field->input.take_focus();
        field->input.value("");
        zavtest::TypeText(window.get(), step.typed);
        // Typing alone writes nothing; Enter does.
        EXPECT_EQ(0, fake.CountCalls("SetModelID("));
        zavtest::SendKey(window.get(), FL_Enter);
        EXPECT_EQ(step.shown, field->value());
        EXPECT_EQ(std::to_string(static_cast<int>(step.shown)), field->input.value());
        EXPECT_EQ(step.writes, fake.Calls());
    }
    ModelData model;
    ASSERT_TRUE(fake.FindModel(unit, "Tool", model));
    EXPECT_EQ(0, model.id);
}

// An emptied ID field names no ID: Enter or leaving the field writes
// nothing, and the field shows the model's ID again.
TEST_F(DeviceViewTest, EmptiedIdFieldWritesNothing) {
    const std::uint32_t unit =
        fake.AddUnit(Unit("ZAV", {NamedModel("Tool", 1, 5), NamedModel("Zero", 1, 0)}));
    Show();
    struct Case {
        int row;
        bool enter;  // else the focus leaves the field
        const char* shown;
    };
    const Case cases[] = {{0, true, "5"}, {0, false, "5"}, {1, false, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + (c.enter ? " Enter" : " leave"));
        Fl_Value_Input* field = list->Items().at(c.row)->IdInput();
        field->input.take_focus();
        field->input.position(1);
        fake.ClearCalls();
        zavtest::SendKey(window.get(), FL_BackSpace);
        ASSERT_STREQ("", field->input.value());
        if (c.enter)
            zavtest::SendKey(window.get(), FL_Enter);
        else
            Fl::focus(nullptr);
        EXPECT_STREQ(c.shown, field->input.value());
        EXPECT_EQ(0, fake.CountCalls("SetModelID(")) << testing::PrintToString(fake.Calls());
    }
    ModelData model;
    ASSERT_TRUE(fake.FindModel(unit, "Tool", model));
    EXPECT_EQ(5, model.id);
}

// A refresh that finds what the rows were built from keeps the rows (and so
// the user's focus and scroll position); any change rebuilds them.
TEST_F(DeviceViewTest, RefillRebuildsOnlyWhenTheModelsChanged) {
    const std::uint32_t unit = fake.AddUnit(Unit("ZAV", {NamedModel("Tool", 1, 5)}));
    Show();
    DeviceViewItem* before = list->Items().at(0);
    list->Refill();
    EXPECT_EQ(before, list->Items().at(0));

    struct Change {
        const char* what;
        void (*apply)(zavtest::FakeZAVInterface&, std::uint32_t);
    };
    const Change changes[] = {
        {"status",
         [](zavtest::FakeZAVInterface& f, std::uint32_t u) { f.SetModelStatus(u, "Tool", 0); }},
        {"ID", [](zavtest::FakeZAVInterface& f, std::uint32_t u) { f.SetModelID(u, "Tool", 33); }},
        {"model added", [](zavtest::FakeZAVInterface& f,
                           std::uint32_t u) { f.AddModel(u, NamedModel("Wand", 1, 2)); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.apply(fake, unit);
        list->Refill();
        DeviceViewItem* now = list->Items().at(0);
        EXPECT_NE(before, now);
        ModelData model;
        ASSERT_TRUE(fake.FindModel(unit, "Tool", model));
        EXPECT_EQ(model.status, now->StatusButton()->value());
        EXPECT_EQ(model.id, now->IdInput()->value());
        before = now;
        Fl::wait(0);
    }
    EXPECT_EQ(2u, list->Items().size());
}

// A table longer than its area shows a scroll bar; the ID fields stay clear
// of it. A short table's rows span the whole area.
TEST_F(DeviceViewTest, IdColumnStaysClearOfTheScrollBar) {
    std::vector<ModelData> models;
    for (int i = 0; i < 3; ++i) models.push_back(NamedModel("Tool " + std::to_string(i), 1, i));
    const std::uint32_t unit = fake.AddUnit(Unit("ZAV", models));
    Show();
    Fl_Scroll* scroll = list->Scroll();
    EXPECT_EQ(scroll->x() + scroll->w(), list->Items().back()->x() + list->Items().back()->w());

    for (int i = 3; i < 20; ++i) fake.AddModel(unit, NamedModel("Tool " + std::to_string(i), 1, i));
    list->Refill();
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    ASSERT_TRUE(scroll->scrollbar.visible());
    for (DeviceViewItem* item : list->Items()) {
        Fl_Value_Input* field = item->IdInput();
        EXPECT_LE(field->x() + field->w(), scroll->scrollbar.x()) << item->GetName();
        EXPECT_GT(field->w(), 10);
    }
    zavtest::SaveScreenshot(window.get(), "device_view_long_table");
}

// ---- DeviceSelection

class DeviceSelectionTest : public ListWindowTest<DeviceSelection> {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        list->callback(
            [](Fl_Widget* widget, void* data) {
                auto* self = static_cast<DeviceSelectionTest*>(data);
                auto* selection = static_cast<DeviceSelection*>(widget);
                self->fired.push_back(std::to_string(selection->GetSelectedUnitIndex()) + ":" +
                                      selection->GetSelectedName());
            },
            this);
    }
    // Which rows are pressed, as a string of 0 and 1.
    std::string Pressed() const {
        std::string out;
        for (DeviceSelectionItem* item : list->Items()) out += item->Toggle()->value() ? '1' : '0';
        return out;
    }
    std::vector<std::string> fired;
};

// Rows act as radio buttons; a new choice fires the callback once, pressing
// the chosen row again fires nothing.
TEST_F(DeviceSelectionTest, RadioRowsFireOncePerNewChoice) {
    fake.AddUnit(Unit("Left", {NamedModel("Reference", 1, 0), NamedModel("Tool", 1, 1)}));
    fake.AddUnit(Unit("Right", {NamedModel("Wand", 0, 2)}));
    Show();
    EXPECT_EQ((std::vector<std::string>{"Left", "Right"}), list->Titles());
    ASSERT_EQ(3u, list->Items().size());
    EXPECT_EQ("000", Pressed());
    EXPECT_EQ(2, list->Items()[2]->GetRowIndex());

    struct Press {
        int row;
        const char* pressed;
        std::vector<std::string> fired;
    };
    const Press presses[] = {
        {1, "010", {"0:Tool"}},
        {1, "010", {"0:Tool"}},  // the same row again
        {2, "001", {"0:Tool", "1:Wand"}},
        {0, "100", {"0:Tool", "1:Wand", "0:Reference"}},
    };
    for (const Press& press : presses) {
        SCOPED_TRACE(press.row);
        zavtest::Click(list->Items()[static_cast<std::size_t>(press.row)]->Toggle());
        EXPECT_EQ(press.pressed, Pressed());
        EXPECT_EQ(press.fired, fired);
    }
    EXPECT_EQ(0, list->GetSelectedRowIndex());
}

// Selecting by name presses the first row of that name and releases the
// other rows (none stays pressed for a name no row has); it leaves the
// choice and the callback alone, and the next press of a row then counts as
// a new choice.
TEST_F(DeviceSelectionTest, SelectByNameWithoutCallback) {
    fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 1), NamedModel("Reference", 1, 0)}));
    fake.AddUnit(Unit("Right", {NamedModel("Reference", 1, 0)}));
    Show();
    zavtest::Click(list->Items()[1]->Toggle());
    ASSERT_EQ((std::vector<std::string>{"0:Reference"}), fired);

    zavtest::Click(list->Items()[0]->Toggle());
    list->SelectByName("Reference");
    EXPECT_EQ("010", Pressed());
    EXPECT_EQ((std::vector<std::string>{"0:Reference", "0:Tool"}), fired);
    EXPECT_EQ("Tool", list->GetSelectedName());

    list->SelectByName("Missing");
    EXPECT_EQ("000", Pressed());

    zavtest::Click(list->Items()[0]->Toggle());
    EXPECT_EQ("100", Pressed());
    EXPECT_EQ((std::vector<std::string>{"0:Reference", "0:Tool", "0:Tool"}), fired);
}

// A rebuild releases every row and builds new ones, so pressing the model
// chosen before is a new choice again.
TEST_F(DeviceSelectionTest, RebuildReleasesRowsAndForgetsTheLastPress) {
    const std::uint32_t unit = fake.AddUnit(Unit("ZAV", {NamedModel("Tool", 1, 1)}));
    Show();
    zavtest::Click(list->Items()[0]->Toggle());
    fake.AddModel(unit, NamedModel("Wand", 1, 2));
    list->Refill();
    // Let the event loop delete the old rows.
    Fl::wait(0);
    ASSERT_EQ(2u, list->Items().size());
    EXPECT_EQ("00", Pressed());
    zavtest::Click(list->Items()[0]->Toggle());
    EXPECT_EQ((std::vector<std::string>{"0:Tool", "0:Tool"}), fired);
    // An unchanged refresh keeps the pressed row.
    list->Refill();
    EXPECT_EQ("10", Pressed());
}

// ---- EditDeviceList

using EditDeviceListTest = ListWindowTest<EditDeviceList>;

std::vector<std::string> Lines(const EditDeviceList& list) {
    std::vector<std::string> lines;
    for (int i = 1; i <= list.size(); ++i) lines.push_back(list.text(i));
    return lines;
}

// The selected unit's model names, nothing without a selected unit or when
// the query fails; an unchanged refresh keeps the selected line.
TEST_F(EditDeviceListTest, ListsTheSelectedUnitsModels) {
    fake.AddUnit(Unit("Left", {NamedModel("Tool", 1, 1)}));
    fake.AddUnit(Unit("Right", {NamedModel("@Wand", 1, 1), NamedModel("Reference", 1, 0)}));
    Show();
    EXPECT_EQ(0, list->size());

    ASSERT_EQ(0, SelectUnit(1));
    list->Refill();
    EXPECT_EQ((std::vector<std::string>{"@Wand", "Reference"}), Lines(*list));
    list->select(2);
    list->Refill();
    EXPECT_EQ(2, list->value());

    ASSERT_EQ(0, SelectUnit(0));
    list->Refill();
    EXPECT_EQ((std::vector<std::string>{"Tool"}), Lines(*list));

    fake.SetResult("GetModelList", 4);
    list->Refill();
    EXPECT_EQ(0, list->size());
}

// ---- Labels

// Model and unit names reach the screen as they stand: an "@" in a name
// starts no FLTK symbol.
TEST(DeviceListLabelTest, NamesAreMeasuredAsPlainText) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    fl_font(FL_HELVETICA, 11);
    for (const char* name : {"Tool@2", "@home", "a@@b", "plain", "@", "x@"}) {
        SCOPED_TRACE(name);
        int plainW = 0, plainH = 0;
        fl_measure(name, plainW, plainH, 0);
        int shownW = 0, shownH = 0;
        fl_measure(devicelists::LiteralLabel(name, false).c_str(), shownW, shownH, 1);
        EXPECT_EQ(plainW, shownW);
        EXPECT_EQ(plainH, shownH);
    }
    EXPECT_EQ("R&&D", devicelists::LiteralLabel("R&D", true));
    EXPECT_EQ("R&D", devicelists::LiteralLabel("R&D", false));
}

}  // namespace
