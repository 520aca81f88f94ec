#pragma once
// Drawing shared by the 3D views: the ground grid, the coordinate axes with
// their letters, the orientation cube, and text drawn with the texture font
// or a bitmap font. Fixed-function OpenGL into the caller's model-view
// matrix, on the FLTK main thread, inside the current view's GL context.
// Display lists are compiled on first use (and again in a context that does
// not know them); the font comes from GetTextureFont.

#include <string>
#include <vector>

#include "views/TextureFont.h"

namespace zavclient {

// Flags of DrawTextAligned.
enum TextAlign : int {
    kTextAbove = 1,    // the text sits on the anchor (wins over kTextCentreV)
    kTextCentreV = 2,  // centred vertically on the anchor
    kTextCentreH = 8,  // centred horizontally on the anchor
};

// One character's quad of texture-font text, relative to the anchor: the
// corners (x0, y0), (x0, y1), (x1, y1), (x1, y0) with texture coordinates
// (u0, v0), (u0, v1), (u1, v1), (u1, v0); y1 < y0 (the glyph hangs down).
struct TextQuad {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
};

// The quads DrawTextAligned draws for a text, the alignment offset included.
// Characters outside 32 to 126 give no quad and do not advance.
std::vector<TextQuad> LayoutText(const TextureFont& font, const std::string& text, int flags,
                                 float scale);

// The grid in the plane z = 0: dashed lines 1 cm apart, linesX lines on each
// side of the X axis and linesY on each side of the Y axis, then the two axis
// lines solid.
void DrawGrid(int linesX, int linesY);
// The three axis arrows (X red, Y green, Z blue) at 0.1 scale, optionally with
// the letters "X", "Y", "Z" facing the viewer.
void DrawAxes(bool labels);
// The colour-coded unit cube scaled to an edge of size, with "+X" ... "-Z" on
// its faces. Leaves a scale of size on the caller's matrix.
void DrawOrientationCube(float size);
// Texture-font text centred on (x, y, z).
void DrawText(const std::string& text, float x, float y, float z, float scale);
// Texture-font text anchored at (x, y, z) by the TextAlign flags; with none of
// them the text hangs below and to the right of the anchor. Lighting is on
// afterwards.
void DrawTextAligned(const std::string& text, int flags, float x, float y, float z, float scale);
// Text in a bitmap font of FLTK's GLUT emulation (e.g. GLUT_BITMAP_HELVETICA_12)
// at the raster position (x, y, z).
void DrawBitmapText(const std::string& text, void* bitmapFont, float x, float y, float z);

}  // namespace zavclient
