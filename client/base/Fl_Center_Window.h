#pragma once
// A double-buffered window that places itself in the middle of the screen.

#include <FL/Fl_Double_Window.H>

namespace zavclient {

class Fl_Center_Window : public Fl_Double_Window {
public:
    Fl_Center_Window(int w, int h, const char* label = nullptr);
};

}  // namespace zavclient
