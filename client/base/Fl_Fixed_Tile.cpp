/*
 * Resizes children without stretching them in proportion: edges at or beyond the resizable child's
 * recorded right or bottom move with the group's edge, and the others keep their place unless the
 * shrunken group pushes them back.
 */
#include "base/Fl_Fixed_Tile.h"

namespace zavclient {

Fl_Fixed_Tile::Fl_Fixed_Tile(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {}

void Fl_Fixed_Tile::resize(int X, int Y, int W, int H) {
    // The recorded sizes: [0..3] the group's left, right, top, bottom,
    // [4..7] the resizable child's, then one quadruple per child.
    const int* recorded = sizes();
    const int dx = X - x();
    const int dy = Y - y();
    const int dw = W - w();
    const int dh = H - h();
    const int R = recorded[5];
    const int B = recorded[7];
    // The resizable child's new right edge, keeping its recorded margin. With a group recorded as
    // 0 to 100, R at 80 and a new width of 60, NR is 40, and a child ending at 50 is cut to 40.
    const int NR = X + W - (recorded[1] - R);
    const int NB = Y + H - (recorded[3] - B);

    Fl_Widget::resize(X, Y, W, H);
    const int* childSizes = recorded + 8;
    for (int i = 0; i < children(); ++i, childSizes += 4) {
        Fl_Widget* c = child(i);
        int left = c->x() + dx;
        int right = left + c->w();
        if (childSizes[1] >= R)
            right += dw;
        else if (right > NR)
            right = NR;
        if (childSizes[0] >= R)
            left += dw;
        else if (left > NR)
            left = NR;
        int top = c->y() + dy;
        int bottom = top + c->h();
        if (childSizes[3] >= B)
            bottom += dh;
        else if (bottom > NB)
            bottom = NB;
        if (childSizes[2] >= B)
            top += dh;
        else if (top > NB)
            top = NB;
        c->resize(left, top, right - left, bottom - top);
        c->redraw();
    }
}

int Fl_Fixed_Tile::handle(int event) {
    return Fl_Group::handle(event);
}

}  // namespace zavclient
