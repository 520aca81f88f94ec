/*
 * Puts its own text callback in place of the FLTK field's, so that typed text goes through
 * ReadDecimal by way of TypedNumber.
 */
#include "base/DecimalValueInput.h"

#include <cmath>

namespace zavclient {

DecimalValueInput::DecimalValueInput(int x, int y, int w, int h, const char* label)
    : Fl_Value_Input(x, y, w, h, label) {
    input.callback(OnText, this);
}

void DecimalValueInput::OnText(Fl_Widget*, void* data) {
    auto* field = static_cast<DecimalValueInput*>(data);
    const double value = TypedNumber(*field).value;
    // An unchanged value runs the callback only when when() includes FL_WHEN_NOT_CHANGED.
    if (value != field->value() || (field->when() & FL_WHEN_NOT_CHANGED) != 0) {
        field->set_value(value);
        field->set_changed();
        if (field->when() != 0) field->do_callback();
    }
}

DecimalText TypedNumber(const Fl_Value_Input& field) {
    // FLTK's own rule: a step that is not zero and has no fraction.
    const double step = field.step();
    // Steps of 1 or 5 accept whole numbers only; 0.5 and 0 allow fractions.
    const bool wholeOnly = step != 0.0 && step == std::floor(step);
    return ReadDecimal(field.input.value(), wholeOnly);
}

}  // namespace zavclient
