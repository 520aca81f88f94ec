// The editable combo with its drop-down list, driven through FLTK's event
// dispatch under a virtual X server (xvfb-run): typing, the entries, the
// drop-down's place and size, and the ways it closes.

#include "support/GuiTestSupport.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>

#include <memory>
#include <string>

#include "base/Flu_Combo_List.h"

namespace {

using zavclient::Flu_Combo_List;

class ComboListTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        window = std::make_unique<Fl_Double_Window>(300, 200, "combo list test");
        combo = new Flu_Combo_List(20, 30, 200, 25, "Address:");
        combo->textsize(11);
        combo->callback([](Fl_Widget*, void* data) { ++*static_cast<int*>(data); }, &callbacks);
        window->end();
        window->show();
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
    }
    void TearDown() override {
        window.reset();
        // The closed drop-downs are deleted by the event loop.
        Fl::wait(0.01);
    }

    // A press (and release) at a screen point outside the drop-down.
    void PressOutside() {
        Fl_Window* popup = combo->PopupWindow();
        ASSERT_NE(nullptr, popup);
        zavtest::PressAndRelease(popup, popup->w() + 30, -40, popup->w() + 30, -40);
    }

    std::unique_ptr<Fl_Double_Window> window;
    Flu_Combo_List* combo = nullptr;
    int callbacks = 0;
};

TEST_F(ComboListTest, TypedTextAndEntries) {
    EXPECT_STREQ("", combo->value());
    combo->input()->take_focus();
    zavtest::TypeText(window.get(), "10.0.0.255");
    EXPECT_STREQ("10.0.0.255", combo->value());

    EXPECT_EQ(0, combo->EntriesHeight());
    combo->add("255.255.255.255");
    const int line = combo->EntriesHeight();
    EXPECT_GT(line, 0);
    // Entries are plain text: "@" starts no format.
    combo->add("@b1.2.3.4");
    combo->add("");
    EXPECT_EQ(3, combo->size());
    EXPECT_EQ(3 * line, combo->EntriesHeight());
    EXPECT_STREQ("@b1.2.3.4", combo->text(1));
    EXPECT_STREQ("", combo->text(2));
    EXPECT_EQ(nullptr, combo->text(-1));
    EXPECT_EQ(nullptr, combo->text(3));
    // Larger text, taller lines.
    combo->textsize(20);
    EXPECT_GT(combo->EntriesHeight(), 3 * line);
    combo->clear();
    EXPECT_EQ(0, combo->size());
    EXPECT_STREQ("10.0.0.255", combo->value());
}

// The arrow opens the list right below the field, as wide as the combo and
// kPopupFrame taller than the list; without entries nothing opens.
TEST_F(ComboListTest, DropDownOpensBelowTheField) {
    Fl_Widget* arrow = combo->child(1);
    zavtest::Click(arrow);
    EXPECT_FALSE(combo->IsOpen());

    combo->add("255.255.255.255");
    combo->add("192.168.1.255");
    combo->pop_height(combo->EntriesHeight() + 6);
    zavtest::Click(arrow);
    ASSERT_TRUE(combo->IsOpen());
    Fl_Window* popup = combo->PopupWindow();
    EXPECT_TRUE(zavtest::RunUntil([&] { return popup->shown() != 0; }, 10.0));
    EXPECT_EQ(window->x_root() + combo->x(), popup->x());
    EXPECT_EQ(window->y_root() + combo->y() + combo->h(), popup->y());
    EXPECT_EQ(combo->w(), popup->w());
    EXPECT_EQ(combo->pop_height() + Flu_Combo_List::kPopupFrame, popup->h());
    EXPECT_EQ(popup, Fl::grab());
    zavtest::Click(arrow);  // the grab sends it to the drop-down: outside
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_EQ(nullptr, Fl::grab());
}

// A click on an entry picks it; Escape and a press outside close the list
// and keep the text.
TEST_F(ComboListTest, PickEscapeAndPressOutside) {
    combo->add("255.255.255.255");
    combo->add("192.168.1.255");
    combo->value("typed");
    struct Case {
        const char* what;
        int how;  // 0 click on the second entry, 1 Escape, 2 press outside
        const char* text;
        int callbacks;
    };
    const Case cases[] = {
        {"Escape", 1, "typed", 0},
        {"press outside", 2, "typed", 0},
        {"click on an entry", 0, "192.168.1.255", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        callbacks = 0;
        combo->Open();
        ASSERT_TRUE(combo->IsOpen());
        Fl_Window* popup = combo->PopupWindow();
        // Drawn, as it is before a user can click in it.
        ASSERT_TRUE(zavtest::DrawNow(popup));
        if (c.how == 0) {
            const int y = 1 + combo->EntriesHeight() * 3 / 4;  // inside the second line
            zavtest::PressAndRelease(popup, 20, y, 20, y);
        } else if (c.how == 1) {
            zavtest::SendKey(popup, FL_Escape);
        } else {
            PressOutside();
        }
        EXPECT_FALSE(combo->IsOpen());
        EXPECT_STREQ(c.text, combo->value());
        EXPECT_EQ(c.callbacks, callbacks);
        Fl::wait(0.01);
    }
}

}  // namespace
