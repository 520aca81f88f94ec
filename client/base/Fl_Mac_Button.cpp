/*
 * Draws a button whose default form carries a frame, and lets Enter run that button's callback
 * from anywhere in its window.
 */
#include "base/Fl_Mac_Button.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

namespace zavclient {

Fl_Mac_Button::Fl_Mac_Button(int x, int y, int w, int h, const char* label)
    : Fl_Button(x, y, w, h, label) {}

void Fl_Mac_Button::draw() {
    if (type() == FL_HIDDEN_BUTTON) return;
    const bool pressed = value() != 0;
    if (pressed) {
        // The pressed form of an up box is the box type with its lowest bit
        // set (FL_UP_BOX -> FL_DOWN_BOX and so on).
        Fl_Boxtype down = down_box();
        if (!down) down = box() > 1 ? static_cast<Fl_Boxtype>(box() | 1) : box();
        draw_box(down, x(), y(), w(), h(), selection_color());
    } else if (isDefault) {
        // Leaves a one-pixel margin for the frame drawn after the label.
        draw_box(box(), x() + 1, y() + 1, w() - 2, h() - 2, color());
    } else {
        draw_box(box(), x(), y(), w(), h(), color());
    }
    draw_label();
    if (!pressed && isDefault) {
        fl_color(fl_contrast(FL_BLACK, color()));
        fl_line_style(FL_SOLID, 1);
        fl_rect(x(), y(), w(), h());
        // Restores the default line style, which would otherwise carry over into later drawing.
        fl_line_style(0);
    }
}

int Fl_Mac_Button::handle(int event) {
    if (event == FL_SHORTCUT && isDefault &&
        (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter)) {
        // FLTK offers Enter as a shortcut once no widget has used the key press. The callback runs
        // without touching value(), so the button is not drawn pressed.
        do_callback();
        return 1;
    }
    return Fl_Button::handle(event);
}

}  // namespace zavclient
