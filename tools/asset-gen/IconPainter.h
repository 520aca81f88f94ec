#pragma once
// A small RGBA canvas that paints anti-aliased shapes (by supersampling) for
// the overlay icons, and writes itself as an 8-bit RGBA PNG.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace assetgen {

struct Rgba {
    std::uint8_t r, g, b, a;
};

class IconPainter {
public:
    IconPainter(int width, int height);

    // Paints the colour over every point where inside(x, y) holds, with x and
    // y in pixels from the top-left corner of the image (pixel centres at
    // +0.5); the coverage of each pixel comes from 4 x 4 samples.
    void Fill(const std::function<bool(double, double)>& inside, Rgba colour);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Encodes the image as an 8-bit RGBA PNG, not interlaced.
    std::vector<unsigned char> EncodePng() const;

private:
    int m_width;
    int m_height;
    std::vector<Rgba> m_pixels;  // row by row from the top
};

}  // namespace assetgen
