#pragma once
// The listener interface of the overlay widgets and the record they send.

namespace zavclient {

class WidgetBase;

// kind: 0 pressed, 1 released; value: the zone direction of a
// JoystickWidget (0 left, 1 right, 2 up, 3 down), 0 for the other widgets.
struct WidgetEventData {
    enum Kind : int { kPressed = 0, kReleased = 1 };
    int kind = kPressed;
    int value = 0;
    WidgetBase* source = nullptr;
};

class IWidgetListener {
public:
    virtual void OnWidgetPressed(WidgetBase* /*source*/, int /*value*/) {}
    virtual void OnWidgetReleased(WidgetBase* /*source*/, int /*value*/) {}
    virtual ~IWidgetListener() = default;
};

}  // namespace zavclient
