#pragma once
// The overlay button (three states: 0 normal, 1 highlighted, 2 pressed) and
// the roll ring, a button whose hit area is an elliptical ring.

#include "views/WidgetBase.h"

namespace zavclient {

class Widget : public WidgetBase {
public:
    static constexpr int kStates = 3;
    enum ButtonState : int { kNormal = 0, kHighlighted = 1, kPressedState = 2 };

    // The three pictures as PNG images (pointers and byte counts).
    Widget(int x, int y, int width, int height, const unsigned char* const* images,
           const int* sizes);
    // The three pictures as XPM data sets of lines[i] strings.
    Widget(int x, int y, int width, int height, const char* const* const* xpm, const int* lines);

    bool HitTest(int x, int y) override;
    bool IsPressed() const override { return m_state == kPressedState; }
    bool IsHighlighted() const override { return m_state != kNormal && !IsPressed(); }
    // Move: highlighted over the widget, normal elsewhere. Press on it:
    // pressed, and a pressed event. Release anywhere: highlighted or normal,
    // and always a released event, so that a held auto-repeat always stops.
    void HandleMouse(int x, int y, int kind) override;
};

class RollWidget : public Widget {
public:
    RollWidget(int x, int y, int width, int height, const unsigned char* const* images,
               const int* sizes, float ringWidth);
    RollWidget(int x, int y, int width, int height, const char* const* const* xpm, const int* lines,
               float ringWidth);

    // Inside the box and 1 - ring width < d < 1, with d the squared distance
    // from the centre relative to the half width and half height.
    bool HitTest(int x, int y) override;
    float RingWidth() const { return m_ringWidth; }

private:
    float m_ringWidth;
};

}  // namespace zavclient
