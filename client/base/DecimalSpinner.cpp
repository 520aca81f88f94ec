#include "base/DecimalSpinner.h"

#include <FL/Fl.H>
#include <FL/Fl_Input.H>

#include <cmath>
#include <string>

#include "base/FieldNumbers.h"

namespace zavclient {

DecimalSpinner::DecimalSpinner(int x, int y, int w, int h, const char* label)
    : Fl_Spinner(x, y, w, h, label) {
    // The text field is the spinner's first child; its buttons keep FLTK's
    // callback.
    child(0)->callback(OnText, this);
}

void DecimalSpinner::TakeWhileTyping() {
    m_whileTyping = true;
    child(0)->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY | FL_WHEN_RELEASE);
}

namespace {

// Whether the input's callback comes from a keystroke that changed the text
// (not Enter, not the field being left).
bool WhileTyping() {
    const int event = Fl::event();
    if (event == FL_PASTE) return true;
    if (event != FL_KEYBOARD && event != FL_KEYDOWN) return false;
    const int key = Fl::event_key();
    return key != FL_Enter && key != FL_KP_Enter;
}

}  // namespace

void DecimalSpinner::OnText(Fl_Widget* input, void* data) {
    auto* spinner = static_cast<DecimalSpinner*>(data);
    const DecimalText typed = ReadDecimal(static_cast<Fl_Input*>(input)->value(), true);
    const bool typing = spinner->m_whileTyping && WhileTyping();
    // A number being typed is left as it stands until it is one.
    if (!typed.complete && typing) return;
    if (!typed.complete) {
        // Shows the value that stays.
        spinner->value(spinner->value());
        return;
    }
    // Beyond the range: the nearer bound, as FLTK's spinner does.
    const double bounded =
        std::fmin(std::fmax(typed.value, spinner->minimum()), spinner->maximum());
    auto* field = static_cast<Fl_Input*>(input);
    const std::string text = field->value();
    const int position = field->position();
    spinner->value(bounded);
    // While typing, the text stays as typed (leading zeros, the cursor) when
    // it is the value: only Enter or leaving the field writes it anew.
    if (typing && bounded == typed.value) {
        field->value(text.c_str());
        field->position(position);
    }
    spinner->set_changed();
    spinner->do_callback();
}

}  // namespace zavclient
