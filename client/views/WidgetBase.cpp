/*
 * Keeps one texture slot per state and draws the slot that m_state selects as a rotated quad over
 * the window. The loaders rebuild the slots, a subclass sets the state, and Draw looks the picture
 * up through TextureAt. Send fills an event and hands it to NotifyListeners, while Notify turns an
 * event into the matching listener call.
 */
#include "views/WidgetBase.h"

#include <FL/Fl_PNG_Image.H>
#include <GL/gl.h>

namespace zavclient {

WidgetBase::WidgetBase(int x, int y, int width, int height)
    : m_x(x), m_y(y), m_width(width), m_height(height) {}

WidgetBase::~WidgetBase() = default;

void WidgetBase::LoadPngTextures(int count, const unsigned char* const* images, const int* sizes) {
    m_textures.clear();
    // The slots are made up front so that an image skipped below leaves a gap and the later ones
    // keep their state's index. A negative count must not reach the cast, where it would become a
    // huge size.
    m_textures.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        if (images == nullptr || sizes == nullptr || images[i] == nullptr || sizes[i] <= 0)
            continue;
        Fl_PNG_Image png(nullptr, images[i], sizes[i]);
        // The copy below takes four bytes per pixel, so a picture of any other depth is left out.
        if (png.w() < 1 || png.h() < 1 || png.d() != 4 || png.count() < 1 ||
            png.data()[0] == nullptr) {
            continue;
        }
        // Rows may be padded (ld); copy them tightly.
        const int lineBytes = png.ld() != 0 ? png.ld() : png.w() * 4;
        // For a width of 10 and an ld of 48, source rows start at bytes 0, 48 and 96, the copied
        // ones at 0, 40 and 80.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(png.w()) * png.h() * 4);
        const auto* src = reinterpret_cast<const unsigned char*>(png.data()[0]);
        for (int row = 0; row < png.h(); ++row) {
            std::copy(src + static_cast<std::size_t>(row) * lineBytes,
                      src + static_cast<std::size_t>(row) * lineBytes + png.w() * 4,
                      pixels.begin() + static_cast<std::ptrdiff_t>(row) * png.w() * 4);
        }
        m_textures[static_cast<std::size_t>(i)] =
            std::make_unique<RGBTexture>(pixels.data(), png.w(), png.h());
    }
}

void WidgetBase::LoadXpmTextures(int count, const char* const* const* data, const int* lines) {
    m_textures.clear();
    m_textures.resize(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        if (data == nullptr || lines == nullptr) break;
        m_textures[static_cast<std::size_t>(i)] = std::make_unique<XPMTexture>(data[i], lines[i]);
    }
}

void WidgetBase::SetPosition(int x, int y) {
    m_x = x;
    m_y = y;
}

void WidgetBase::SetAngle(float degrees) {
    m_angle = degrees;
}

const RGBTexture* WidgetBase::TextureAt(int index) const {
    // Also catches the initial state of -1 before the cast to an unsigned index.
    if (index < 0 || index >= TextureCount()) return nullptr;
    return m_textures[static_cast<std::size_t>(index)].get();
}

void WidgetBase::Draw(int windowWidth, int windowHeight) const {
    const RGBTexture* texture = TextureAt(m_state);
    // Leaving before the first push keeps the matrix stacks balanced.
    if (texture == nullptr || !texture->HasPicture()) return;
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, windowWidth, 0, windowHeight, 0, 1);
    glViewport(0, 0, windowWidth, windowHeight);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glDisable(GL_DEPTH_TEST);
    texture->Bind();
    // The quad is built around the origin, so the rotation turns it about its own centre: with m_x
    // 20 and m_width 40 the centre lies at 40 and the corners at -20 and 20 from it.
    glTranslatef(m_x + m_width / 2.0f, m_y + m_height / 2.0f, 0);
    glRotatef(m_angle, 0, 0, 1);
    const float hw = m_width / 2.0f, hh = m_height / 2.0f;
    const float s = texture->S(), t = texture->T();
    // The first texture row (the top of the picture) at the top.
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-hw, hh);
    glTexCoord2f(0, t);
    glVertex2f(-hw, -hh);
    glTexCoord2f(s, t);
    glVertex2f(hw, -hh);
    glTexCoord2f(s, 0);
    glVertex2f(hw, hh);
    glEnd();
    RGBTexture::Unbind();
    glEnable(GL_DEPTH_TEST);

    // The modelview stack is still the current one here, so it is popped before switching to the
    // projection.
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}

void WidgetBase::Notify(IWidgetListener* listener, const WidgetEventData& data) {
    if (data.kind == WidgetEventData::kPressed) {
        listener->OnWidgetPressed(data.source, data.value);
    } else {
        listener->OnWidgetReleased(data.source, data.value);
    }
}

void WidgetBase::Send(int kind, int value) {
    WidgetEventData data;
    data.kind = kind;
    data.value = value;
    data.source = this;
    NotifyListeners(data);
}

}  // namespace zavclient
