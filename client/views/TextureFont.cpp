/*
 * Turns a binary font block into a luminance-alpha texture plus a glyph table, and keeps one such
 * font per GL context. GetTextureFont looks up the current context and, when it has no usable
 * font, has Load parse the embedded block and upload it. Text measuring then needs only the table,
 * while drawing also needs the texture bound. Creation, binding and release all act on the current
 * context, so the owning one must be current.
 */
#include "views/TextureFont.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "views/EmbeddedAssets.h"
#include "views/GLContext.h"

namespace zavclient {

namespace {

// Assembling the value by shifts makes it independent of host byte order and of the pointer's
// alignment: bytes 00 01 00 00 give 256.
std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float ReadFloat(const unsigned char* p) {
    const std::uint32_t bits = ReadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kRecordBytes = 16;
// Largest accepted texture edge: keeps size x size x 2 far from overflow.
constexpr std::uint32_t kMaxSize = 8192;

// One font per GL context, keyed by the context it was made in: a texture
// name means nothing in another context. Main thread only.
std::map<const void*, std::unique_ptr<TextureFont>> s_fonts;

}  // namespace

TextureFont::~TextureFont() {
    Release();
}

bool TextureFont::Parse(const unsigned char* data, std::size_t length) {
    // 4 + 95 * 16 = 1524 bytes precede the texels.
    const std::size_t tableEnd = kHeaderBytes + kGlyphCount * kRecordBytes;
    if (data == nullptr || length < tableEnd) return false;
    const std::uint32_t size = ReadU32(data);
    if (size == 0 || size > kMaxSize) return false;
    const std::size_t texelBytes = static_cast<std::size_t>(size) * size * 2;
    // An exact match also rejects trailing bytes. Members are written only after this last check,
    // so a refused block changes nothing.
    if (length != tableEnd + texelBytes) return false;
    for (int i = 0; i < kGlyphCount; ++i) {
        const unsigned char* r = data + kHeaderBytes + static_cast<std::size_t>(i) * kRecordBytes;
        m_glyphs[static_cast<std::size_t>(i)] =
            FontGlyph{ReadFloat(r), ReadFloat(r + 4), ReadFloat(r + 8), ReadFloat(r + 12)};
    }
    m_size = static_cast<int>(size);
    m_texels.assign(data + tableEnd, data + length);
    return true;
}

bool TextureFont::Load(const unsigned char* data, std::size_t length) {
    if (!Parse(data, length)) return false;
    if (m_texture != 0) glDeleteTextures(1, &m_texture);
    m_texture = 0;
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Only level 0 is uploaded; the default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Rows are tightly packed. With the default alignment of 4, a size of 5 (10 bytes per row)
    // would be read as 12.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, m_size, m_size, 0, GL_LUMINANCE_ALPHA,
                 GL_UNSIGNED_BYTE, m_texels.data());
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<unsigned char>().swap(m_texels);
    return true;
}

void TextureFont::Bind() const {
    glBindTexture(GL_TEXTURE_2D, m_texture);
}

void TextureFont::Release() {
    if (m_texture != 0) glDeleteTextures(1, &m_texture);
    m_texture = 0;
    m_size = 0;
    m_glyphs = {};
    std::vector<unsigned char>().swap(m_texels);
}

const FontGlyph* TextureFont::Glyph(unsigned char code) const {
    // The upper bound is exclusive: 32 + 95 = 127 is refused.
    if (code < kFirstCode || code >= kFirstCode + kGlyphCount) return nullptr;
    return &m_glyphs[static_cast<std::size_t>(code - kFirstCode)];
}

int TextureFont::TextWidth(const std::string& text) const {
    float width = 0;
    for (char c : text) {
        if (const FontGlyph* g = Glyph(static_cast<unsigned char>(c))) width += g->width * m_size;
    }
    // Truncating once, after summing, keeps the fractions: two glyphs of 12.8 texels give 25, not
    // 24.
    return static_cast<int>(width);
}

int TextureFont::LineHeight() const {
    return static_cast<int>(m_glyphs[0].height * m_size);
}

TextureFont& GetTextureFont() {
    std::unique_ptr<TextureFont>& font = s_fonts[CurrentGLContext()];
    // A font whose texture the current context does not know (a context
    // that went without a release, its handle reused by this one) is built
    // again, so text never draws as solid quads.
    if (font && glIsTexture(font->Texture()) == GL_FALSE) font.reset();
    if (!font) {
        font = std::make_unique<TextureFont>();
        const EmbeddedImage block = EmbeddedFontData();
        font->Load(block.data, block.size);
    }
    return *font;
}

void ReleaseTextureFont() {
    // Erasing the entry runs the destructor, which deletes the texture, so this must happen while
    // the context still exists.
    s_fonts.erase(CurrentGLContext());
}

bool TextureFontExists() {
    return s_fonts.count(CurrentGLContext()) != 0;
}

}  // namespace zavclient
