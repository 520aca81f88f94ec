#pragma once
// The overlay widgets that the 3D views draw into their GL window on top of
// the scene: a textured square in window pixels (y upwards) whose picture is
// the texture of its current state. The view forwards pointer events to
// HandleMouse; the widget tells its listeners when it is pressed and
// released. Main thread only, inside the owning view's GL context.

#include <memory>
#include <vector>

#include "foundation/MessageSource.h"
#include "views/IWidgetListener.h"
#include "views/RGBTexture.h"

namespace zavclient {

class WidgetBase : public KOA::MessageSource<IWidgetListener, WidgetEventData, KOA::NullMutex> {
public:
    enum MouseKind : int { kMove = 0, kPress = 1, kRelease = 2 };

    WidgetBase(int x, int y, int width, int height);
    ~WidgetBase() override;

    // x, y relative to the widget's lower-left corner.
    virtual bool HitTest(int x, int y) = 0;
    virtual bool IsPressed() const = 0;
    virtual bool IsHighlighted() const = 0;
    // x, y in window pixels with y upwards; kind is a MouseKind.
    virtual void HandleMouse(int x, int y, int kind) = 0;

    // Decodes the PNG images into one texture each; an image that decodes to
    // no RGBA pixels leaves its slot empty.
    void LoadPngTextures(int count, const unsigned char* const* images, const int* sizes);
    // One XPMTexture per data set (lines[i] strings each).
    void LoadXpmTextures(int count, const char* const* const* data, const int* lines);

    void SetPosition(int x, int y);
    void SetAngle(float degrees);
    // Draws the current state's picture over a window of W x H pixels; a
    // state without a picture draws nothing.
    void Draw(int windowWidth, int windowHeight) const;

    int X() const { return m_x; }
    int Y() const { return m_y; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    float Angle() const { return m_angle; }
    int State() const { return m_state; }
    int TextureCount() const { return static_cast<int>(m_textures.size()); }
    const RGBTexture* TextureAt(int index) const;

protected:
    void Notify(IWidgetListener* listener, const WidgetEventData& data) override;
    void Send(int kind, int value);

    int m_x, m_y, m_width, m_height;
    float m_angle = 0.0f;
    int m_state = -1;
    std::vector<std::unique_ptr<RGBTexture>> m_textures;
};

}  // namespace zavclient
