/*
 * Turns pointer events into one of three picture states and into pressed and released events for
 * the listeners. HandleMouse converts the window position to widget coordinates and asks the
 * virtual HitTest, so the ring shares all the state handling and replaces only the hit shape. The
 * state is also the index of the texture that Draw picks.
 */
#include "views/Widget.h"

namespace zavclient {

Widget::Widget(int x, int y, int width, int height, const unsigned char* const* images,
               const int* sizes)
    : WidgetBase(x, y, width, height) {
    LoadPngTextures(kStates, images, sizes);
    // The base starts at state -1, which has no texture, so nothing would be drawn without this.
    m_state = kNormal;
}

Widget::Widget(int x, int y, int width, int height, const char* const* const* xpm, const int* lines)
    : WidgetBase(x, y, width, height) {
    LoadXpmTextures(kStates, xpm, lines);
    m_state = kNormal;
}

bool Widget::HitTest(int x, int y) {
    return x >= 0 && x <= m_width && y >= 0 && y <= m_height;
}

void Widget::HandleMouse(int x, int y, int kind) {
    const bool hit = HitTest(x - m_x, y - m_y);
    switch (kind) {
        case kMove:
            m_state = hit ? kHighlighted : kNormal;
            break;
        case kPress:
            if (hit) {
                m_state = kPressedState;
                Send(WidgetEventData::kPressed, 0);
            }
            break;
        case kRelease:
            m_state = hit ? kHighlighted : kNormal;
            Send(WidgetEventData::kReleased, 0);
            break;
        default:
            break;
    }
}

RollWidget::RollWidget(int x, int y, int width, int height, const unsigned char* const* images,
                       const int* sizes, float ringWidth)
    : Widget(x, y, width, height, images, sizes), m_ringWidth(ringWidth) {}

RollWidget::RollWidget(int x, int y, int width, int height, const char* const* const* xpm,
                       const int* lines, float ringWidth)
    : Widget(x, y, width, height, xpm, lines), m_ringWidth(ringWidth) {}

bool RollWidget::HitTest(int x, int y) {
    // The size check keeps the divisions below from dividing by zero.
    if (!Widget::HitTest(x, y) || m_width <= 0 || m_height <= 0) return false;
    const float hw = m_width / 2.0f, hh = m_height / 2.0f;
    const float dx = (x - hw) / hw, dy = (y - hh) / hh;
    const float d = dx * dx + dy * dy;
    // With ring width 0.36 in a 100 x 100 box, (95, 50) gives d = 0.81 and hits; (80, 50) gives
    // 0.36 and misses.
    return 1.0f - m_ringWidth < d && d < 1.0f;
}

}  // namespace zavclient
