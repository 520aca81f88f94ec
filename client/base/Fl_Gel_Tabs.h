#pragma once
// The page bar of the main window: a group whose children are pages, one of
// them shown, with a row of gel-look tabs above or below them. A release
// over a tab only proposes the page: the bar's callback accepts it with
// CommitPendingPage, so the owner can refuse to leave the current page.

#include <FL/Fl_Group.H>

namespace zavclient {

class Fl_Gel_Tabs : public Fl_Group {
public:
    Fl_Gel_Tabs(int x, int y, int w, int h, const char* label = nullptr);

    // Called right after the shown page changed, with the page that was shown
    // before (the new page itself when it was already shown). The main
    // window's controller sits above this library and installs itself here.
    using PageSelectedHandler = void (*)(Fl_Widget* previous);
    static void SetPageSelectedHandler(PageSelectedHandler handler);

    // The shown page: the first child that is not hidden (later children are
    // hidden); when all are hidden, the last child is shown and returned.
    Fl_Widget* value();
    // Shows page and hides every other child; true when page was hidden.
    bool value(Fl_Widget* page);

    // The page proposed by the release that fires the callback; null outside
    // the callback.
    static Fl_Widget* PendingPage();
    // Accepts the pending page: shows it, hides the others and marks the bar
    // changed when the page was hidden. Does nothing without a pending page.
    static void CommitPendingPage();

    // Tab geometry, also for callers that place or drive the tabs.
    bool TabsAtBottom() const;
    int TabRowTop() const;
    int TabWidth(int index) const;
    // The left edge of tab `index`.
    int TabLeft(int index) const;
    // The child whose tab lies under (ex, ey), or null.
    Fl_Widget* TabAt(int ex, int ey) const;

    // Draws one tab with the selected or the other image set.
    static void DrawTab(int x, int y, int width, bool selected, bool first, bool last);

    void draw() override;
    int handle(int event) override;

private:
    static constexpr int kTabHeight = 21;

    // Shows page, hides the rest, reports the previous page to the handler.
    Fl_Widget* SwitchTo(Fl_Widget* page);
    void RedrawTabs();
    void DrawTabs(Fl_Widget* shown);

    Fl_Widget* pressed_ = nullptr;
};

}  // namespace zavclient
