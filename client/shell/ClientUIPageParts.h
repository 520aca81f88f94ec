#pragma once
// The building blocks and layout of the main window's pages, shared by the
// files that build them: a page of the page bar, the left column of titled
// panels, the sunken frame that holds a page's 3D view, and the small
// widgets the panels are made of. Internal to the shell library; every
// function adds its widget to the group being built (FLTK's current group).

#include <FL/Enumerations.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pack.H>

#include "base/Flu_Simple_Group.h"

namespace pageparts {

// The size of the pages' labels and texts.
constexpr int kLabelSize = 11;
// The size of the small wrapped instruction texts.
constexpr int kInstructionSize = 9;
// A page's default size below the page bar.
constexpr int kPageWidth = 1010;
constexpr int kPageHeight = 650;
// The left column and the widgets inside its panels.
constexpr int kColumnX = 20;
constexpr int kColumnY = 65;
constexpr int kColumnWidth = 240;
constexpr int kInnerX = kColumnX + 15;
constexpr int kInnerWidth = 210;
// A panel's buttons; the right one of a pair ends where the inner width ends.
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 25;
constexpr int kRightButtonX = kInnerX + kInnerWidth - kButtonWidth;
// A one-line text.
constexpr int kTextLineHeight = 18;

// A page of the page bar; the page group stays open for its contents.
Fl_Group* BeginPage(const char* label, int w = kPageWidth, int h = kPageHeight);

// The sunken frame on the right that holds the page's 3D view; it is the
// page's resizable part.
template <class View>
View* AddViewFrame(Fl_Group* page) {
    auto* frame = new Fl_Group(280, 70, 720, 614);
    frame->box(FL_DOWN_BOX);
    auto* view = new View(282, 72, 716, 610);
    frame->end();
    page->resizable(frame);
    return view;
}

// The 5-pixel empty group at the right edge that is the resizable part of
// the pages without a 3D view.
void AddResizableEdge(Fl_Group* page);

// The left column: titled panels stacked top to bottom, 15 pixels apart.
Fl_Pack* BeginColumn(int width = kColumnWidth);

// A titled panel of the column; it stays open for its contents.
zavclient::Flu_Simple_Group* BeginPanel(const char* title, int h, int w = kColumnWidth);

// Labels of choices, lists, sliders and fields stand above their widgets.
template <class W>
W* Labelled(W* widget, const char* tooltip = nullptr) {
    widget->labelsize(kLabelSize);
    widget->align(FL_ALIGN_TOP_LEFT);
    if (tooltip != nullptr) widget->tooltip(tooltip);
    return widget;
}

// A panel's button: the dialogs' flat button in the pages' label size.
Fl_Button* PanelButton(int x, int y, const char* label, const char* tooltip, Fl_Callback* callback,
                       int w = kButtonWidth);

// A line of text, clipped at the box's right edge.
Fl_Box* TextLine(int x, int y, int w, const char* text = nullptr, int h = kTextLineHeight);

// A text wrapped inside its box from the top left corner.
Fl_Box* WrappedText(int x, int y, int w, int h, const char* text = nullptr, int size = kLabelSize);

// A small wrapped instruction text in the column, below its panels.
Fl_Box* InstructionText(int h, const char* text, int y = kColumnY);

// The two-pixel sunken rule between a panel's groups of rows.
void Rule(int x, int y, int w);

}  // namespace pageparts
