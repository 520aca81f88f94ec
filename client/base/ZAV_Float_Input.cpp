/*
 * Converts between a float and the text of an FLTK input field; the field's text is the only place
 * the value is kept.
 */
#include "base/ZAV_Float_Input.h"

#include <sstream>

#include <boost/lexical_cast.hpp>

namespace zavclient {

ZAV_Float_Input::ZAV_Float_Input(int x, int y, int w, int h, const char* label)
    : Fl_Float_Input(x, y, w, h, label) {}

void ZAV_Float_Input::SetValue(float value) {
    std::ostringstream text;
    // The stream's default precision rounds: 0.1234567 is shown as 0.123457.
    text << static_cast<double>(value);
    this->value(text.str().c_str());
}

float ZAV_Float_Input::GetValue() const {
    const char* text = value();
    if (text == nullptr || *text == '\0') return 0.0f;
    try {
        return boost::lexical_cast<float>(text);
    } catch (const boost::bad_lexical_cast&) {
        return 0.0f;
    }
}

}  // namespace zavclient
