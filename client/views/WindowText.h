#pragma once
// Text over a GL view in window pixels, whatever the scene's projection.

#include <string>
#include <vector>

#include "views/ColourTable.h"

namespace zavclient {

// One line of overlay text: its raster position in window pixels (origin at
// the bottom left) and its colour (alpha unused).
struct WindowTextLine {
    std::string text;
    float x = 0.0f;
    float y = 0.0f;
    ColourRGBA colour;
};

// Draws the lines in 12-point Helvetica (bitmap font) under a pixel
// projection of a width x height window, with lighting, depth test and face
// culling off. The caller's matrices, enables and current colour are as
// before afterwards. Call with the view's GL context current.
void DrawWindowText(int width, int height, const std::vector<WindowTextLine>& lines);
void DrawWindowText(int width, int height, const WindowTextLine& line);

}  // namespace zavclient
