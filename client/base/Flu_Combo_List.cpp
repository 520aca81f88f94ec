#include "base/Flu_Combo_List.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>

namespace zavclient {

// The list of entries. Plain lines: no format characters, so an entry that
// begins with "@" is shown as it is. The line a click chose stays selected
// until the callback has read it.
class ComboListBrowser : public Fl_Hold_Browser {
public:
    ComboListBrowser() : Fl_Hold_Browser(0, 0, 10, 10) {
        format_char(0);
        // Every release over a line picks it, also one that did not change
        // the selection (a press and a drag on the same line).
        when(FL_WHEN_RELEASE_ALWAYS);
    }
    // The sum of the lines' own heights, measured with the current text size.
    int EntriesHeight() const {
        int height = 0;
        for (int i = 1; i <= size(); ++i) height += item_height(find_line(i));
        return height;
    }
};

// The borderless window that holds the list while it is open. It takes the
// pointer grab, so a press anywhere else reaches it and closes the list.
class ComboListPopup : public Fl_Double_Window {
public:
    ComboListPopup(Flu_Combo_List& owner, int x, int y, int w, int h)
        : Fl_Double_Window(x, y, w, h), m_owner(owner) {
        set_override();
        set_menu_window();
        box(FL_BORDER_BOX);
    }
    // The list is the combo's own: it is detached, never deleted, here. A
    // list deleted before this window has already left it.
    ~ComboListPopup() override {
        while (children() > 0) remove(child(children() - 1));
    }
    int handle(int event) override {
        if (event == FL_PUSH && !Inside()) {
            // The release of a press on the arrow button reaches the button
            // after the list is gone: it must not open the list again.
            m_owner.m_ignoreArrowRelease = m_owner.ArrowUnderPointer();
            m_owner.Close();
            return 1;
        }
        if (event == FL_KEYDOWN && Fl::event_key() == FL_Escape) {
            m_owner.Close();
            return 1;
        }
        return Fl_Double_Window::handle(event);
    }

private:
    bool Inside() const {
        const int ex = Fl::event_x_root() - x_root();
        const int ey = Fl::event_y_root() - y_root();
        return ex >= 0 && ey >= 0 && ex < w() && ey < h();
    }

    Flu_Combo_List& m_owner;
};

Flu_Combo_List::Flu_Combo_List(int x, int y, int w, int h, const char* label)
    : Fl_Group(x, y, w, h, label) {
    box(FL_NO_BOX);
    m_input = new Fl_Input(x, y, w - kButtonWidth, h);
    m_arrow = new Fl_Button(x + w - kButtonWidth, y, kButtonWidth, h, "@-22>");
    m_arrow->labelsize(10);
    m_arrow->clear_visible_focus();
    m_arrow->callback(OnArrow, this);
    end();
    resizable(m_input);
    // The list is no child of this group (nor of the group being built): it
    // is put into the drop-down window while that is open.
    Fl_Group* const building = Fl_Group::current();
    Fl_Group::current(nullptr);
    m_list = std::make_unique<ComboListBrowser>();
    Fl_Group::current(building);
    m_list->callback(OnListChosen, this);
}

Flu_Combo_List::~Flu_Combo_List() {
    Close();
}

const char* Flu_Combo_List::value() const {
    const char* text = m_input->value();
    return text != nullptr ? text : "";
}

void Flu_Combo_List::value(const char* text) {
    m_input->value(text != nullptr ? text : "");
}

void Flu_Combo_List::add(const char* entry) {
    m_list->add(entry != nullptr ? entry : "");
}

void Flu_Combo_List::clear() {
    Close();
    m_list->clear();
}

int Flu_Combo_List::size() const {
    return m_list->size();
}

const char* Flu_Combo_List::text(int index) const {
    if (index < 0 || index >= m_list->size()) return nullptr;
    return m_list->text(index + 1);
}

int Flu_Combo_List::EntriesHeight() const {
    return m_list->EntriesHeight();
}

void Flu_Combo_List::textsize(int size) {
    m_input->textsize(size);
    m_list->textsize(size);
}

int Flu_Combo_List::textsize() const {
    return m_input->textsize();
}

void Flu_Combo_List::Open() {
    if (IsOpen() || m_list->size() == 0 || window() == nullptr) return;
    const int left = window()->x_root() + x();
    const int top = window()->y_root() + y() + h();
    Fl_Group* const building = Fl_Group::current();
    Fl_Group::current(nullptr);
    m_popup = new ComboListPopup(*this, left, top, w(), m_popHeight + kPopupFrame);
    m_popup->end();
    Fl_Group::current(building);
    m_list->resize(1, 1, w() - 2, m_popHeight);
    m_popup->add(m_list.get());
    m_list->deselect();
    m_ignoreArrowRelease = false;
    m_popup->show();
    Fl::grab(m_popup);
}

void Flu_Combo_List::Close() {
    if (m_popup == nullptr) return;
    if (Fl::grab() == m_popup) Fl::grab(nullptr);
    m_popup->hide();
    // Closing may run inside the window's own event handling (a pick, a press
    // outside): FLTK deletes it once that is over.
    Fl::delete_widget(m_popup);
    m_popup = nullptr;
}

bool Flu_Combo_List::IsOpen() const {
    return m_popup != nullptr;
}

Fl_Window* Flu_Combo_List::PopupWindow() const {
    return m_popup;
}

void Flu_Combo_List::Pick(int index) {
    const char* entry = text(index);
    if (entry == nullptr) return;
    // Copied first: closing changes nothing in the list, but the callback
    // may.
    const std::string chosen = entry;
    Close();
    value(chosen.c_str());
    m_input->take_focus();
    do_callback();
}

void Flu_Combo_List::resize(int x, int y, int w, int h) {
    Fl_Widget::resize(x, y, w, h);
    m_input->resize(x, y, w - kButtonWidth, h);
    m_arrow->resize(x + w - kButtonWidth, y, kButtonWidth, h);
}

bool Flu_Combo_List::ArrowUnderPointer() const {
    Fl_Window* own = window();
    if (own == nullptr || !own->shown()) return false;
    const int ex = Fl::event_x_root() - own->x_root();
    const int ey = Fl::event_y_root() - own->y_root();
    return ex >= m_arrow->x() && ey >= m_arrow->y() && ex < m_arrow->x() + m_arrow->w() &&
           ey < m_arrow->y() + m_arrow->h();
}

void Flu_Combo_List::OnArrow(Fl_Widget* /*widget*/, void* data) {
    auto* combo = static_cast<Flu_Combo_List*>(data);
    if (combo->m_ignoreArrowRelease) {
        combo->m_ignoreArrowRelease = false;
        return;
    }
    if (combo->IsOpen())
        combo->Close();
    else
        combo->Open();
}

void Flu_Combo_List::OnListChosen(Fl_Widget* widget, void* data) {
    auto* list = static_cast<ComboListBrowser*>(widget);
    const int line = list->value();
    if (line > 0) static_cast<Flu_Combo_List*>(data)->Pick(line - 1);
}

}  // namespace zavclient
