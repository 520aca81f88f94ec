/*
 * Computes a round emblem from geometry, so no picture file is needed. Each public function
 * renders once, on its first call, and returns that same image afterwards, so callers must not
 * delete it. DrawEmblem averages EmblemColour samples for each pixel. The images carry no alpha:
 * the corners blend in only on a window of the given background colour.
 */
#include "shell/ClientLogos.h"

#include <FL/Fl_RGB_Image.H>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

// Geometry of the emblem in a unit square (0 to 1).
constexpr double kMarkers[3][2] = {{0.33, 0.67}, {0.67, 0.67}, {0.5, 0.34}};
constexpr double kMarkerRadius = 0.1;
constexpr double kRingRadius = 0.36;
constexpr double kRingHalfWidth = 0.028;
constexpr double kLinkHalfWidth = 0.02;

// Projects the point onto the line through a and b; clamping t to 0..1 makes points beyond an end
// measure to that end. a and b must differ, or the division is by zero.
double SegmentDistance(double px, double py, const double* a, const double* b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    double t = ((px - a[0]) * dx + (py - a[1]) * dy) / (dx * dx + dy * dy);
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(px - a[0] - t * dx, py - a[1] - t * dy);
}

// The colour of one point of the emblem over `background`.
Rgb EmblemColour(double x, double y, Rgb background) {
    const double fromCentre = std::hypot(x - 0.5, y - 0.5);
    if (fromCentre > 0.48) return background;
    // A disc shaded from a lighter top to a darker bottom.
    Rgb colour{30 + (1 - y) * 40, 80 + (1 - y) * 50, 130 + (1 - y) * 60};
    if (std::fabs(fromCentre - kRingRadius) < kRingHalfWidth) colour = {240, 150, 30};
    for (int i = 0; i < 3; ++i) {
        if (SegmentDistance(x, y, kMarkers[i], kMarkers[(i + 1) % 3]) < kLinkHalfWidth)
            colour = {120, 200, 255};
    }
    // Markers are painted last: the lower two reach 0.24 + 0.1 = 0.34 from the centre, past the
    // ring's inner edge at 0.332, and cover it there.
    for (const auto& marker : kMarkers) {
        if (std::hypot(x - marker[0], y - marker[1]) >= kMarkerRadius) continue;
        // A sphere lit from the upper left.
        const double light =
            std::max(0.0, 1.0 - std::hypot(x - marker[0] + 0.035, y - marker[1] + 0.035) / 0.13);
        // Runs from 120 to 255; blue is capped because 255 + 10 would not fit a byte.
        const double value = 120 + 135 * light;
        colour = {value, value, std::min(255.0, value + 10)};
    }
    return colour;
}

// Draws the emblem with 3 x 3 samples a pixel.
Fl_RGB_Image* DrawEmblem(int size, Rgb background) {
    constexpr int kSamples = 3;
    auto* pixels = new unsigned char[static_cast<std::size_t>(size * size * 3)];
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    // Samples sit at 1/6, 1/2 and 5/6 of the pixel each way, which smooths the
                    // edges.
                    const Rgb c = EmblemColour((col + (sx + 0.5) / kSamples) / size,
                                               (row + (sy + 0.5) / kSamples) / size, background);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            unsigned char* out = pixels + (row * size + col) * 3;
            const double n = kSamples * kSamples;
            out[0] = static_cast<unsigned char>(std::lround(sum.r / n));
            out[1] = static_cast<unsigned char>(std::lround(sum.g / n));
            out[2] = static_cast<unsigned char>(std::lround(sum.b / n));
        }
    }
    auto* image = new Fl_RGB_Image(pixels, size, size, 3);
    image->alloc_array = 1;  // the image frees the pixels
    return image;
}

}  // namespace

Fl_RGB_Image* AboutLogo() {
    static Fl_RGB_Image* logo = DrawEmblem(192, {240, 240, 240});
    return logo;
}

Fl_RGB_Image* AgreementLogo() {
    static Fl_RGB_Image* logo = DrawEmblem(39, {192, 192, 192});
    return logo;
}
