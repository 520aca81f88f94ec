/*
 * Checks how a font block is parsed and how text is laid out from it, without drawing anything. A
 * block is a 32-bit texture size, one record of four floats (u, v, width, height) per glyph from
 * the space on, then size x size texels of two bytes. The embedded font is checked against known
 * figures, while the other tests parse a small made-up block first and then compare quads worked
 * out by hand.
 */
#include "views/TextureFont.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/EmbeddedAssets.h"
#include "views/GLDraw.h"

namespace {

using namespace zavclient;

// A small font block: size 4, every glyph 0.25 wide and 0.5 high, the space
// 0.75 wide and 1.0 high (line height 4 texels).
std::vector<unsigned char> SmallBlock(std::uint32_t size = 4) {
    std::vector<unsigned char> block(4);
    std::memcpy(block.data(), &size, 4);
    for (int i = 0; i < TextureFont::kGlyphCount; ++i) {
        // u differs from glyph to glyph, so a quad's u0 tells which record it came from. For late
        // glyphs u + width passes 1 (0.94 + 0.25 for the last), which Parse accepts.
        const float record[4] = {0.01f * i, 0.5f, i == 0 ? 0.75f : 0.25f, i == 0 ? 1.0f : 0.5f};
        const auto* bytes = reinterpret_cast<const unsigned char*>(record);
        block.insert(block.end(), bytes, bytes + sizeof record);
    }
    block.resize(block.size() + static_cast<std::size_t>(size) * size * 2, 0);
    return block;
}

TEST(TextureFontTest, EmbeddedFontHasTheBlockLayout) {
    const EmbeddedImage block = EmbeddedFontData();
    // 4 bytes of size + 95 records x 16 + 256 x 256 x 2 texel bytes = 132596.
    EXPECT_EQ(block.size, 132596u);
    TextureFont font;
    ASSERT_TRUE(font.Parse(block.data, block.size));
    EXPECT_EQ(font.Size(), 256);
    EXPECT_EQ(font.LineHeight(), 36);
    for (int code = 33; code <= 126; ++code) {
        const FontGlyph* g = font.Glyph(static_cast<unsigned char>(code));
        // Stops the test here, since the lines below dereference g.
        ASSERT_NE(g, nullptr);
        EXPECT_NEAR(g->height * 256, 32.4f, 1e-3f) << code;
        EXPECT_GT(g->width * 256, 1.0f) << code;
        EXPECT_LT(g->width * 256, 30.0f) << code;
        // Inside the texture.
        EXPECT_LE(g->u + g->width, 1.0f) << code;
        EXPECT_LE(g->v + g->height, 1.0f) << code;
    }
}

TEST(TextureFontTest, RefusesMalformedBlocks) {
    const std::vector<unsigned char> good = SmallBlock();
    // Its length is right for size 0 (no texels at all), so only the size itself can get it
    // refused.
    std::vector<unsigned char> zeroSize = SmallBlock(0);
    std::vector<unsigned char> hugeSize = good;
    const std::uint32_t huge = 0x40000000u;  // size x size x 2 would overflow 32 bits
    std::memcpy(hugeSize.data(), &huge, 4);
    // One byte short here and one byte over below: the length must match exactly.
    std::vector<unsigned char> truncated(good.begin(), good.end() - 1);
    std::vector<unsigned char> longer = good;
    longer.push_back(0);
    const struct {
        const std::vector<unsigned char>* block;
        const char* what;
    } cases[] = {{&zeroSize, "size 0"},
                 {&hugeSize, "huge size"},
                 {&truncated, "texels short"},
                 {&longer, "bytes left over"}};
    for (const auto& c : cases) {
        TextureFont font;
        // A good block goes in first, so that the size of 4 afterwards shows the refused block
        // changed nothing.
        ASSERT_TRUE(font.Parse(good.data(), good.size()));
        EXPECT_FALSE(font.Parse(c.block->data(), c.block->size())) << c.what;
        EXPECT_EQ(font.Size(), 4) << c.what << ": the font is left as it was";
    }
    TextureFont font;
    // 100 bytes end after the size and six records, well before the texels.
    EXPECT_FALSE(font.Parse(good.data(), 100));
    EXPECT_FALSE(font.Parse(nullptr, 0));
}

TEST(TextureFontTest, LayoutSkipsUnprintableCharacters) {
    const std::vector<unsigned char> block = SmallBlock();
    TextureFont font;
    ASSERT_TRUE(font.Parse(block.data(), block.size()));
    // "A\x01B" with an accent (UTF-8, two bytes above 126) and a tab: only A and B draw.
    const std::string text = "A\x01\xc3\xa9\tB\x7f";
    const std::vector<TextQuad> quads = LayoutText(font, text, 0, 1.0f);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(font.TextWidth(text), 2);  // 2 x 0.25 x 4
    // B follows A directly: nothing advanced the pen in between.
    EXPECT_FLOAT_EQ(quads[0].x0, 0.0f);
    EXPECT_FLOAT_EQ(quads[0].x1, 1.0f);
    EXPECT_FLOAT_EQ(quads[1].x0, 1.0f);
    // y grows upwards and the text hangs below its origin: 0.5 x 4 texels down gives -2.
    EXPECT_FLOAT_EQ(quads[1].y1, -2.0f);
    // Texture coordinates of B's record (index 'B' - 32).
    EXPECT_FLOAT_EQ(quads[1].u0, 0.01f * ('B' - 32));
    EXPECT_FLOAT_EQ(quads[1].u1, 0.01f * ('B' - 32) + 0.25f);
    EXPECT_FLOAT_EQ(quads[1].v0, 0.5f);
    EXPECT_FLOAT_EQ(quads[1].v1, 1.0f);
    EXPECT_TRUE(LayoutText(font, "", kTextCentreH | kTextCentreV, 1.0f).empty());
}

TEST(TextureFontTest, AlignmentOffsets) {
    const std::vector<unsigned char> block = SmallBlock();
    TextureFont font;
    ASSERT_TRUE(font.Parse(block.data(), block.size()));
    // "ABC": width 3 texels, line height 4 texels; scale 2.
    const struct {
        int flags;
        float x0, y0;
        const char* what;
    } cases[] = {
        {0, 0.0f, 0.0f, "below right"},
        {kTextCentreH, -3.0f, 0.0f, "centred across"},
        {kTextCentreV, 0.0f, 4.0f, "centred up and down"},
        {kTextAbove, 0.0f, 8.0f, "above"},
        {kTextAbove | kTextCentreV, 0.0f, 8.0f, "above wins over centred"},
        {kTextCentreH | kTextCentreV, -3.0f, 4.0f, "DrawText's centring"},
    };
    for (const auto& c : cases) {
        const std::vector<TextQuad> quads = LayoutText(font, "ABC", c.flags, 2.0f);
        ASSERT_EQ(quads.size(), 3u);
        EXPECT_FLOAT_EQ(quads[0].x0, c.x0) << c.what;
        EXPECT_FLOAT_EQ(quads[0].y0, c.y0) << c.what;
        EXPECT_FLOAT_EQ(quads[2].x1, c.x0 + 6.0f) << c.what;
    }
}

}  // namespace
