#pragma once
// The texture font of the 3D views: a square luminance-alpha texture holding
// the printable ASCII characters, and one glyph record per character code 32
// to 126. One instance per GL context is made from the embedded font block on
// first use (GetTextureFont) in that context; ReleaseTextureFont deletes the
// current context's one (a view does so before its context goes), so that
// the next text call there builds it again. Main thread only.

#include <GL/gl.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace zavclient {

struct FontGlyph {
    float u = 0, v = 0;           // texture coordinates of the glyph's top-left corner
    float width = 0, height = 0;  // in texture units (fractions of the size)
};

class TextureFont {
public:
    static constexpr int kFirstCode = 32;
    static constexpr int kGlyphCount = 95;

    TextureFont() = default;
    ~TextureFont();
    TextureFont(const TextureFont&) = delete;
    TextureFont& operator=(const TextureFont&) = delete;

    // Reads a font block: little-endian 32-bit size, 95 glyph records of four
    // 32-bit floats, then size x size luminance-alpha texel pairs. Replaces
    // the glyph table and keeps the texels for the upload. False (and the
    // font unchanged) when the block is too short, its size is not positive
    // or its length does not match the size.
    bool Parse(const unsigned char* data, std::size_t length);
    // Parse, then upload the texture into the current GL context (replacing
    // any texture of this object); the texel copy is freed after the upload.
    bool Load(const unsigned char* data, std::size_t length);
    void Bind() const;
    // Deletes the texture and forgets the glyph table.
    void Release();

    int Size() const { return m_size; }
    GLuint Texture() const { return m_texture; }
    // The record of a printable code (32 to 126), or null for any other.
    const FontGlyph* Glyph(unsigned char code) const;
    // Width of a text in font texels: the sum of width x size over its
    // printable characters, truncated.
    int TextWidth(const std::string& text) const;
    // Line height in font texels: the space record's height x size, truncated.
    int LineHeight() const;

private:
    int m_size = 0;
    std::array<FontGlyph, kGlyphCount> m_glyphs{};
    std::vector<unsigned char> m_texels;  // until the upload
    GLuint m_texture = 0;
};

// The current context's font, made from the embedded block on first use, and
// again when the context does not know its texture.
TextureFont& GetTextureFont();
// Deletes the current context's font (and its texture).
void ReleaseTextureFont();
// Whether the current context has a font (for the views and their tests).
bool TextureFontExists();

}  // namespace zavclient
