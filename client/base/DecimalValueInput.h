#pragma once
// A numeric field whose typed text is always read as a decimal number.
//
// FLTK's Fl_Value_Input reads the text of a field with a whole step through
// strtol with base 0, so that "010" gives 8 and "08" gives 0. This field
// takes the text as decimal instead (ReadDecimal), when an edit ends as its
// when() says and whenever a button reads the field before the edit ended.

#include <FL/Fl_Value_Input.H>

#include "base/FieldNumbers.h"

namespace zavclient {

class DecimalValueInput : public Fl_Value_Input {
public:
    DecimalValueInput(int x, int y, int w, int h, const char* label = nullptr);

private:
    // Takes the text as the field's value when it differs, then runs the
    // field's callback as FLTK's field does.
    static void OnText(Fl_Widget*, void* data);
};

// The number a field's text shows now, read as decimal: whole numbers only
// when the field's step is whole (as FLTK decides). A button that uses a
// field reads it through this, so that a number typed without Enter or Tab
// counts as what the field shows.
DecimalText TypedNumber(const Fl_Value_Input& field);

}  // namespace zavclient
