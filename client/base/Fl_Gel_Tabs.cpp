/*
 * Draws a row of tabs above or below a group of pages and lets the mouse propose another page. A
 * push or drag keeps the tab under the pointer in pressed_; the release puts its page in
 * g_pendingPage while the callback runs, and CommitPendingPage, called from there, goes through
 * SwitchTo to change visibility and tell the handler. The shown page is not stored: value() reads
 * it from the children's visible flags. Drawing and hit testing both build on TabRowTop and
 * TabWidth, so a change there moves both. The tab images are computed once and shared by the bars.
 */
#include "base/Fl_Gel_Tabs.h"

#include <FL/Fl.H>
#include <FL/Fl_Pixmap.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zavclient {

namespace {

Fl_Gel_Tabs::PageSelectedHandler g_pageSelectedHandler = nullptr;
// Shared by all bars, because the static CommitPendingPage has no bar to ask; handle() sets it
// just around do_callback.
Fl_Widget* g_pendingPage = nullptr;

constexpr int kCapWidth = 5;
constexpr int kRows = 21;

// Gradients of the middle pattern, top row to bottom row.
constexpr std::array<unsigned, kRows> kBlueRows = {
    0x2C3A8E, 0xC9DEEE, 0xC4DBED, 0xB0D0E8, 0x98C2E0, 0x80B5DA, 0x6BAAD3,
    0x55A4D6, 0x459FD8, 0x379CDB, 0x3698D5, 0x3A99D5, 0x409DD7, 0x49A2D8,
    0x59A9DB, 0x68B3E0, 0x7BBEE5, 0x8ACCE8, 0x8CD2E9, 0x8BD5EE, 0x2C3A8E};
constexpr std::array<unsigned, kRows> kGreyRows = {
    0x5A5A5A, 0xFAFAFA, 0xF9F9F9, 0xF4F4F4, 0xEDEDED, 0xE3E3E3, 0xD7D7D7,
    0xCFCFCF, 0xC8C8C8, 0xC2C2C2, 0xBFBFBF, 0xC1C1C1, 0xC5C5C5, 0xCACACA,
    0xD2D2D2, 0xDCDCDC, 0xE4E4E4, 0xEAEAEA, 0xEBEBEB, 0xEDEDED, 0x5A5A5A};
// Transparent pixels at the outer side of each row of the end caps: the
// rounded corners.
constexpr std::array<int, kRows> kCornerCut = {4, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0,
                                               0, 0, 0, 0, 0, 0, 1, 1, 2, 4};

// A colour between a and b, at step i of n.
unsigned Blend(unsigned a, unsigned b, int i, int n) {
    // Mixes each 8-bit channel on its own, in signed ints because b may be darker than a: 0x40 to
    // 0x36 at step 10 of 21 is 64 - 10 * 10 / 20 = 59. i must stay within 0 to n - 1, or a channel
    // could spill into its neighbour.
    unsigned out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        const int c = ca + (cb - ca) * i / (n > 1 ? n - 1 : 1);
        out |= static_cast<unsigned>(c) << shift;
    }
    return out;
}

// A 5 x 21 pixmap built from a colour per pixel (a negative colour is
// transparent), kept as XPM text so that Fl_Pixmap can own a copy.
class TabImage {
public:
    explicit TabImage(const std::array<std::array<long, kCapWidth>, kRows>& pixels) {
        std::vector<long> palette;
        for (const auto& row : pixels)
            for (long c : row)
                if (std::find(palette.begin(), palette.end(), c) == palette.end())
                    palette.push_back(c);
        // Two characters per pixel leave room for any palette size used here.
        char header[32];
        // The XPM header: width, height, number of colours, characters per pixel. The final 2 must
        // match the length of Key's result.
        std::snprintf(header, sizeof header, "%d %d %zu 2", kCapWidth, kRows, palette.size());
        lines_.emplace_back(header);
        for (size_t i = 0; i < palette.size(); ++i) {
            char line[32];
            if (palette[i] < 0)
                std::snprintf(line, sizeof line, "%s c None", Key(i).c_str());
            else
                std::snprintf(line, sizeof line, "%s c #%06lX", Key(i).c_str(), palette[i]);
            lines_.emplace_back(line);
        }
        for (const auto& row : pixels) {
            std::string line;
            for (long c : row) {
                const size_t index = static_cast<size_t>(
                    std::find(palette.begin(), palette.end(), c) - palette.begin());
                line += Key(index);
            }
            lines_.push_back(line);
        }
        // The pointers are taken only once lines_ is complete: a growing vector moves its strings,
        // which can leave earlier c_str() results dangling.
        for (const std::string& line : lines_) pointers_.push_back(line.c_str());
        pixmap_ = std::make_unique<Fl_Pixmap>(pointers_.data());
    }

    void Draw(int x, int y) { pixmap_->draw(x, y); }

private:
    static std::string Key(size_t i) {
        static const char kChars[] =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        // Counts in base 62: index 0 is "aa", 61 is "a9" and 62 is "ba". An image has at most 105
        // colours, one per pixel.
        const size_t n = sizeof kChars - 1;
        return std::string{kChars[i / n % n], kChars[i % n]};
    }

    std::vector<std::string> lines_;
    std::vector<const char*> pointers_;
    std::unique_ptr<Fl_Pixmap> pixmap_;
};

// The middle image repeats along a tab; the two caps close the ends of the row, and the separator
// ends the tabs before the last.
struct TabImageSet {
    std::unique_ptr<TabImage> firstLeft, middle, lastRight, separator;
};

using Pixels = std::array<std::array<long, kCapWidth>, kRows>;

TabImageSet MakeImageSet(bool selected) {
    const auto& rows = selected ? kBlueRows : kGreyRows;
    Pixels middle{};
    for (int r = 0; r < kRows; ++r) middle[r].fill(rows[r]);

    Pixels separator = middle;
    for (int r = 0; r < kRows; ++r) {
        if (selected && (r == 0 || r == kRows - 1))
            for (int c = 0; c < 3; ++c) separator[r][c] = 0x001177;
        separator[r][3] = selected ? 0x0A6FAE : Blend(0x979797, 0xB0B0B0, r, kRows);
        separator[r][4] = selected ? 0xFFFFFF : Blend(0xE5E5E5, 0xDDDDDD, r, kRows);
    }

    Pixels left = middle;
    for (int r = 0; r < kRows; ++r) {
        const long border =
            selected ? Blend(0x40509D, 0x364D98, r, kRows) : Blend(0x5A5A5A, 0x787878, r, kRows);
        // Row 0 has a cut of 4, so columns 0 to 3 become transparent and the border lands in
        // column 4. Where the cut is 0, the border is the outermost column.
        const int cut = kCornerCut[r];
        for (int c = 0; c < cut; ++c) left[r][c] = -1;
        if (cut < kCapWidth) left[r][cut] = border;
    }
    Pixels right = left;
    for (auto& row : right) std::reverse(row.begin(), row.end());

    TabImageSet set;
    set.firstLeft = std::make_unique<TabImage>(left);
    set.middle = std::make_unique<TabImage>(middle);
    set.lastRight = std::make_unique<TabImage>(right);
    set.separator = std::make_unique<TabImage>(separator);
    return set;
}

// Built on first use and kept for the life of the process.
TabImageSet& ImageSet(bool selected) {
    static TabImageSet blue = MakeImageSet(true);
    static TabImageSet grey = MakeImageSet(false);
    return selected ? blue : grey;
}

// The label colour of the shown page's tab while the bar is inactive: the
// blue gel's dark edge. FLTK's greyed text is as bright as the gel and could
// not be read on it.
constexpr unsigned kDimmedSelectedLabel = 0x2C3A8E;

// The label of the shown page's tab while the bar is inactive, in
// kDimmedSelectedLabel, centred in the tab as draw_label would place it.
void DrawDimmedSelectedLabel(const Fl_Widget& page, int x, int y, int width, int height) {
    if (page.label() == nullptr) return;
    // A local label carries the dimmed colour, so the page's own label colour stays as it is for
    // when the bar is active again.
    Fl_Label label{};
    label.value = page.label();
    label.type = page.labeltype();
    label.font = page.labelfont();
    label.size = page.labelsize();
    label.color = fl_rgb_color(static_cast<uchar>(kDimmedSelectedLabel >> 16),
                               static_cast<uchar>(kDimmedSelectedLabel >> 8 & 0xFF),
                               static_cast<uchar>(kDimmedSelectedLabel & 0xFF));
    label.draw(x, y, width, height, FL_ALIGN_CENTER);
}

}  // namespace

Fl_Gel_Tabs::Fl_Gel_Tabs(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {
    box(FL_THIN_UP_BOX);
}

void Fl_Gel_Tabs::SetPageSelectedHandler(PageSelectedHandler handler) {
    g_pageSelectedHandler = handler;
}

// More than a getter: it may show or hide children, and draw() relies on it to leave one page
// visible.
Fl_Widget* Fl_Gel_Tabs::value() {
    Fl_Widget* shown = nullptr;
    for (int i = 0; i < children(); ++i) {
        Fl_Widget* c = child(i);
        if (shown != nullptr)
            c->hide();
        else if (c->visible())
            shown = c;
    }
    if (shown == nullptr && children() > 0) {
        shown = child(children() - 1);
        shown->show();
    }
    return shown;
}

Fl_Widget* Fl_Gel_Tabs::SwitchTo(Fl_Widget* page) {
    // Must be read before the loop hides the others: with every child hidden, value() would show
    // the last one and report it as the previous page.
    Fl_Widget* previous = value();
    for (int i = 0; i < children(); ++i)
        if (child(i) != page) child(i)->hide();
    page->show();
    if (g_pageSelectedHandler != nullptr) g_pageSelectedHandler(previous);
    return previous;
}

bool Fl_Gel_Tabs::value(Fl_Widget* page) {
    if (page == nullptr || find(page) == children()) return false;
    const bool wasHidden = !page->visible();
    SwitchTo(page);
    return wasHidden;
}

Fl_Widget* Fl_Gel_Tabs::PendingPage() {
    return g_pendingPage;
}

void Fl_Gel_Tabs::CommitPendingPage() {
    Fl_Widget* page = g_pendingPage;
    if (page == nullptr) return;
    // The bar is found through the page, so a page that no longer sits in a bar by now is ignored.
    auto* tabs = dynamic_cast<Fl_Gel_Tabs*>(page->parent());
    if (tabs == nullptr) return;
    const bool wasHidden = !page->visible();
    tabs->SwitchTo(page);
    if (wasHidden) tabs->set_changed();
}

bool Fl_Gel_Tabs::TabsAtBottom() const {
    if (children() == 0) return false;
    // Compares the free space above and below all pages, hidden ones included. In a bar 200 high,
    // pages from 0 to 170 leave 30 below and none above, so the tabs go to the bottom; equal space
    // puts them at the top.
    int top = y() + h();
    int bottom = y();
    for (int i = 0; i < children(); ++i) {
        top = std::min(top, child(i)->y());
        bottom = std::max(bottom, child(i)->y() + child(i)->h());
    }
    const int below = y() + h() - bottom;
    const int above = top - y();
    return below > above && below >= 1;
}

int Fl_Gel_Tabs::TabRowTop() const {
    return TabsAtBottom() ? y() + h() - 32 : y() + 10;
}

int Fl_Gel_Tabs::TabWidth(int index) const {
    int width = 0;
    int height = 0;
    child(index)->measure_label(width, height);
    return width + 20;
}

int Fl_Gel_Tabs::TabLeft(int index) const {
    int left = x() + 10;
    for (int i = 0; i < index; ++i) left += TabWidth(i);
    return left;
}

Fl_Widget* Fl_Gel_Tabs::TabAt(int ex, int ey) const {
    const int top = TabRowTop();
    if (ey < top || ey > top + kTabHeight || ex < x()) return nullptr;
    // Each step adds a tab's width to get its right edge, which is exclusive. With x() at 0 and
    // widths 50 and 60, tab 0 ends before 60, so ex 60 gives tab 1. The margin left of the first
    // tab counts as tab 0.
    int right = x() + 10;
    for (int i = 0; i < children(); ++i) {
        right += TabWidth(i);
        if (right > ex) return child(i);
    }
    return nullptr;
}

void Fl_Gel_Tabs::DrawTab(int x, int y, int width, bool selected, bool first, bool last) {
    TabImageSet& set = ImageSet(selected);
    if (first) {
        set.firstLeft->Draw(x, y);
    } else {
        set.middle->Draw(x, y);
        set.middle->Draw(x + kCapWidth, y);
    }
    // The clip stops the body where the right-hand piece begins. At width 47 the last middle image
    // starts at 40 and is cut at 42; uncut, it would show through the transparent corners of the
    // last cap.
    fl_push_clip(x, y, width - kCapWidth, kRows);
    for (int px = x + kCapWidth; px <= x + width - kCapWidth; px += kCapWidth)
        set.middle->Draw(px, y);
    fl_pop_clip();
    if (last)
        set.lastRight->Draw(x + width - kCapWidth, y);
    else
        set.separator->Draw(x + width - kCapWidth, y);
}

void Fl_Gel_Tabs::draw() {
    Fl_Widget* shown = value();
    if (damage() & FL_DAMAGE_ALL) {
        int top = y();
        int height = h();
        if (TabsAtBottom()) {
            height -= kTabHeight;
        } else {
            int childTop = y() + h();
            for (int i = 0; i < children(); ++i) childTop = std::min(childTop, child(i)->y());
            if (childTop > y()) {
                top += kTabHeight;
                height -= kTabHeight;
            }
        }
        draw_box(box(), x(), top, w(), height, shown != nullptr ? shown->color() : color());
        if (shown != nullptr) draw_child(*shown);
    } else {
        if (shown != nullptr) update_child(*shown);
        // RedrawTabs marks the row with FL_DAMAGE_SCROLL; without that mark only the page needed
        // an update and the tabs are left alone.
        if (!(damage() & (FL_DAMAGE_ALL | FL_DAMAGE_SCROLL))) return;
    }
    fl_push_clip(x(), y(), w(), h());
    // The tabs come after the box because they overlap it: a top row starts 10 pixels down and is
    // 21 high, while the box starts at 21.
    DrawTabs(shown);
    fl_pop_clip();
}

void Fl_Gel_Tabs::DrawTabs(Fl_Widget* shown) {
    const int n = children();
    if (n == 0) return;
    const int top = TabRowTop();
    const int current = shown != nullptr ? find(shown) : n - 1;
    auto drawOne = [&](int i) {
        Fl_Widget* c = child(i);
        const int left = TabLeft(i);
        const int width = TabWidth(i);
        const bool selected = c == shown || c == pressed_;
        DrawTab(left, top, width, selected, i == 0, i == n - 1);
        if (selected && !c->active_r())
            DrawDimmedSelectedLabel(*c, left, top + 1, width, kTabHeight);
        else
            c->draw_label(left, top + 1, width, kTabHeight, FL_ALIGN_CENTER);
        if (Fl::focus() == this && c->visible()) {
            // Starts 4 pixels in to clear the rounded cap, yet ends at the same distance from the
            // tab's right edge as on other tabs.
            if (i == 0)
                draw_focus(box(), left + 4, top, width - 6, kTabHeight);
            else
                draw_focus(box(), left, top, width - 2, kTabHeight);
        }
    };
    // Works inwards from both ends and draws the current tab last: with four tabs and current 1,
    // the order is 0, 3, 2, 1.
    for (int i = 0; i < current; ++i) drawOne(i);
    for (int i = n - 1; i > current; --i) drawOne(i);
    drawOne(current);
}

void Fl_Gel_Tabs::RedrawTabs() {
    damage(FL_DAMAGE_SCROLL, x(), TabRowTop(), w(), kTabHeight);
}

int Fl_Gel_Tabs::handle(int event) {
    switch (event) {
        case FL_PUSH:
            // A push beyond the strip at the tabs' side belongs to the pages. One inside it falls
            // through and is treated as a drag; returning 1 makes FLTK send the later drags and
            // the release here.
            if (TabsAtBottom() ? Fl::event_y() < y() + h() - 32 : Fl::event_y() > y() + 31)
                return Fl_Group::handle(event);
            [[fallthrough]];
        case FL_DRAG:
        case FL_RELEASE: {
            Fl_Widget* tab = TabAt(Fl::event_x(), Fl::event_y());
            if (event == FL_RELEASE) {
                Fl_Widget* pressed = pressed_;
                // Cleared before the callback, so the tab loses its pressed look even when the
                // callback refuses the page.
                pressed_ = nullptr;
                if (pressed != nullptr && !pressed->visible()) RedrawTabs();
                if (tab != nullptr) {
                    g_pendingPage = tab;
                    do_callback();
                    g_pendingPage = nullptr;
                }
                if (Fl::visible_focus()) Fl::focus(this);
                return 1;
            }
            if (tab != pressed_) {
                // The shown page's tab looks selected with or without a press, so a redraw is
                // needed only when a hidden page's tab gains or loses the press.
                if ((tab != nullptr && !tab->visible()) ||
                    (pressed_ != nullptr && !pressed_->visible()))
                    RedrawTabs();
                pressed_ = tab;
            }
            return 1;
        }
        case FL_FOCUS:
        case FL_UNFOCUS:
            // During a release, key press or shortcut the bar accepts the focus change itself and
            // redraws the row, where the focus box is drawn. In other cases the plain group
            // decides.
            if (Fl::visible_focus() && (Fl::event() == FL_RELEASE || Fl::event() == FL_KEYBOARD ||
                                        Fl::event() == FL_SHORTCUT)) {
                RedrawTabs();
                return 1;
            }
            return Fl_Group::handle(event);
        default:
            return Fl_Group::handle(event);
    }
}

}  // namespace zavclient
