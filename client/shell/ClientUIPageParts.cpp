/*
 * Creates the FLTK widgets a page is made of, from the page group down to single texts and rules.
 * The page, column and panel groups are returned still open, so whatever the caller creates next
 * lands inside them. A caller opens them from the outside in and ends them in the reverse order; a
 * missed end() would put later widgets into the wrong group.
 */
#include "ClientUIPageParts.h"

#include "base/Fl_Mac_Button.h"

namespace pageparts {

Fl_Group* BeginPage(const char* label, int w, int h) {
    auto* page = new Fl_Group(5, 50, w, h, label);
    page->labelsize(kLabelSize);
    return page;
}

void AddResizableEdge(Fl_Group* page) {
    auto* edge = new Fl_Group(1012, page->y(), 5, page->h());
    // Ending the edge at once makes the group that was current before it current again; otherwise
    // the caller's next widgets would land inside this 5-pixel strip.
    edge->end();
    page->resizable(edge);
}

Fl_Pack* BeginColumn(int width) {
    auto* column = new Fl_Pack(kColumnX, kColumnY, width, 600);
    column->spacing(15);
    return column;
}

zavclient::Flu_Simple_Group* BeginPanel(const char* title, int h, int w) {
    return new zavclient::Flu_Simple_Group(kColumnX, kColumnY, w, h, title);
}

Fl_Button* PanelButton(int x, int y, const char* label, const char* tooltip, Fl_Callback* callback,
                       int w) {
    auto* button = new zavclient::Fl_Mac_Button(x, y, w, kButtonHeight, label);
    button->labelsize(kLabelSize);
    if (tooltip != nullptr) button->tooltip(tooltip);
    button->callback(callback);
    return button;
}

Fl_Box* TextLine(int x, int y, int w, const char* text, int h) {
    auto* box = new Fl_Box(x, y, w, h, text);
    box->labelsize(kLabelSize);
    box->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    return box;
}

Fl_Box* WrappedText(int x, int y, int w, int h, const char* text, int size) {
    auto* box = new Fl_Box(x, y, w, h, text);
    box->labelsize(size);
    box->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    return box;
}

Fl_Box* InstructionText(int h, const char* text, int y) {
    return WrappedText(kColumnX, y, kColumnWidth, h, text, kInstructionSize);
}

void Rule(int x, int y, int w) {
    auto* rule = new Fl_Box(x, y, w, 2);
    rule->box(FL_THIN_DOWN_BOX);
}

}  // namespace pageparts
