#pragma once
// The label type of the main menu bar's items: drawn like a plain label,
// measured 5 pixels wider and 2 pixels higher, so the items get some room.

#include <FL/Enumerations.H>

struct Fl_Label;

void DrawMenuLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align);
void MeasureMenuLabel(const Fl_Label* label, int& w, int& h);
