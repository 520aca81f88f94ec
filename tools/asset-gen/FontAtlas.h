#pragma once
// The texture font block: the printable ASCII glyphs of a TrueType font
// rendered into a 256 x 256 luminance-alpha texture, with one glyph record
// per character code 32 to 126.

#include <string>
#include <vector>

namespace assetgen {

// Renders the font file into the block (little-endian 32-bit size, 95 records
// of u, v, width, height as 32-bit floats, then the texel pairs). Throws
// std::runtime_error when the font cannot be read or the glyphs do not fit.
std::vector<unsigned char> BuildFontBlock(const std::string& fontFile);

}  // namespace assetgen
