#pragma once
// A text field for one floating-point value.

#include <FL/Fl_Float_Input.H>

namespace zavclient {

class ZAV_Float_Input : public Fl_Float_Input {
public:
    ZAV_Float_Input(int x, int y, int w, int h, const char* label = nullptr);

    // Shows the value as a stream prints it (6 significant digits).
    void SetValue(float value);
    // The whole text as a float; 0 when the text is empty or not entirely a
    // number. "nan", "inf" and "infinity" (any case, optional sign) count.
    float GetValue() const;
};

}  // namespace zavclient
