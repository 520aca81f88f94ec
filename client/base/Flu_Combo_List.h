#pragma once
// An editable text field with a drop-down list of suggestions: the user types
// any text or opens the list with the arrow button at the right and picks an
// entry, which replaces the text. The list lives in a borderless window of
// its own below the field while it is open; a click outside it, Escape or a
// pick closes it again.
//
// Main thread only, like every widget.

#include <FL/Fl_Group.H>

#include <memory>
#include <string>

class Fl_Button;
class Fl_Input;
class Fl_Window;

namespace zavclient {

class ComboListBrowser;
class ComboListPopup;

class Flu_Combo_List : public Fl_Group {
public:
    // Width of the arrow button at the right.
    static constexpr int kButtonWidth = 17;
    // The list's height until pop_height changes it.
    static constexpr int kDefaultPopHeight = 100;
    // The drop-down window is this much taller than the list (its frame).
    static constexpr int kPopupFrame = 2;

    Flu_Combo_List(int x, int y, int w, int h, const char* label = nullptr);
    ~Flu_Combo_List() override;
    Flu_Combo_List(const Flu_Combo_List&) = delete;
    Flu_Combo_List& operator=(const Flu_Combo_List&) = delete;

    // The text in the field (typed or picked); never null.
    const char* value() const;
    void value(const char* text);

    // The drop-down entries, in the order added; index 0 is the first.
    void add(const char* entry);
    void clear();
    int size() const;
    // The entry at `index`, or null outside the list.
    const char* text(int index) const;
    // The height the entries take in the list, in pixels.
    int EntriesHeight() const;

    // The list's height in pixels; the drop-down window adds kPopupFrame.
    void pop_height(int h) { m_popHeight = h; }
    int pop_height() const { return m_popHeight; }

    // Text size of the field and the list.
    void textsize(int size);
    int textsize() const;

    // Opens the list below the field (nothing when it is empty) or closes it.
    void Open();
    void Close();
    bool IsOpen() const;
    // The drop-down window while the list is open, else null.
    Fl_Window* PopupWindow() const;
    // As a click on entry `index`: the text becomes the entry, the list
    // closes and the widget's callback runs. Nothing for an index outside.
    void Pick(int index);

    Fl_Input* input() const { return m_input; }

    void resize(int x, int y, int w, int h) override;

private:
    friend class ComboListPopup;
    // Whether the pointer of the current event lies on the arrow button.
    bool ArrowUnderPointer() const;
    static void OnArrow(Fl_Widget* widget, void* data);
    static void OnListChosen(Fl_Widget* widget, void* data);

    Fl_Input* m_input = nullptr;
    Fl_Button* m_arrow = nullptr;
    // The entries live in the list's browser; it exists for the widget's
    // whole life and is put into the drop-down window only while open.
    std::unique_ptr<ComboListBrowser> m_list;
    // The open drop-down window; FLTK deletes it after it closes.
    ComboListPopup* m_popup = nullptr;
    // A press on the arrow closed the list; the button's release follows.
    bool m_ignoreArrowRelease = false;
    int m_popHeight = kDefaultPopHeight;
};

}  // namespace zavclient
