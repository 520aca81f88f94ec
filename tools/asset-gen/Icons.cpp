/*
 * Draws every overlay icon in code and returns them as named PNGs, grouped by icon set. Small
 * factories turn geometry into point tests, and each icon function layers these on its own canvas
 * from back to front, outline first and details last. Coordinates are in pixels with y growing
 * downwards. The position of an image within its group equals the state it shows, and the group
 * and image names end up as identifiers in the generated source, so they must stay valid and
 * unique there.
 */
#include "Icons.h"

#include <cmath>
#include <cstdint>

#include "IconPainter.h"

namespace assetgen {

namespace {

const Rgba kOutline{60, 60, 60, 255};
const Rgba kNeutral{150, 150, 150, 255};
const Rgba kLightBlue{150, 200, 255, 255};
const Rgba kBlue{60, 130, 230, 255};
const Rgba kPadFace{205, 205, 205, 255};
const Rgba kChevronIdle{90, 90, 90, 255};
const Rgba kChevronLit{90, 160, 240, 255};
const Rgba kChevronPressed{150, 225, 255, 255};
const Rgba kWhite{255, 255, 255, 255};

// Indexed by state for the roll ring and zoom buttons, which therefore accept only 0 to 2.
const Rgba kStateColours[3] = {kNeutral, kLightBlue, kBlue};

// Squared distance from (cx, cy), relative to the radius.
double Rel(double x, double y, double cx, double cy, double r) {
    return ((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r);
}

// The shape factories capture by value, because their parameters are gone by the time Fill calls
// the test.
auto Disc(double cx, double cy, double r) {
    return [=](double x, double y) { return Rel(x, y, cx, cy, r) < 1.0; };
}

auto Ring(double cx, double cy, double inner, double outer) {
    return [=](double x, double y) {
        const double d = std::hypot(x - cx, y - cy);
        return d > inner && d < outer;
    };
}

// The right and bottom edges are excluded, so rectangles that share an edge do not overlap.
auto Rect(double x0, double y0, double x1, double y1) {
    return [=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
}

// The sign tells on which side of the line from a to b the point p lies; zero means on the line.
double Cross(double ax, double ay, double bx, double by, double px, double py) {
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// A point is inside when it lies on the same side of all three edges. Accepting both signs lets
// callers list the corners in either direction.
auto Triangle(double ax, double ay, double bx, double by, double cx, double cy) {
    return [=](double x, double y) {
        const double c1 = Cross(ax, ay, bx, by, x, y);
        const double c2 = Cross(bx, by, cx, cy, x, y);
        const double c3 = Cross(cx, cy, ax, ay, x, y);
        return (c1 >= 0 && c2 >= 0 && c3 >= 0) || (c1 <= 0 && c2 <= 0 && c3 <= 0);
    };
}

IconFile RollRing(int state) {
    const int size = 72;
    const double c = size / 2.0;
    IconPainter p(size, size);
    // The band matches the widget's hit ring: 0.55 < d < 1 of the radius squared.
    const double inner = c * std::sqrt(0.55);
    // With c = 36 the outline band runs from about 26.7 to 35.5 and the colour from 27.9 to 34.3,
    // which leaves a 1.2 pixel rim on both sides.
    p.Fill(Ring(c, c, inner, c - 0.5), kOutline);
    p.Fill(Ring(c, c, inner + 1.2, c - 1.7), kStateColours[state]);
    // A tick mark at each quarter.
    const double t0 = inner + 1.0, t1 = c - 1.5;
    // The top tick spans y from 1.5 to about 8.3, crossing the coloured band.
    p.Fill(Rect(c - 1.5, c - t1, c + 1.5, c - t0), kOutline);
    p.Fill(Rect(c - 1.5, c + t0, c + 1.5, c + t1), kOutline);
    p.Fill(Rect(c - t1, c - 1.5, c - t0, c + 1.5), kOutline);
    p.Fill(Rect(c + t0, c - 1.5, c + t1, c + 1.5), kOutline);
    return {"roll_ring_" + std::to_string(state), p.EncodePng()};
}

IconFile ZoomButton(bool plus, int state) {
    const int size = 23;
    const double c = size / 2.0;
    IconPainter p(size, size);
    p.Fill(Disc(c, c, c - 0.3), kOutline);
    p.Fill(Disc(c, c, c - 1.5), kStateColours[state]);
    // Both signs share this horizontal bar, 12 by 3 pixels; the plus adds the vertical one.
    p.Fill(Rect(c - 6, c - 1.5, c + 6, c + 1.5), kWhite);
    if (plus) p.Fill(Rect(c - 1.5, c - 6, c + 1.5, c + 6), kWhite);
    return {std::string(plus ? "zoom_in_" : "zoom_out_") + std::to_string(state), p.EncodePng()};
}

// A pad in one of its nine states: 0 idle, 1 + zone lit, 5 + zone pressed,
// with the zones 0 left, 1 right, 2 up, 3 down.
IconFile Pad(bool rotation, int state) {
    const int size = 55;
    const double c = size / 2.0;
    IconPainter p(size, size);
    p.Fill(Disc(c, c, c - 0.3), kOutline);
    p.Fill(Disc(c, c, c - 1.5), kPadFace);
    // State 3 lights zone 2 (up), and state 7 presses the same zone. The value -1 matches no zone,
    // so at most one chevron differs from idle.
    const int lit = state >= 1 && state <= 4 ? state - 1 : -1;
    const int pressed = state >= 5 ? state - 5 : -1;
    auto colour = [&](int zone) {
        if (zone == pressed) return kChevronPressed;
        if (zone == lit) return kChevronLit;
        return kChevronIdle;
    };
    const double tip = 4.0, base = 15.0, half = 7.0;
    // The left chevron has its tip at x = 4 and its base at x = 15, 14 pixels tall; the other
    // three mirror or turn it about the centre.
    p.Fill(Triangle(tip, c, base, c - half, base, c + half), colour(0));
    p.Fill(Triangle(size - tip, c, size - base, c - half, size - base, c + half), colour(1));
    p.Fill(Triangle(c, tip, c - half, base, c + half, base), colour(2));
    p.Fill(Triangle(c, size - tip, c - half, size - base, c + half, size - base), colour(3));
    if (rotation) {
        // A turning-object symbol: an open ring with an arrowhead.
        auto arc = Ring(c, c, 5.5, 8.5);
        // The excluded part, right of and above the centre, is the upper right quarter; it makes
        // the gap where the arrowhead goes.
        p.Fill([=](double x, double y) { return arc(x, y) && !(x > c && y < c); }, kOutline);
        p.Fill(Triangle(c + 3.5, c - 7.0, c + 10.5, c - 3.5, c + 2.5, c + 0.5), kOutline);
    } else {
        // A four-way move symbol: a cross with arrowheads.
        p.Fill(Rect(c - 8, c - 1, c + 8, c + 1), kOutline);
        p.Fill(Rect(c - 1, c - 8, c + 1, c + 8), kOutline);
        p.Fill(Triangle(c - 11, c, c - 7, c - 3.5, c - 7, c + 3.5), kOutline);
        p.Fill(Triangle(c + 11, c, c + 7, c - 3.5, c + 7, c + 3.5), kOutline);
        p.Fill(Triangle(c, c - 11, c - 3.5, c - 7, c + 3.5, c - 7), kOutline);
        p.Fill(Triangle(c, c + 11, c - 3.5, c + 7, c + 3.5, c + 7), kOutline);
    }
    return {std::string(rotation ? "rotation_pad_" : "pan_pad_") + std::to_string(state),
            p.EncodePng()};
}

// The tracker view's display-style toggle: a round glass button showing
// the style it is in, small coordinate axes (cube = false) or a small blue
// cube. The highlighted and pressed states add a blue glow around the rim.
IconFile StyleButton(bool cube, int state) {
    const int size = 55;
    const double c = size / 2.0;
    IconPainter p(size, size);
    if (state > 0) {
        const std::uint8_t alpha = state == 1 ? 110 : 190;
        // The glow disc has a radius of 27.2 and the opaque button above it 23.5, so only a rim of
        // 3.7 pixels shows.
        p.Fill(Disc(c, c, c - 0.3), Rgba{90, 160, 255, alpha});
    }
    p.Fill(Disc(c, c, c - 4.0), kOutline);
    p.Fill(Disc(c, c, c - 5.5), Rgba{215, 222, 232, 255});
    // The glass: a lighter cap over the upper half.
    p.Fill([=](double x, double y) { return Rel(x, y, c, c - 7.0, c - 11.0) < 1.0 && y < c; },
           Rgba{245, 248, 252, 255});
    if (cube) {
        // A cube seen from above the front right: front, top and side faces.
        const double s = 8.0, d = 4.0;
        // The front face is a square of 12 pixels, s and d being half the cube's overall size and
        // the depth offset.
        p.Fill(Rect(c - s, c - s + d, c + s - d, c + s), kBlue);
        p.Fill(
            [=](double x, double y) {
                // Each row is shifted right by its height above the front face: not at all at the
                // bottom edge and 4 pixels at the top, which slants the face.
                return y >= c - s && y < c - s + d && x >= c - s + (c - s + d - y) &&
                       x < c + s - d + (c - s + d - y);
            },
            Rgba{120, 175, 245, 255});
        p.Fill(
            [=](double x, double y) {
                // The same slant by column: the side starts level with the front face and rises by
                // up to 4 pixels at the far right.
                return x >= c + s - d && x < c + s && y >= c - s + (c + s - x) &&
                       y < c + s - (x - (c + s - d));
            },
            Rgba{30, 80, 170, 255});
    } else {
        // Axes from a common corner: x red to the right, y green upwards,
        // z blue towards the lower left.
        const double ox = c - 3.0, oy = c + 5.0;
        p.Fill(Rect(ox, oy - 1.2, ox + 14.0, oy + 1.2), Rgba{220, 40, 40, 255});
        p.Fill(Triangle(ox + 17.0, oy, ox + 12.0, oy - 3.5, ox + 12.0, oy + 3.5),
               Rgba{220, 40, 40, 255});
        p.Fill(Rect(ox - 1.2, oy - 14.0, ox + 1.2, oy), Rgba{40, 170, 40, 255});
        p.Fill(Triangle(ox, oy - 17.0, ox - 3.5, oy - 12.0, ox + 3.5, oy - 12.0),
               Rgba{40, 170, 40, 255});
        p.Fill(
            [=](double x, double y) {
                // Turns the point into coordinates along and across the lower left diagonal. The
                // point 5 left of and 5 below the corner gives along = 7.07 and across = 0.
                const double along = ((ox - x) + (y - oy)) / std::sqrt(2.0);
                const double across = std::fabs((ox - x) - (y - oy)) / std::sqrt(2.0);
                return along > 0.0 && along < 10.0 && across < 1.2;
            },
            kBlue);
        // The base of this arrowhead lies about 9.5 along the diagonal, just inside the shaft's
        // end at 10, so no gap shows.
        p.Fill(Triangle(ox - 10.5, oy + 10.5, ox - 4.5, oy + 9.0, ox - 9.0, oy + 4.5), kBlue);
    }
    return {std::string(cube ? "style_cube_" : "style_axes_") + std::to_string(state),
            p.EncodePng()};
}

}  // namespace

std::vector<IconGroup> PaintIcons() {
    // The loops below address these groups by position, so reordering the list means changing the
    // indices too.
    std::vector<IconGroup> groups{{"RollRing", {}},    {"ZoomIn", {}}, {"ZoomOut", {}},
                                  {"RotationPad", {}}, {"PanPad", {}}, {"StyleAxes", {}},
                                  {"StyleCube", {}}};
    for (int s = 0; s < 3; ++s) {
        groups[0].images.push_back(RollRing(s));
        groups[1].images.push_back(ZoomButton(true, s));
        groups[2].images.push_back(ZoomButton(false, s));
        groups[5].images.push_back(StyleButton(false, s));
        groups[6].images.push_back(StyleButton(true, s));
    }
    // Pads have nine states, idle plus lit and pressed for each of four zones, and so need their
    // own loop.
    for (int s = 0; s < 9; ++s) {
        groups[3].images.push_back(Pad(true, s));
        groups[4].images.push_back(Pad(false, s));
    }
    return groups;
}

}  // namespace assetgen
