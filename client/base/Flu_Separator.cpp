#include "base/Flu_Separator.h"

#include <FL/fl_draw.H>

namespace zavclient {

Flu_Separator::Flu_Separator(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {
    box(FL_NO_BOX);
    // A divider takes no part in keyboard navigation.
    clear_visible_focus();
}

void Flu_Separator::draw() {
    if (w() <= 0 || h() <= 0) return;
    const int mid = y() + (h() - 2) / 2;
    fl_color(FL_DARK3);
    fl_xyline(x(), mid, x() + w() - 1);
    fl_color(FL_LIGHT3);
    fl_xyline(x(), mid + 1, x() + w() - 1);
}

}  // namespace zavclient
