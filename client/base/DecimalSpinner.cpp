#include "base/DecimalSpinner.h"

#include <FL/Fl_Input.H>

#include <cmath>

#include "base/FieldNumbers.h"

namespace zavclient {

DecimalSpinner::DecimalSpinner(int x, int y, int w, int h, const char* label)
    : Fl_Spinner(x, y, w, h, label) {
    // The text field is the spinner's first child; its buttons keep FLTK's
    // callback.
    child(0)->callback(OnText, this);
}

void DecimalSpinner::OnText(Fl_Widget* input, void* data) {
    auto* spinner = static_cast<DecimalSpinner*>(data);
    const DecimalText typed = ReadDecimal(static_cast<Fl_Input*>(input)->value(), true);
    if (!typed.complete) {
        // Shows the value that stays.
        spinner->value(spinner->value());
        return;
    }
    // Beyond the range: the nearer bound, as FLTK's spinner does.
    const double bounded =
        std::fmin(std::fmax(typed.value, spinner->minimum()), spinner->maximum());
    spinner->value(bounded);
    spinner->set_changed();
    spinner->do_callback();
}

}  // namespace zavclient
