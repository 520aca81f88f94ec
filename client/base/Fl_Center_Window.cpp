/*
 * Finds the window's top-left corner by halving the space the screen leaves.
 */
#include "base/Fl_Center_Window.h"

#include <FL/Fl.H>

namespace zavclient {

Fl_Center_Window::Fl_Center_Window(int w, int h, const char* label)
    : Fl_Double_Window((Fl::w() - w) / 2, (Fl::h() - h) / 2, w, h, label) {}

}  // namespace zavclient
