#pragma once
// The pictures and the font compiled into the client: the overlay widgets'
// PNG icons and the texture font's block. Both are made at build time by the
// asset generator (tools/asset-gen), whose output defines these functions.

#include <cstddef>

namespace zavclient {

// One PNG image in the program's data.
struct EmbeddedImage {
    const unsigned char* data;
    std::size_t size;
};

// The icon sets of the workspace view's overlay widgets, and the tracker
// view's display-style toggle: StyleAxes is shown while targets are drawn as
// axes, StyleCube while they are drawn as cubes.
enum class IconSet { RollRing, ZoomIn, ZoomOut, RotationPad, PanPad, StyleAxes, StyleCube };

// The images of one widget in state order; count receives their number
// (3 for the ring and the buttons, 9 for the pads).
const EmbeddedImage* IconImages(IconSet set, int* count);

// The texture font block: a little-endian 32-bit size (256), 95 glyph records
// of four 32-bit floats (u, v, width, height) for the codes 32 to 126, then
// size x size luminance-alpha texel pairs, row by row.
EmbeddedImage EmbeddedFontData();

}  // namespace zavclient
