#include "base/Flu_Simple_Group.h"

#include <FL/fl_draw.H>

namespace zavclient {

Flu_Simple_Group::Flu_Simple_Group(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {
    box(FL_NO_BOX);
    labelsize(11);
    // The title is drawn by draw(), inside the panel.
    align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    // Without a resizable part a move only shifts the children and a new
    // height leaves them where they are: the panel's layout is explicit.
    resizable(nullptr);
}

int Flu_Simple_Group::FrameTop() const {
    return y() + labelsize() / 2 + 1;
}

void Flu_Simple_Group::draw() {
    if (damage() & ~FL_DAMAGE_CHILD) {
        // Background first: the group draws no box of its own.
        fl_color(color());
        fl_rectf(x(), y(), w(), h());
        const int top = FrameTop();
        fl_draw_box(FL_ENGRAVED_FRAME, x(), top, w(), y() + h() - top, color());
        if (label() != nullptr && *label() != '\0') {
            fl_font(labelfont(), labelsize());
            int tw = 0;
            int th = 0;
            fl_measure(label(), tw, th, 0);
            const int tx = x() + kTitleIndent;
            // Clear the frame's top edge behind the title, then the title.
            fl_color(color());
            fl_rectf(tx - kTitlePadding, y(), tw + 2 * kTitlePadding, th);
            fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
            fl_draw(label(), tx, y(), tw, th, FL_ALIGN_LEFT | FL_ALIGN_TOP, nullptr, 0);
        }
    }
    // Draws every child after a full redraw, else only the damaged ones.
    draw_children();
}

}  // namespace zavclient
