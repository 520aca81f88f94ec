// GoogleTest before FLTK: FLTK's headers bring X11 macros that clash with it.
#include "support/GuiTestSupport.h"

#include "base/FileChoosers.h"

#include <FL/Fl_File_Input.H>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using zavclient::ChooseDirectory;
using zavclient::ChooseFile;
using zavclient::FileChooserAnswer;
using zavclient::FileChooserRequest;

// Puts a path into the chooser's name field and presses a button.
std::function<void(Fl_Window*)> Choose(const std::string& path, const char* button = "OK") {
    // Captures the path by value because the function runs later, from the chooser's event loop,
    // when the caller's temporary string may be gone. The button label is kept as a bare pointer
    // and has to outlive the call, as a string literal does.
    return [path, button](Fl_Window* w) {
        auto* name = static_cast<Fl_File_Input*>(zavtest::FindWidget(
            w, [](Fl_Widget* c) { return dynamic_cast<Fl_File_Input*>(c) != nullptr; }));
        // A failed assertion leaves only this function, not the test that is waiting in the
        // chooser.
        ASSERT_NE(nullptr, name);
        name->value(path.c_str());
        Fl_Button* press = zavtest::FindButton(w, button);
        ASSERT_NE(nullptr, press) << button;
        // The open chooser enables OK only once it has checked a typed name.
        if (!press->active()) name->do_callback();
        zavtest::Click(press);
    };
}

// The chooser window titled so, once its showing is complete: the name field
// gets the keyboard focus last. An answer given earlier would be undone by
// the rest of the chooser's start.
std::function<bool(Fl_Window*)> ChooserReady(const std::string& title) {
    return [title](Fl_Window* w) {
        // The null check has to come before the focus widget is asked for its window. Focus in
        // some other window does not count as ready.
        return zavtest::WindowTitled(title)(w) && Fl::focus() != nullptr &&
               Fl::focus()->window() == w;
    };
}

class FileChoosersTest : public zavtest::GuiTest {
protected:
    // The chooser keeps its preferences below HOME: a temporary one.
    zavtest::TempDir home_;
    // Declared after home_, whose path it needs, and therefore destroyed before that folder is.
    zavtest::ScopedEnv homeEnv_{"HOME", home_.path()};
    zavtest::TempDir folder_;
};

TEST_F(FileChoosersTest, OpenReturnsTheChosenPathAndCancelGivesEmpty) {
    const std::string model = folder_.file("wand.nrm");
    zavtest::WriteFile(model, "x");

    // ChooseFile returns only once the chooser is answered, so the answer has to be arranged
    // before the call.
    auto pending = zavtest::WhenShown(ChooserReady("Open model"), Choose(model));
    EXPECT_EQ(model, ChooseFile("Open model", {"*.nrm", "*.json"}, "", folder_.path(), false));

    pending = zavtest::WhenShown(ChooserReady("Open model"), [](Fl_Window* w) {
        EXPECT_EQ(w, Fl::modal());  // the chooser blocks the other windows
        zavtest::Click(zavtest::FindButton(w, "Cancel"));
    });
    EXPECT_EQ("", ChooseFile("Open model", {"*.nrm"}, "", folder_.path(), false));

    // Closing the window counts as a cancel and gives the empty path too.
    pending = zavtest::WhenShown(ChooserReady("Open model"),
                                 [](Fl_Window* w) { zavtest::CloseWindow(w); });
    EXPECT_EQ("", ChooseFile("Open model", {"*.nrm"}, "", folder_.path(), false));
}

TEST_F(FileChoosersTest, SaveAddsTheShownTypesExtensionAndPreselectsTheName) {
    std::string preselected;
    auto pending = zavtest::WhenShown(ChooserReady("Enter filename"), [&](Fl_Window* w) {
        auto* name = static_cast<Fl_File_Input*>(zavtest::FindWidget(
            w, [](Fl_Widget* c) { return dynamic_cast<Fl_File_Input*>(c) != nullptr; }));
        // Read before Choose overwrites the field with the new name.
        preselected = name->value();
        Choose(folder_.file("track"))(w);
    });
    EXPECT_EQ(folder_.file("track.csv"),
              ChooseFile("Enter filename", {"*.csv"}, "old.csv", folder_.path(), true));
    // Searched for, not compared, so that a folder in front of the name does not fail the test.
    EXPECT_NE(std::string::npos, preselected.find("old.csv")) << preselected;
}

TEST_F(FileChoosersTest, DirectoryChoiceReturnsTheFolder) {
    const std::string sub = folder_.file("calibration");
    ASSERT_TRUE(std::filesystem::create_directory(sub));
    auto pending = zavtest::WhenShown(ChooserReady("Pick folder"), Choose(sub));
    // Trailing slashes are dropped below, so either form of the folder passes; the size check
    // keeps a lone "/" from becoming empty.
    std::string chosen = ChooseDirectory("Pick folder", folder_.path());
    while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
    EXPECT_EQ(sub, chosen);

    pending = zavtest::WhenShown(ChooserReady("Pick folder"), [](Fl_Window* w) {
        zavtest::Click(zavtest::FindButton(w, "Cancel"));
    });
    EXPECT_EQ("", ChooseDirectory("Pick folder", folder_.path()));
}

// A responder answers in place of the chooser window, so this test does without the GUI fixture.
TEST(FileChooserSaveTest, ExtensionFollowsThePatternsAndTheShownType) {
    struct Case {
        std::vector<std::string> patterns;
        std::string chosen;
        std::string shownType;
        std::string expected;
    };
    // An ending that matches one of the patterns is kept whatever its case, even when another type
    // is shown: "/d/m.NRM" stays as it is under "*.json". An ending that matches none gets the
    // shown type's added, so "/d/log.txt" becomes "/d/log.txt.csv". The dot in "/d.v2/log" belongs
    // to the folder and does not count as an extension.
    const std::vector<Case> cases = {
        {{"*.csv"}, "/d/log", "*.csv", "/d/log.csv"},
        {{"*.csv"}, "/d/log.CSV", "*.csv", "/d/log.CSV"},
        {{"*.csv"}, "/d/log.txt", "*.csv", "/d/log.txt.csv"},
        {{"*.csv"}, "/d.v2/log", "*.csv", "/d.v2/log.csv"},
        {{"*.nrm", "*.json"}, "/d/m", "*.json", "/d/m.json"},
        {{"*.nrm", "*.json"}, "/d/m.NRM", "*.json", "/d/m.NRM"},
        {{"*.nrm", "*.json"}, "/d/m", "", "/d/m"},  // all files shown: no extension known
        {{"*.csv"}, "", "*.csv", ""},               // cancelled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen + " as " + c.shownType);
        FileChooserRequest seen;
        // Refers to this round's locals; the next round sets a new responder before it calls
        // ChooseFile again.
        zavclient::SetFileChooserResponder([&](const FileChooserRequest& r) {
            seen = r;
            return FileChooserAnswer{c.chosen, c.shownType.empty() ? "All Files (*)" : c.shownType};
        });
        EXPECT_EQ(c.expected, ChooseFile("Save", c.patterns, "name", "/start", true));
        EXPECT_TRUE(seen.save);
        EXPECT_EQ(c.patterns, seen.patterns);
    }
    // Opening never changes the path.
    zavclient::SetFileChooserResponder([](const FileChooserRequest&) {
        return FileChooserAnswer{"/d/log.txt", "*.csv"};
    });
    // The same answer to a save would come back as "/d/log.txt.csv", as the table above shows.
    EXPECT_EQ("/d/log.txt", ChooseFile("Open", {"*.csv"}, "", "", false));
    // The responder outlives the test unless it is cleared, and would then answer for tests that
    // need the real chooser.
    zavclient::SetFileChooserResponder(nullptr);

    // With no responder left, the empty pattern list has to be refused before a chooser opens,
    // since nothing here would answer it.
    EXPECT_THROW(ChooseFile("Open", {}, "", "", false), std::invalid_argument);
}

}  // namespace
