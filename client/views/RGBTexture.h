#pragma once
// The RGBA texture that carries one picture of an overlay widget, and its
// variant made from XPM data. Creation uploads into the current GL context
// (main thread); a texture without pixels is never uploaded. The texture is
// deleted only while the context that made it is current: its owner frees it
// there (a texture of a context that is gone went with that context).

#include <GL/gl.h>

#include <vector>

namespace zavclient {

// Pixels padded to power-of-two edges for hardware without
// non-power-of-two textures.
struct PaddedPixels {
    std::vector<unsigned char> pixels;
    int width = 0, height = 0;
    float s = 1.0f, t = 1.0f;  // share of the padded edges the picture covers
};

// 2 to the power ceil(ln(size) / 0.6931472), in single precision.
int PowerOfTwoAtLeast(int size);
// Copies the rows of a width x height RGBA picture into a zero-filled buffer
// with power-of-two edges (each row at the start of a padded row). Edges
// that are powers of two already are kept.
PaddedPixels PadToPowerOfTwo(const unsigned char* rgba, int width, int height);
// Decodes XPM data (header, colours, rows) into RGBA pixels; empty when the
// header is malformed, a size is below 1, the characters per pixel are not 1
// or 2, or a colour or row string is missing or short. lines is the number of
// strings in data (XPM arrays carry no terminator).
std::vector<unsigned char> DecodeXpm(const char* const* data, int lines, int* width, int* height);

class RGBTexture {
public:
    // Copies width x height x 4 bytes and uploads them. Null pixels or a size
    // below 1 make a texture without pixels.
    RGBTexture(const unsigned char* rgba, int width, int height);
    virtual ~RGBTexture();
    RGBTexture(const RGBTexture&) = delete;
    RGBTexture& operator=(const RGBTexture&) = delete;

    // Texturing and alpha blending on, lighting off, replace mode, bound.
    void Bind() const;
    // Texturing and blending off, modulate mode.
    static void Unbind();

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    GLuint Name() const { return m_name; }
    float S() const { return m_s; }
    float T() const { return m_t; }
    bool HasPicture() const { return m_name != 0; }

protected:
    RGBTexture() = default;
    // Stores the pixels and uploads them (padded when the GL lacks
    // non-power-of-two textures); the pixel buffer is freed afterwards.
    void Upload(std::vector<unsigned char> rgba, int width, int height);

private:
    int m_width = 0, m_height = 0;
    GLuint m_name = 0;
    const void* m_context = nullptr;  // the GL context the texture was made in
    float m_s = 1.0f, m_t = 1.0f;
};

class XPMTexture : public RGBTexture {
public:
    XPMTexture(const char* const* data, int lines);
};

}  // namespace zavclient
