// The test support (GoogleTest) comes before the FLTK headers: these pull in
// X11's macros (None, Bool), which clash with GoogleTest's names.
#include "support/GuiTestSupport.h"

#include "base/MessageBox.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Input.H>

#include <functional>
#include <string>
#include <vector>

#include "base/Fl_Mac_Button.h"

namespace {

using zavclient::Fl_Mac_Button;
using zavtest::WhenShown;
using zavtest::WindowTitled;

using Answer = std::function<void(Fl_Window*)>;

// Opens the client's message boxes and checks the index or text a call returns, what the box shows
// and how it is laid out. A call that shows a box blocks until the box is answered, so a test
// first hands WhenShown a window title and an Answer, then makes the call; the Answer runs on the
// box's window while the call waits and has to end it. Values read there go into captured locals
// for checks after the call returns. The responder tests hook into the request before a window
// appears.
Answer Press(const std::string& label) {
    // The label is captured by value: a stored Answer runs after the temporary string made from
    // the caller's literal is gone.
    return [label](Fl_Window* w) {
        Fl_Button* button = zavtest::FindButton(w, label);
        // A failed ASSERT leaves this lambda alone, so an unknown label records a failure and
        // clicks nothing; the test itself goes on.
        ASSERT_NE(nullptr, button) << label;
        zavtest::Click(button);
    };
}
Answer Key(int key, const char* text = "") {
    // Copies the pointer, not the characters, so text has to outlive the Answer. The string
    // literals used here do.
    return [key, text](Fl_Window* w) { zavtest::SendKey(w, key, text); };
}
const Answer kEscape = Key(FL_Escape);
const Answer kEnter = Key(FL_Enter, "\r");
const Answer kClose = [](Fl_Window* w) { zavtest::CloseWindow(w); };

Fl_Help_View* MessageView(Fl_Window* w) {
    // The predicate accepts nothing but a Fl_Help_View, which is what makes the static_cast valid.
    return static_cast<Fl_Help_View*>(zavtest::FindWidget(
        w, [](Fl_Widget* c) { return dynamic_cast<Fl_Help_View*>(c) != nullptr; }));
}
Fl_Input* InputField(Fl_Window* w) {
    return static_cast<Fl_Input*>(
        zavtest::FindWidget(w, [](Fl_Widget* c) { return dynamic_cast<Fl_Input*>(c) != nullptr; }));
}
// Tells the icon from other Fl_Box widgets by its thin raised frame. A missing icon or a null
// label gives "", since a std::string must not be built from null.
std::string IconLabel(Fl_Window* w) {
    Fl_Widget* icon = zavtest::FindWidget(w, [](Fl_Widget* c) {
        return dynamic_cast<Fl_Box*>(c) != nullptr && c->box() == FL_THIN_UP_BOX;
    });
    return icon != nullptr && icon->label() != nullptr ? icon->label() : "";
}
// Looks at direct children of the window and keeps their order, which the geometry test relies on
// when it expects button 0 first. Hidden buttons are left out.
std::vector<Fl_Mac_Button*> VisibleButtons(Fl_Window* w) {
    std::vector<Fl_Mac_Button*> buttons;
    for (int i = 0; i < w->children(); ++i)
        if (auto* b = dynamic_cast<Fl_Mac_Button*>(w->child(i)))
            if (b->visible()) buttons.push_back(b);
    return buttons;
}

// RunMessageBox with ShowMessage's buttons, returning the answer that
// ShowMessage drops.
int CloseOnlyBox(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The null labels leave slots 0, 2 and 3 without a button, so "Close" stands alone yet answers
    // 1, and the final 1 makes it the button that Enter presses. A pressed "Close" (1) can thus be
    // told from Escape (0).
    const int result = zavclient::RunMessageBox(title, format, nullptr, args, nullptr, "Close",
                                                nullptr, nullptr, 1);
    va_end(args);
    return result;
}

class MessageBoxTest : public zavtest::GuiTest {};

// One row of the answer table: open blocks in the box until answer has run on it, then returns the
// index compared with expected.
struct AnswerCase {
    const char* name;
    std::function<int()> open;
    Answer answer;
    int expected;
};

TEST_F(MessageBoxTest, ButtonsKeysAndWindowCloseGiveTheirIndex) {
    // "No" sits in slot 0 and is also the default here, so Enter and Escape both give 0.
    const auto noYes = [] {
        return zavclient::ShowChoice("Box", "Go on?", "No", "Yes", nullptr, nullptr);
    };
    // Yes is 1 and No is 0 as in noYes, but the default is Yes: Enter gives 1 while Escape still
    // gives 0.
    const auto yesNo = [] { return zavclient::AskYesNo("Box", "Go on?"); };
    const auto four = [] { return zavclient::ShowChoice("Box", "Which?", "A", "B", "C", "D"); };
    // The shape of ShowMessage (only "Close", index 1, default) with its answer visible.
    const auto closeOnly = [] { return CloseOnlyBox("Box", "Done."); };
    const std::vector<AnswerCase> cases = {
        {"choice Escape", noYes, kEscape, 0},
        {"choice window close", noYes, kClose, 0},
        {"choice Enter presses button 0", noYes, kEnter, 0},
        {"choice click Yes", noYes, Press("Yes"), 1},
        {"yes/no Enter presses Yes", yesNo, kEnter, 1},
        {"yes/no Escape", yesNo, kEscape, 0},
        {"yes/no click No", yesNo, Press("No"), 0},
        {"four buttons third", four, Press("C"), 2},
        {"four buttons fourth", four, Press("D"), 3},
        {"close-only Enter", closeOnly, kEnter, 1},
        {"close-only Escape closes the window", closeOnly, kEscape, 0},
        {"close-only click", closeOnly, Press("Close"), 1},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = WhenShown(WindowTitled("Box"), c.answer);
        EXPECT_EQ(c.expected, c.open());
        // An expected 0 alone would not prove that the answer ran, so the pending action is
        // checked as well.
        EXPECT_TRUE(pending->done());
    }
}

TEST_F(MessageBoxTest, ShowMessageAndShowAlertReturnOnTheirButtonAndOnEscape) {
    // ShowMessage gives no result to compare; what counts is that the call returns at all after
    // each of the three answers.
    for (const Answer& answer : {Press("Close"), kEnter, kEscape}) {
        auto pending = WhenShown(WindowTitled("Note"), answer);
        zavclient::ShowMessage("Note", "Saved.");
        EXPECT_TRUE(pending->done());
    }
    std::string icon;
    auto pending = WhenShown(WindowTitled("Alert"), [&](Fl_Window* w) {
        EXPECT_EQ(1u, VisibleButtons(w).size());
        icon = IconLabel(w);
        // Press only builds the Answer; the second pair of parentheses runs it at once on this
        // window.
        Press("OK")(w);
    });
    zavclient::ShowAlert("Alert", "Careful.");
    EXPECT_EQ("i", icon);
    // Other boxes show "?" again.
    pending = WhenShown(WindowTitled("Q"), [&](Fl_Window* w) {
        icon = IconLabel(w);
        kEscape(w);
    });
    zavclient::AskYesNo("Q", "Sure?");
    EXPECT_EQ("?", icon);
}

TEST_F(MessageBoxTest, BoxOpenedWhileAnotherWaitsTakesTheFormAndTheFirstAnswersZero) {
    // Starts at a value that is neither No (0) nor Yes (1), so an inner box that never returned
    // would show up.
    int inner = -1;
    std::unique_ptr<zavtest::PendingAction> answerInner;
    auto openInner = WhenShown(WindowTitled("Outer"), [&](Fl_Window*) {
        // Runs inside the outer box's wait. The inner answer has to be registered before AskYesNo,
        // which blocks this callback until the inner box is answered.
        answerInner = WhenShown(WindowTitled("Inner"), Press("Yes"));
        inner = zavclient::AskYesNo("Inner", "Inner question");
    });
    const int outer = zavclient::ShowChoice("Outer", "Outer question", "A", "B", "C", nullptr);
    EXPECT_EQ(1, inner);
    // Nobody pressed a button of the outer box, and its caller gets 0, the same index that Escape
    // gives.
    EXPECT_EQ(0, outer);
}

// A double click on a button, both clicks handled in one pass of the box's
// loop (a busy client reads the window system's events in a batch): the
// first answers the box, the second belongs to no box. The next box waits
// for its own answer instead of taking that click's button index.
TEST_F(MessageBoxTest, ASecondClickOnAnAnsweredBoxAnswersNoLaterBox) {
    // Both labels sit in slot 1 of their box, so a leftover click would carry index 1 into the
    // second box, where 1 means "Yes".
    for (const char* button : {"Close", "None"}) {
        SCOPED_TRACE(button);
        // Compared as std::string, because == on two char pointers would compare addresses instead
        // of text.
        const bool close = std::string(button) == "Close";
        auto doubleClick = WhenShown(WindowTitled("First"), [button](Fl_Window* w) {
            Press(button)(w);
            // Looks the button up again by its label, so the answered box's window must still hold
            // it at this point.
            Press(button)(w);
        });
        const int first = close ? CloseOnlyBox("First", "Done.")
                                : zavclient::ShowChoice("First", "Which device?", "Cancel", "None",
                                                        "Metal", nullptr);
        EXPECT_EQ(1, first);
        bool asked = false;
        auto answerNo = WhenShown(WindowTitled("Second"), [&asked](Fl_Window* w) {
            asked = true;
            Press("No")(w);
        });
        // Expects 0 from "No", which differs from the 1 a leftover click would give. The asked
        // flag shows in addition that this box really reached its own answer.
        EXPECT_EQ(0, zavclient::ShowChoice("Second", "Save device model?", "No", "Yes", nullptr,
                                           nullptr));
        EXPECT_TRUE(asked) << "the question took the earlier box's click as its answer";
    }
}

TEST_F(MessageBoxTest, UserTextIsShownLiterallyAndLineFeedsBecomeBreaks) {
    std::string shown;
    int oneLineHeight = 0;
    auto pending = WhenShown(WindowTitled("Lit"), [&](Fl_Window* w) {
        shown = MessageView(w)->value();
        oneLineHeight = MessageView(w)->h();
        kEscape(w);
    });
    // The argument itself contains conversions. They must come out unchanged: formatting the
    // finished text a second time would look for arguments that do not exist, and %n would even
    // write through one.
    zavclient::ShowMessage("Lit", "Model %s saved.", "100%d %s %n");
    EXPECT_EQ("Model 100%d %s %n saved.", shown);

    // Two lines: a break in the HTML text and a box sized for both.
    const std::string lines = "first line\nsecond line\nthird line\nfourth line";
    int fourLineHeight = 0;
    pending = WhenShown(WindowTitled("Lit"), [&](Fl_Window* w) {
        shown = MessageView(w)->value();
        fourLineHeight = MessageView(w)->h();
        kEscape(w);
    });
    zavclient::ShowMessage("Lit", "%s", lines.c_str());
    EXPECT_EQ("first line<br>second line<br>third line<br>fourth line", shown);
    // The two measured heights are compared with each other, so the check does not depend on a
    // font's line height in pixels.
    EXPECT_GT(fourLineHeight, oneLineHeight);
}

TEST_F(MessageBoxTest, ShortTextGivesTheMinimumSizeAndButtonsAlignRight) {
    struct Geometry {
        int w, h;
        std::vector<std::pair<std::string, int>> buttonX;
        int buttonY;
    } seen{};
    const auto measure = [&](Fl_Window* w) {
        seen.w = w->w();
        seen.h = w->h();
        // Both boxes write into the same seen; without the clear, the second list would begin with
        // the first box's "No" and "Yes".
        seen.buttonX.clear();
        for (Fl_Mac_Button* b : VisibleButtons(w)) {
            seen.buttonX.emplace_back(b->label(), b->x());
            seen.buttonY = b->y();
            EXPECT_EQ(90, b->w());
            EXPECT_EQ(25, b->h());
        }
        kEscape(w);
    };
    auto pending = WhenShown(WindowTitled("Size"), measure);
    zavclient::AskYesNo("Size", "Ok?");
    EXPECT_EQ(400, seen.w);
    // The height adds up from the button row: top at 50, 25 for the button and 10 left below it
    // give 85.
    EXPECT_EQ(85, seen.h);
    EXPECT_EQ(50, seen.buttonY);
    // Button 0 ten pixels from the right edge, neighbours ten pixels apart.
    const std::vector<std::pair<std::string, int>> twoButtons = {{"No", 300}, {"Yes", 200}};
    EXPECT_EQ(twoButtons, seen.buttonX);

    pending = WhenShown(WindowTitled("Size"), measure);
    zavclient::ShowChoice("Size", "Ok?", "A", "B", "C", "D");
    EXPECT_EQ(400, seen.w);
    // The same step of 100 continues to the left, so the fourth button lands exactly on x = 0 and
    // four buttons just fit the minimum width.
    const std::vector<std::pair<std::string, int>> fourButtons = {
        {"A", 300}, {"B", 200}, {"C", 100}, {"D", 0}};
    EXPECT_EQ(fourButtons, seen.buttonX);
}

TEST_F(MessageBoxTest, MeasuredChoiceIsSizedForTheMeasureText) {
    int width = 0;
    std::string shown;
    auto pending = WhenShown(WindowTitled("Measured"), [&](Fl_Window* w) {
        width = w->w();
        shown = MessageView(w)->value();
        kEscape(w);
    });
    const std::string longName(120, 'x');
    // The first format is shown and the second is measured, both filled from the same argument.
    // This lets the measured text leave out the markup that the shown text carries.
    zavclient::ShowChoiceMeasured("Measured", "<b>%s</b>", "%s", "No", "Yes", nullptr, nullptr,
                                  longName.c_str());
    EXPECT_EQ("<b>" + longName + "</b>", shown);
    EXPECT_GT(width, 400);  // sized for 120 characters, not the minimum
}

TEST_F(MessageBoxTest, InputBoxReturnsTheTextOnOkOnlyAndPasswordFieldIsSecret) {
    // expected is the text AskInput returns; null stands for a box that was cancelled, which is
    // not the same as an empty text.
    struct InputCase {
        const char* name;
        Answer answer;
        const char* expected;  // null: no text
    };
    const std::vector<InputCase> cases = {
        {"typed then OK",
         [](Fl_Window* w) {
             zavtest::TypeText(w, "-new");
             Press("OK")(w);
         },
         "default-new"},
        {"Enter keeps the default", kEnter, "default"},
        {"Cancel", Press("Cancel"), nullptr},
        {"Escape", kEscape, nullptr},
        {"window close", kClose, nullptr},
    };
    for (const InputCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = WhenShown(WindowTitled("Name"), [&](Fl_Window* w) {
            Fl_Input* input = InputField(w);
            EXPECT_TRUE(input->visible());
            EXPECT_EQ(FL_NORMAL_INPUT, input->input_type());
            Fl::focus(input);
            // Moves the cursor behind the default text, so that typing "-new" appends to it and
            // gives "default-new" rather than replacing or splitting it.
            input->position(input->size());
            c.answer(w);
        });
        // The "50%" fills the prompt's %s, so a lone percent sign passes through the formatting as
        // plain data.
        const char* text = zavclient::AskInput("Name", "Name for %s:", "default", "50%");
        if (c.expected == nullptr)
            EXPECT_EQ(nullptr, text);
        else
            EXPECT_STREQ(c.expected, text);
    }

    int type = -1;
    auto pending = WhenShown(WindowTitled("Password"), [&](Fl_Window* w) {
        type = InputField(w)->input_type();
        zavtest::TypeText(w, "s3cret");
        kEnter(w);
    });
    const char* password = zavclient::AskPassword("Password", "Password:", "");
    EXPECT_EQ(FL_SECRET_INPUT, type);
    EXPECT_STREQ("s3cret", password);

    // The field is hidden again for the next box, and the secret is gone.
    bool inputShown = true;
    std::string left;
    pending = WhenShown(WindowTitled("After"), [&](Fl_Window* w) {
        // The lookup has to find the field even while it is hidden. inputShown starts as true, so
        // the later check fails if this callback never ran.
        inputShown = InputField(w)->visible();
        left = InputField(w)->value();
        kEscape(w);
    });
    zavclient::ShowMessage("After", "Next box");
    EXPECT_FALSE(inputShown);
    EXPECT_EQ("", left);
}

TEST_F(MessageBoxTest, ScreenshotsOfMessageChoiceAndInput) {
    std::vector<std::string> written;
    const auto shoot = [&](const std::string& name) {
        // Captures name by value, since the returned lambda outlives the call to shoot, and
        // written by reference, so the paths collect in the test's own list.
        return [&written, name](Fl_Window* w) {
            written.push_back(zavtest::SaveScreenshot(w, name));
            // The box must be closed after the picture, or the Show or Ask call below would keep
            // waiting.
            zavtest::CloseWindow(w);
        };
    };
    auto pending = WhenShown(WindowTitled("Message"), shoot("message-box"));
    zavclient::ShowMessage("Message", "The calibration was installed.\nRestart the unit now.");
    pending = WhenShown(WindowTitled("Choice"), shoot("choice-box"));
    zavclient::ShowChoice("Choice", "The model <b>%s</b> exists. What now?", "Cancel", "Overwrite",
                          "Rename", "Keep both", "wand-2");
    pending = WhenShown(WindowTitled("Input"), shoot("input-box"));
    zavclient::AskInput("Input", "Name of the new model:", "tool-7");
    // Stops here unless all three boxes were reached; the loop after it takes an empty path as a
    // failed screenshot.
    ASSERT_EQ(3u, written.size());
    for (const std::string& path : written) EXPECT_FALSE(path.empty());
}

TEST(MessageBoxResponderTest, AnswersWithoutShowingAndSeesTheFormattedBox) {
    zavclient::MessageBoxRequest seen;
    zavclient::SetMessageBoxResponder([&](zavclient::MessageBoxRequest& r) {
        // The copy is taken before inputText is overwritten, so seen keeps the "old" default while
        // the caller receives "typed".
        seen = r;
        if (r.input) r.inputText = "typed";
        // An answer of 0 or more settles the box without a user: 1 is "Yes" for the choice, and
        // for the password box it makes the call return the text.
        return 1;
    });
    EXPECT_EQ(1, zavclient::ShowChoice("T", "a %s\nb", "No", "Yes", nullptr, nullptr, "50%"));
    EXPECT_EQ("T", seen.title);
    // The responder gets the formatted text with its raw line feed; the <br> that the shown box
    // carries is not in the request.
    EXPECT_EQ("a 50%\nb", seen.text);
    EXPECT_EQ((std::array<bool, 4>{true, true, false, false}), seen.shown);
    EXPECT_EQ("Yes", seen.labels[1]);
    EXPECT_EQ(0, seen.defaultIndex);

    EXPECT_STREQ("typed", zavclient::AskPassword("P", "Password:", "old"));
    EXPECT_TRUE(seen.secret);
    EXPECT_EQ("old", seen.inputText);

    // Texts longer than the 1024-byte buffer are cut to 1023 characters.
    const std::string longText(3000, 'y');
    zavclient::ShowMessage("L", "%s", longText.c_str());
    EXPECT_EQ(1023u, seen.text.size());
    // The responder stays installed across calls and refers to the local seen, so it must be
    // removed before the test ends.
    zavclient::SetMessageBoxResponder(nullptr);
}

// A responder that only looks (a negative answer) sees the box, which is
// then shown and answered by the user as without one.
TEST_F(MessageBoxTest, LookingResponderLeavesTheBoxToTheUser) {
    std::vector<std::string> seen;
    zavclient::SetMessageBoxResponder([&](zavclient::MessageBoxRequest& r) {
        seen.push_back(r.title + "|" + r.text);
        return -1;
    });
    auto pending = WhenShown(WindowTitled("Shown"), Press("Yes"));
    EXPECT_EQ(1, zavclient::ShowChoice("Shown", "Keep %s?", "No", "Yes", nullptr, nullptr, "it"));
    EXPECT_TRUE(pending->done());
    pending = WhenShown(WindowTitled("Typed"), [](Fl_Window* w) {
        // Sets the field directly, replacing "old" as a whole; the expected result is therefore
        // the field's text and not the default.
        InputField(w)->value("by hand");
        Press("OK")(w);
    });
    EXPECT_STREQ("by hand", zavclient::AskInput("Typed", "Name:", "old"));
    EXPECT_TRUE(pending->done());
    // One entry per box, in the order they opened, shows that the responder was asked exactly once
    // for each.
    EXPECT_EQ((std::vector<std::string>{"Shown|Keep it?", "Typed|Name:"}), seen);
    // Removed for the same reason as above: the lambda refers to a local vector.
    zavclient::SetMessageBoxResponder(nullptr);
}

}  // namespace
