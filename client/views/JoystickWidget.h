#pragma once
// The four-way pad of the 3D views: four zones (left, right, up, down) around
// a centre; nine states: 0 idle, 1 to 4 a zone highlighted, 5 to 8 a zone
// pressed (zone direction + 1, + 5).

#include "views/WidgetBase.h"

namespace zavclient {

class JoystickWidget : public WidgetBase {
public:
    static constexpr int kStates = 9;
    enum Zone : int { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };

    JoystickWidget(int x, int y, int width, int height, const unsigned char* const* images,
                   const int* sizes);
    JoystickWidget(int x, int y, int width, int height, const char* const* const* xpm,
                   const int* lines);

    // True on one of the four zones (thirds by integer division, borders
    // included, the earlier zone winning on a shared border); stores the
    // zone's direction.
    bool HitTest(int x, int y) override;
    bool IsPressed() const override { return m_state >= 5 && m_state <= 8; }
    bool IsHighlighted() const override { return m_state != 0 && !IsPressed(); }
    // As Widget, with the zone: the states carry the direction and the events
    // send it as their value; a release off every zone sends the last
    // direction hit.
    void HandleMouse(int x, int y, int kind) override;

    int Direction() const { return m_direction; }

private:
    int m_direction = kLeft;
};

}  // namespace zavclient
