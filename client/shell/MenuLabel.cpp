/*
 * Draws and measures a label with its own font made current first, since FLTK measures text in
 * whichever font is set.
 */
#include "shell/MenuLabel.h"

#include <FL/Fl.H>
#include <FL/Fl_Image.H>
#include <FL/fl_draw.H>

#include <algorithm>

void DrawMenuLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
    fl_font(label->font, label->size);
    fl_color(static_cast<Fl_Color>(label->color));
    fl_draw(label->value, x, y, w, h, align, label->image);
}

void MeasureMenuLabel(const Fl_Label* label, int& w, int& h) {
    fl_font(label->font, label->size);
    // A zero width tells fl_measure not to wrap.
    w = 0;
    h = 0;
    fl_measure(label->value, w, h);
    // The image counts as stacked with the text: a 40x12 text and a 16x16 image give 45x30 with
    // the padding.
    if (label->image != nullptr) {
        w = std::max(w, label->image->w());
        h += label->image->h();
    }
    w += 5;
    h += 2;
}
