/*
 * Maps mouse positions to one of four zones and keeps the pad's picture state in step. HandleMouse
 * runs HitTest first, which leaves the zone in m_direction, and then derives both the state and
 * the event value from it. A miss does not clear m_direction, so a release outside the zones still
 * reports the last one hit.
 */
#include "views/JoystickWidget.h"

namespace zavclient {

JoystickWidget::JoystickWidget(int x, int y, int width, int height,
                               const unsigned char* const* images, const int* sizes)
    : WidgetBase(x, y, width, height) {
    LoadPngTextures(kStates, images, sizes);
    m_state = 0;
}

JoystickWidget::JoystickWidget(int x, int y, int width, int height, const char* const* const* xpm,
                               const int* lines)
    : WidgetBase(x, y, width, height) {
    LoadXpmTextures(kStates, xpm, lines);
    m_state = 0;
}

bool JoystickWidget::HitTest(int x, int y) {
    const int w = m_width, h = m_height;
    const int w1 = w / 3, w2 = 2 * w / 3, h1 = h / 3, h2 = 2 * h / 3;
    struct Zone {
        int direction, x0, x1, y0, y1;
    };
    // With a 90 x 90 pad the cuts fall at 30 and 60: (45, 75) is up, (45, 45) hits nothing, and
    // the corner (30, 60) is left, tested before up.
    const Zone zones[] = {
        {kLeft, 0, w1, h1, h2},
        {kRight, w2, w, h1, h2},
        {kUp, w1, w2, h2, h},
        {kDown, w1, w2, 0, h1},
    };
    for (const Zone& z : zones) {
        if (x >= z.x0 && x <= z.x1 && y >= z.y0 && y <= z.y1) {
            m_direction = z.direction;
            return true;
        }
    }
    return false;
}

void JoystickWidget::HandleMouse(int x, int y, int kind) {
    const bool hit = HitTest(x - m_x, y - m_y);
    switch (kind) {
        case kMove:
            m_state = hit ? m_direction + 1 : 0;
            break;
        case kPress:
            if (hit) {
                m_state = m_direction + 5;
                Send(WidgetEventData::kPressed, m_direction);
            }
            break;
        case kRelease:
            m_state = hit ? m_direction + 1 : 0;
            Send(WidgetEventData::kReleased, m_direction);
            break;
        default:
            break;
    }
}

}  // namespace zavclient
