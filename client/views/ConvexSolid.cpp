#include "views/ConvexSolid.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <iostream>

namespace {

using Vec3 = std::array<double, 3>;
// Row-major 3 x 3 matrix.
using Mat3 = std::array<std::array<double, 3>, 3>;

// Cap points closer than this are one corner.
constexpr double kCapPointMerge = 0.001;

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

Vec3 Normalised(const Vec3& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / length, v[1] / length, v[2] / length};
}

Vec3 Multiply(const Mat3& m, const Vec3& v) {
    Vec3 r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    return r;
}

// The general inverse by cofactors. A singular matrix is reported on
// standard output and comes back unchanged, so the caller carries on with a
// usable (if wrong) basis instead of failing.
Mat3 InverseOrSelf(const Mat3& m) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0.0) {
        std::cout << "Singular matrix in Matrix::Inverse()" << std::endl;
        return m;
    }
    Mat3 inv{};
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return inv;
}

bool NearAny(const std::vector<ConvexPoint>& points, const ConvexPoint& p) {
    for (const ConvexPoint& q : points) {
        const double dx = static_cast<double>(q[0]) - p[0];
        const double dy = static_cast<double>(q[1]) - p[1];
        const double dz = static_cast<double>(q[2]) - p[2];
        if (std::sqrt(dx * dx + dy * dy + dz * dz) < kCapPointMerge) {
            return true;
        }
    }
    return false;
}

// The cap face through `points`, which all lie in the plane with normal n.
// Corners are ordered in the plane's own coordinates (basis u, w, n): first
// the pivot with the lowest y (the largest x on a tie, the later point on a
// full tie), then the others counter-clockwise about it.
ConvexPolygon BuildCap(const std::vector<ConvexPoint>& points, const Vec3& n,
                       const std::array<float, 4>& colour) {
    const Vec3 h = (std::fabs(n[0]) < 0.00001 && std::fabs(n[2]) < 0.00001) ? Vec3{n[1], 0.0, 0.0}
                                                                            : Vec3{0.0, 1.0, 0.0};
    const Vec3 u = Normalised(Cross(h, n));
    const Vec3 w = Normalised(Cross(n, u));
    const Mat3 basis{{{u[0], w[0], n[0]}, {u[1], w[1], n[1]}, {u[2], w[2], n[2]}}};
    const Mat3 toPlane = InverseOrSelf(basis);

    std::vector<Vec3> q;
    q.reserve(points.size());
    for (const ConvexPoint& p : points) {
        q.push_back(Multiply(toPlane, Vec3{p[0], p[1], p[2]}));
    }
    std::size_t pivot = 0;
    for (std::size_t i = 1; i < q.size(); ++i) {
        if (q[i][1] < q[pivot][1] || (q[i][1] == q[pivot][1] && q[i][0] >= q[pivot][0])) {
            pivot = i;
        }
    }
    const Vec3 P = q[pivot];
    q.erase(q.begin() + static_cast<std::ptrdiff_t>(pivot));

    // a before b when b lies counter-clockwise of a as seen from the pivot.
    // The relation is not a strict weak order for every input (points on one
    // ray, non-finite values), so a plain insertion sort is used: it stays
    // within bounds whatever the comparisons answer.
    auto before = [&P](const Vec3& a, const Vec3& b) {
        return (a[0] - P[0]) * (b[1] - P[1]) - (a[1] - P[1]) * (b[0] - P[0]) > 0.0;
    };
    for (std::size_t i = 1; i < q.size(); ++i) {
        const Vec3 item = q[i];
        std::size_t j = i;
        while (j > 0 && before(item, q[j - 1])) {
            q[j] = q[j - 1];
            --j;
        }
        q[j] = item;
    }

    ConvexPolygon cap;
    cap.colour = colour;
    cap.normal = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                  1.f};
    auto append = [&](const Vec3& planar) {
        const Vec3 p = Multiply(basis, planar);
        cap.vertices.push_back(
            {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), 1.f});
    };
    append(P);
    for (const Vec3& planar : q) {
        append(planar);
    }
    return cap;
}

}  // namespace

void ConvexSolid::ClipByPlane(const ClipPlane& plane) {
    std::vector<ConvexPolygon> kept;
    std::vector<ConvexPoint> capPoints;
    std::vector<int> onPlane;
    for (const ConvexPolygon& face : faces) {
        // A fresh polygon each time: a result of one or two vertices keeps
        // the new-polygon normal rather than the previous face's.
        ConvexPolygon clipped;
        if (face.ClipByPlane(plane, clipped, onPlane) < 1) {
            continue;
        }
        clipped.colour = face.colour;
        clipped.ComputeNormal();
        kept.push_back(clipped);
        for (int index : onPlane) {
            const ConvexPoint& p = clipped.vertices[static_cast<std::size_t>(index)];
            if (!NearAny(capPoints, p)) {
                capPoints.push_back(p);
            }
        }
    }
    if (!capPoints.empty()) {
        kept.push_back(
            BuildCap(capPoints, Vec3{plane[0], plane[1], plane[2]}, faces.front().colour));
    }
    faces = std::move(kept);
}

void ConvexSolid::Intersect(const ConvexSolid& other) {
    // The planes are taken first: `other` may be this very solid, whose faces
    // change with every cut.
    std::vector<ClipPlane> planes;
    for (const ConvexPolygon& face : other.faces) {
        if (face.vertices.empty()) {
            continue;
        }
        const ConvexPoint& q = face.vertices.front();
        const std::array<float, 4>& n = face.normal;
        planes.push_back({n[0], n[1], n[2], -(n[0] * q[0] + n[1] * q[1] + n[2] * q[2])});
    }
    for (const ClipPlane& plane : planes) {
        ClipByPlane(plane);
    }
}
