/*
 * Packs glyphs rendered by FreeType into rows of one square alpha image, then serialises the size,
 * the glyph records and the texels into a byte block. Packing order and record order differ: the
 * space is placed last but its record comes first. Any failure throws, and the font handles are
 * released on the way out.
 */
#include "FontAtlas.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace assetgen {

namespace {

// Side of the square texture in texels; glyph records are divided by it, so they hold fractions of
// the texture.
constexpr int kSize = 256;
constexpr int kFirst = 32;
constexpr int kCount = 95;
// Height of every printable glyph's cell, and of the space's record, which
// sets the line height of text (36 texels).
constexpr float kGlyphHeight = 32.4f;
constexpr float kSpaceHeight = 36.02f;
// Ink fills at most 32 rows of a cell, so a pitch of 34 leaves two empty rows between lines of
// glyphs.
constexpr int kRowPitch = 34;
constexpr int kPixelSize = 24;

struct Glyph {
    float u, v, width, height;
};

// Shifting out the low byte first fixes the byte order whatever the host: 1.0f becomes 00 00 80
// 3F.
void AppendFloat(std::vector<unsigned char>& out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}

// Owns both FreeType handles. Copying is disabled because two owners would release them twice.
class Face {
public:
    explicit Face(const std::string& file) {
        if (FT_Init_FreeType(&m_library) != 0) throw std::runtime_error("cannot start FreeType");
        if (FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0) {
            // The destructor does not run when the constructor throws, so the library is released
            // here.
            FT_Done_FreeType(m_library);
            throw std::runtime_error("cannot read the font file " + file);
        }
    }
    ~Face() {
        FT_Done_Face(m_face);
        FT_Done_FreeType(m_library);
    }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    FT_Face Get() const { return m_face; }

private:
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
};

}  // namespace

std::vector<unsigned char> BuildFontBlock(const std::string& fontFile) {
    Face face(fontFile);
    FT_Face f = face.Get();
    if (FT_Set_Pixel_Sizes(f, 0, kPixelSize) != 0) throw std::runtime_error("bad font size");
    // FreeType gives the ascender in 1/64 pixel, hence the division.
    const int baseline = static_cast<int>(std::ceil(f->size->metrics.ascender / 64.0));

    std::vector<unsigned char> alpha(kSize * kSize, 0);
    Glyph glyphs[kCount] = {};
    int penX = 0, rowTop = 0;
    // The space goes last, at the end of the last row, where the rows below
    // its taller record hold no ink.
    for (int n = 1; n <= kCount; ++n) {
        // n = 1 gives code 33, n = 94 gives 126, and n = 95 gives the space.
        const int code = n == kCount ? kFirst : kFirst + n;
        if (FT_Load_Char(f, static_cast<FT_ULong>(code), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0)
            throw std::runtime_error("glyph missing: " + std::to_string(code));
        const FT_GlyphSlot slot = f->glyph;
        // The linear advance is 16.16 fixed point. The record keeps its fraction, while the cell
        // is rounded up to whole texels.
        const float advance = static_cast<float>(slot->linearHoriAdvance / 65536.0);
        const int cellWidth = static_cast<int>(std::ceil(advance));
        if (penX + cellWidth > kSize) {
            penX = 0;
            rowTop += kRowPitch;
        }
        const float height = code == kFirst ? kSpaceHeight : kGlyphHeight;
        if (rowTop + static_cast<int>(std::ceil(height)) > kSize)
            throw std::runtime_error("the glyphs do not fit the texture");
        const FT_Bitmap& bm = slot->bitmap;
        for (unsigned row = 0; row < bm.rows; ++row) {
            // bitmap_top counts upwards from the baseline and y grows downwards. With a baseline
            // of 24 and a bitmap_top of 17, the first row lands 7 below rowTop.
            const int y = rowTop + baseline - slot->bitmap_top + static_cast<int>(row);
            if (y < rowTop || y >= rowTop + static_cast<int>(kGlyphHeight)) continue;
            for (unsigned col = 0; col < bm.width; ++col) {
                const int x = penX + slot->bitmap_left + static_cast<int>(col);
                // Ink outside the cell is dropped, so it cannot show up in a neighbour's cell.
                if (x < penX || x >= penX + cellWidth) continue;
                alpha[static_cast<std::size_t>(y * kSize + x)] =
                    bm.buffer[static_cast<int>(row) * bm.pitch + static_cast<int>(col)];
            }
        }
        glyphs[code - kFirst] = {static_cast<float>(penX) / kSize,
                                 static_cast<float>(rowTop) / kSize, advance / kSize,
                                 height / kSize};
        penX += cellWidth + 1;  // one empty column keeps neighbours from bleeding
    }

    std::vector<unsigned char> block;
    block.reserve(4 + kCount * 16 + kSize * kSize * 2);
    for (int i = 0; i < 4; ++i) block.push_back(static_cast<unsigned char>(kSize >> (8 * i)));
    for (const Glyph& g : glyphs) {
        AppendFloat(block, g.u);
        AppendFloat(block, g.v);
        AppendFloat(block, g.width);
        AppendFloat(block, g.height);
    }
    // White texels whose alpha carries the glyph: the text takes the colour
    // set when it is drawn.
    for (unsigned char a : alpha) {
        block.push_back(255);
        block.push_back(a);
    }
    return block;
}

}  // namespace assetgen
