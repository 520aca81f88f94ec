#pragma once
// A flat convex polygon with a colour and its plane's normal: the faces of the
// tracking volumes that the tracker view builds from the cameras' viewing
// pyramids and draws translucently.

#include <array>
#include <vector>

// x, y, z and w; the points made here have w = 1.
using ConvexPoint = std::array<float, 4>;
// (a, b, c, d): the signed distance of p is a*p.x + b*p.y + c*p.z + d, and
// clipping keeps the side where it is negative.
using ClipPlane = std::array<float, 4>;

class ConvexPolygon {
public:
    // Vertices within this distance of a plane count as lying on it.
    static constexpr float kOnPlaneTolerance = 0.001f;

    ConvexPolygon() = default;
    ConvexPolygon(const ConvexPoint& a, const ConvexPoint& b, const ConvexPoint& c,
                  const std::array<float, 4>& colour);
    ConvexPolygon(const ConvexPoint& a, const ConvexPoint& b, const ConvexPoint& c,
                  const ConvexPoint& d, const std::array<float, 4>& colour);

    // The normalised (B - A) x (C - A) of the first three vertices A, B, C,
    // so that counter-clockwise vertices seen from outside give an outward
    // normal. With fewer than three vertices the normal stays as it is;
    // collinear vertices give non-finite values.
    void ComputeNormal();

    // One GL polygon: colour, normal, then every vertex. Blending, depth
    // writes and lighting are the caller's.
    void Draw() const;

    // Clips the polygon to the side of `plane` where the signed distance is
    // negative and returns the number of vertices of `result`. `onPlane`
    // receives the indices (into result's vertices) of the vertices that lie
    // on the plane: the new edge intersections and the original vertices
    // within the tolerance. When no vertex is cut away the result is a plain
    // copy and `onPlane` stays empty. Both lists are emptied first; result's
    // colour and normal are left to the caller.
    int ClipByPlane(const ClipPlane& plane, ConvexPolygon& result, std::vector<int>& onPlane) const;

    std::array<float, 4> colour{{0.f, 0.f, 0.f, 0.f}};
    std::array<float, 4> normal{{0.f, 0.f, 0.f, 1.f}};
    std::vector<ConvexPoint> vertices;
};
