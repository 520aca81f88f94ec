#pragma once
// A spinner for whole numbers whose typed text is always read as decimal.
//
// FLTK's Fl_Spinner reads a typed text with atof, which also takes
// hexadecimal ("0x10" gives 16), exponents and "nan". This spinner reads it
// as the other integer fields do (ReadDecimal, whole numbers only): a
// number beyond the range gives the nearer bound, and a text that is no
// whole decimal number leaves the value as it was and shows it again.

#include <FL/Fl_Spinner.H>

namespace zavclient {

class DecimalSpinner : public Fl_Spinner {
public:
    DecimalSpinner(int x, int y, int w, int h, const char* label = nullptr);

    // The typed number is taken at every keystroke that leaves a whole
    // decimal number in the field, not only at Enter or when the field is
    // left: a value typed is then the widget's value at once (work a quit
    // asks about, as a typed name is). A text that is no number yet stays as
    // typed until Enter or leaving the field shows the value again.
    void TakeWhileTyping();

private:
    // The input field's callback in place of FLTK's own.
    static void OnText(Fl_Widget* input, void* data);

    bool m_whileTyping = false;
};

}  // namespace zavclient
