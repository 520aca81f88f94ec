// GoogleTest before FLTK: FLTK's headers bring X11 macros that clash with it.
#include "support/GuiTestSupport.h"

#include "base/Fl_Gel_Tabs.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <memory>
#include <vector>

namespace {

using zavclient::Fl_Gel_Tabs;

std::vector<Fl_Widget*> g_previousPages;
void RecordPrevious(Fl_Widget* previous) {
    g_previousPages.push_back(previous);
}

// A window with a page bar of three pages whose tops leave `above` pixels
// and whose bottoms leave `below` pixels inside the bar.
struct TabWindow {
    std::unique_ptr<Fl_Double_Window> window;
    Fl_Gel_Tabs* tabs = nullptr;
    std::vector<Fl_Group*> pages;

    TabWindow(int above, int below) {
        window = std::make_unique<Fl_Double_Window>(420, 320, "Tabs");
        tabs = new Fl_Gel_Tabs(10, 10, 400, 300);
        for (const char* label : {"Tracking", "Setup", "Reference"}) {
            auto* page = new Fl_Group(10, 10 + above, 400, 300 - above - below, label);
            page->color(FL_LIGHT2);
            page->end();
            pages.push_back(page);
        }
        tabs->end();
        window->end();
    }
    // The middle of tab i, in window coordinates.
    int TabX(int i) const { return tabs->TabLeft(i) + tabs->TabWidth(i) / 2; }
    int TabY() const { return tabs->TabRowTop() + 10; }
};

class GelTabsTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        g_previousPages.clear();
        Fl_Gel_Tabs::SetPageSelectedHandler(RecordPrevious);
    }
    void TearDown() override { Fl_Gel_Tabs::SetPageSelectedHandler(nullptr); }
};

TEST_F(GelTabsTest, TabRowGoesWhereThePagesLeaveRoom) {
    struct Case {
        int above, below;
        bool atBottom;
        int rowTop;  // relative to the bar's top
    };
    for (const Case& c :
         {Case{26, 0, false, 10}, Case{0, 40, true, 300 - 32}, Case{0, 0, false, 10},
          Case{30, 31, true, 300 - 32}, Case{31, 31, false, 10}}) {
        SCOPED_TRACE(testing::Message() << "above " << c.above << " below " << c.below);
        TabWindow w(c.above, c.below);
        EXPECT_EQ(c.atBottom, w.tabs->TabsAtBottom());
        EXPECT_EQ(10 + c.rowTop, w.tabs->TabRowTop());
    }
}

TEST_F(GelTabsTest, TabsAreAsWideAsTheirLabelsPlusTwentyFromTenPixelsIn) {
    TabWindow w(26, 0);
    w.window->show();
    int labelW = 0, labelH = 0;
    w.pages[1]->measure_label(labelW, labelH);
    EXPECT_EQ(labelW + 20, w.tabs->TabWidth(1));
    EXPECT_EQ(20, w.tabs->TabLeft(0));
    EXPECT_EQ(20 + w.tabs->TabWidth(0), w.tabs->TabLeft(1));
    const int top = w.tabs->TabRowTop();
    EXPECT_EQ(w.pages[0], w.tabs->TabAt(20, top));
    EXPECT_EQ(w.pages[1], w.tabs->TabAt(w.TabX(1), top + 21));
    EXPECT_EQ(nullptr, w.tabs->TabAt(w.TabX(1), top - 1));
    EXPECT_EQ(nullptr, w.tabs->TabAt(w.TabX(1), top + 22));
    EXPECT_EQ(nullptr, w.tabs->TabAt(w.tabs->TabLeft(2) + w.tabs->TabWidth(2), top + 5));
}

TEST_F(GelTabsTest, ReleaseOverATabProposesItsPageAndOnlyTheCallbackCommits) {
    TabWindow w(26, 0);
    struct Seen {
        std::vector<Fl_Widget*> pending;
        bool commit = false;
        bool changed = false;  // as the callback sees it after committing
    } seen;
    w.tabs->callback(
        [](Fl_Widget* w, void* data) {
            auto* s = static_cast<Seen*>(data);
            s->pending.push_back(Fl_Gel_Tabs::PendingPage());
            if (s->commit) Fl_Gel_Tabs::CommitPendingPage();
            s->changed = w->changed() != 0;
        },
        &seen);
    w.window->show();
    ASSERT_EQ(w.pages[0], w.tabs->value());

    // Refused: the callback saw the page, nothing changed.
    zavtest::PressAndRelease(w.window.get(), w.TabX(1), w.TabY(), w.TabX(1), w.TabY());
    ASSERT_EQ(1u, seen.pending.size());
    EXPECT_EQ(w.pages[1], seen.pending[0]);
    EXPECT_EQ(nullptr, Fl_Gel_Tabs::PendingPage());
    EXPECT_EQ(w.pages[0], w.tabs->value());
    EXPECT_TRUE(g_previousPages.empty());

    // Accepted, pressed on one tab and released over another: the release decides.
    seen.commit = true;
    zavtest::PressAndRelease(w.window.get(), w.TabX(1), w.TabY(), w.TabX(2), w.TabY());
    ASSERT_EQ(2u, seen.pending.size());
    EXPECT_EQ(w.pages[2], seen.pending[1]);
    EXPECT_EQ(w.pages[2], w.tabs->value());
    EXPECT_FALSE(w.pages[0]->visible());
    EXPECT_TRUE(seen.changed);
    EXPECT_EQ(std::vector<Fl_Widget*>{w.pages[0]}, g_previousPages);

    // The shown page's own tab fires too; committing it reports the page itself, unchanged.
    zavtest::PressAndRelease(w.window.get(), w.TabX(2), w.TabY(), w.TabX(2), w.TabY());
    EXPECT_EQ(3u, seen.pending.size());
    EXPECT_FALSE(seen.changed);
    EXPECT_EQ(w.pages[2], g_previousPages.back());

    // A press in the page area is not a tab press.
    zavtest::PressAndRelease(w.window.get(), w.TabX(0), 200, w.TabX(0), 200);
    EXPECT_EQ(3u, seen.pending.size());
    EXPECT_EQ(w.pages[2], w.tabs->value());
}

TEST_F(GelTabsTest, ValueShowsOnePageAndReportsThePreviousOne) {
    TabWindow w(26, 0);
    // All hidden: the last page is shown.
    for (Fl_Group* page : w.pages) page->hide();
    EXPECT_EQ(w.pages[2], w.tabs->value());
    EXPECT_TRUE(w.pages[2]->visible());

    EXPECT_TRUE(w.tabs->value(w.pages[1]));
    EXPECT_FALSE(w.pages[2]->visible());
    EXPECT_FALSE(w.tabs->value(w.pages[1]));
    EXPECT_EQ((std::vector<Fl_Widget*>{w.pages[2], w.pages[1]}), g_previousPages);

    // Several shown: the first wins, the later ones are hidden.
    for (Fl_Group* page : w.pages) page->show();
    EXPECT_EQ(w.pages[0], w.tabs->value());
    EXPECT_FALSE(w.pages[1]->visible());
    EXPECT_FALSE(w.pages[2]->visible());
}

// While the bar is inactive (the window greyed, no unit connected) the shown
// page's label still stands out from its blue tab: dark text, where FLTK's
// greyed text would have the gel's own brightness.
TEST_F(GelTabsTest, ShownTabLabelStaysReadableWhileInactive) {
    TabWindow w(26, 0);
    w.tabs->value(w.pages[1]);
    w.tabs->deactivate();
    w.window->show();
    ASSERT_TRUE(zavtest::DrawNow(w.window.get()));
    EXPECT_FALSE(zavtest::SaveScreenshot(w.window.get(), "gel-tabs-inactive").empty());
    const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(w.window.get());
    const int width = w.window->w();
    // The tab's inside, away from its dark top and bottom rows and its caps.
    const int top = w.tabs->TabRowTop();
    int dark = 0;
    for (int y = top + 4; y < top + 17; ++y) {
        for (int x = w.tabs->TabLeft(1) + 6; x < w.tabs->TabLeft(1) + w.tabs->TabWidth(1) - 6;
             ++x) {
            const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            if (0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2] < 80.0) ++dark;
        }
    }
    EXPECT_GT(dark, 15) << "pixels of the label clearly darker than the gel";
}

TEST_F(GelTabsTest, ScreenshotOfTopAndBottomTabs) {
    for (bool bottom : {false, true}) {
        TabWindow w(bottom ? 0 : 26, bottom ? 40 : 0);
        w.tabs->value(w.pages[1]);
        w.window->show();
        EXPECT_FALSE(
            zavtest::SaveScreenshot(w.window.get(), bottom ? "gel-tabs-bottom" : "gel-tabs-top")
                .empty());
    }
}

}  // namespace
