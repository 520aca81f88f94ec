/*
 * Builds flat polygons from three or four corners, draws them through immediate-mode OpenGL and
 * cuts them by a plane. Construction derives the normal from the corners, while clipping produces
 * vertices only. Clipping first sorts the vertices by their side of the plane, then walks the
 * edges in their stored order, so that the result keeps the winding.
 */
#include "views/ConvexPolygon.h"

#include <GL/gl.h>

#include <cmath>

ConvexPolygon::ConvexPolygon(const ConvexPoint& a, const ConvexPoint& b, const ConvexPoint& c,
                             const std::array<float, 4>& colour)
    : colour(colour), vertices{a, b, c} {
    ComputeNormal();
}

ConvexPolygon::ConvexPolygon(const ConvexPoint& a, const ConvexPoint& b, const ConvexPoint& c,
                             const ConvexPoint& d, const std::array<float, 4>& colour)
    : colour(colour), vertices{a, b, c, d} {
    ComputeNormal();
}

void ConvexPolygon::ComputeNormal() {
    if (vertices.size() < 3) {
        return;
    }
    const ConvexPoint& a = vertices[0];
    const ConvexPoint& b = vertices[1];
    const ConvexPoint& c = vertices[2];
    const float ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const float vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
    const float nx = uy * vz - uz * vy;
    const float ny = uz * vx - ux * vz;
    const float nz = ux * vy - uy * vx;
    // Summing the squares in double keeps very small or large components from underflowing or
    // overflowing as float squares could.
    const double length = std::sqrt(static_cast<double>(nx) * nx + static_cast<double>(ny) * ny +
                                    static_cast<double>(nz) * nz);
    normal = {static_cast<float>(nx / length), static_cast<float>(ny / length),
              static_cast<float>(nz / length), 1.f};
}

void ConvexPolygon::Draw() const {
    glBegin(GL_POLYGON);
    glColor4f(colour[0], colour[1], colour[2], colour[3]);
    glNormal3f(normal[0], normal[1], normal[2]);
    for (const ConvexPoint& v : vertices) {
        glVertex3f(v[0], v[1], v[2]);
    }
    glEnd();
}

namespace {

enum class Side { kKept, kOnPlane, kRemoved };

float SignedDistance(const ClipPlane& plane, const ConvexPoint& p) {
    return plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3];
}

// Where the edge from the current vertex c to its predecessor p meets the
// plane: c - (c - p) * t with t = (n.c + d) / (n.(c - p)).
ConvexPoint EdgeIntersection(const ClipPlane& plane, const ConvexPoint& c, const ConvexPoint& p) {
    const float dx = c[0] - p[0], dy = c[1] - p[1], dz = c[2] - p[2];
    // The divisor is c's distance minus p's. Callers pass ends on opposite sides, both beyond the
    // tolerance, so it isn't zero. With distances 2 and -1, t is 2/3.
    const float t = SignedDistance(plane, c) / (plane[0] * dx + plane[1] * dy + plane[2] * dz);
    return {c[0] - dx * t, c[1] - dy * t, c[2] - dz * t, 1.f};
}

}  // namespace

int ConvexPolygon::ClipByPlane(const ClipPlane& plane, ConvexPolygon& result,
                               std::vector<int>& onPlane) const {
    // `result` must be a different polygon from this one, whose vertices are still to be read.
    result.vertices.clear();
    onPlane.clear();

    std::vector<Side> sides;
    sides.reserve(vertices.size());
    bool anyRemoved = false;
    bool anyKept = false;
    for (const ConvexPoint& v : vertices) {
        const float s = SignedDistance(plane, v);
        const Side side = s > kOnPlaneTolerance    ? Side::kRemoved
                          : s < -kOnPlaneTolerance ? Side::kKept
                                                   : Side::kOnPlane;
        anyRemoved = anyRemoved || side == Side::kRemoved;
        anyKept = anyKept || side == Side::kKept;
        sides.push_back(side);
    }
    if (!anyRemoved) {
        result.vertices = vertices;
        return static_cast<int>(result.vertices.size());
    }
    // A polygon that merely touches the plane from the removed side also ends here, with both
    // lists empty.
    if (!anyKept) {
        return 0;
    }

    auto appendOnPlane = [&](const ConvexPoint& p) {
        onPlane.push_back(static_cast<int>(result.vertices.size()));
        result.vertices.push_back(p);
    };
    const std::size_t n = vertices.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t prev = k == 0 ? n - 1 : k - 1;
        // Only an edge from strictly kept to strictly removed, or back, gets an intersection; an
        // end on the plane already is the crossing. For a square with sides kept, kept, removed,
        // removed, the result has four vertices and `onPlane` holds 0 and 3.
        switch (sides[k]) {
            case Side::kRemoved:
                if (sides[prev] == Side::kKept) {
                    appendOnPlane(EdgeIntersection(plane, vertices[k], vertices[prev]));
                }
                break;
            case Side::kKept:
                if (sides[prev] == Side::kRemoved) {
                    appendOnPlane(EdgeIntersection(plane, vertices[k], vertices[prev]));
                }
                // The intersection goes in first because it lies on the edge leading to this
                // vertex.
                result.vertices.push_back(vertices[k]);
                break;
            case Side::kOnPlane:
                appendOnPlane(vertices[k]);
                break;
        }
    }
    return static_cast<int>(result.vertices.size());
}
