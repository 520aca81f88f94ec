#pragma once
// The button of every dialog: a flat button that marks the dialog's default
// button with a one-pixel frame and presses it on Enter, and draws no focus
// box.

#include <FL/Fl_Button.H>

namespace zavclient {

class Fl_Mac_Button : public Fl_Button {
public:
    Fl_Mac_Button(int x, int y, int w, int h, const char* label = nullptr);

    // Set by the dialog builders: the default button is framed and answers
    // Enter.
    bool isDefault = false;

    void draw() override;
    int handle(int event) override;
};

}  // namespace zavclient
