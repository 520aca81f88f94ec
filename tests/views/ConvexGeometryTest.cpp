// Tracking-volume geometry: clipping polygons and solids by planes, the cap
// that closes a cut, and the intersection of two viewing pyramids.

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "views/ConvexPolygon.h"
#include "views/ConvexSolid.h"

namespace {

using Colour = std::array<float, 4>;
const Colour kBlue{{0.4f, 0.4f, 0.7f, 0.2f}};
const Colour kRed{{1.f, 0.f, 0.f, 1.f}};

ConvexPoint P(float x, float y, float z) {
    return {x, y, z, 1.f};
}

void ExpectPoints(const std::vector<ConvexPoint>& actual,
                  const std::vector<ConvexPoint>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(actual[i][c], expected[i][c], 1e-5) << "vertex " << i << " component " << c;
        }
    }
}

// The unit cube [0, 1]^3 with outward faces (counter-clockwise seen from
// outside); the first face is red, the others blue.
ConvexSolid UnitCube() {
    ConvexSolid cube;
    cube.faces = {
        ConvexPolygon(P(0, 0, 0), P(0, 1, 0), P(1, 1, 0), P(1, 0, 0), kRed),   // z = 0
        ConvexPolygon(P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1), kBlue),  // z = 1
        ConvexPolygon(P(0, 0, 0), P(1, 0, 0), P(1, 0, 1), P(0, 0, 1), kBlue),  // y = 0
        ConvexPolygon(P(0, 1, 0), P(0, 1, 1), P(1, 1, 1), P(1, 1, 0), kBlue),  // y = 1
        ConvexPolygon(P(0, 0, 0), P(0, 0, 1), P(0, 1, 1), P(0, 1, 0), kBlue),  // x = 0
        ConvexPolygon(P(1, 0, 0), P(1, 1, 0), P(1, 1, 1), P(1, 0, 1), kBlue),  // x = 1
    };
    return cube;
}

// A camera's viewing pyramid as the tracker view builds it: apex at the
// camera, four side triangles and the far quadrilateral `depth` away along z,
// all facing outwards.
ConvexSolid Pyramid(float apexX, float halfWidth, float depth) {
    const ConvexPoint apex = P(apexX, 0, 0);
    const ConvexPoint a = P(apexX - halfWidth, -halfWidth, depth);
    const ConvexPoint b = P(apexX + halfWidth, -halfWidth, depth);
    const ConvexPoint c = P(apexX + halfWidth, halfWidth, depth);
    const ConvexPoint d = P(apexX - halfWidth, halfWidth, depth);
    ConvexSolid pyramid;
    pyramid.faces = {ConvexPolygon(apex, b, a, kBlue), ConvexPolygon(apex, c, b, kBlue),
                     ConvexPolygon(apex, d, c, kBlue), ConvexPolygon(apex, a, d, kBlue),
                     ConvexPolygon(a, b, c, d, kBlue)};
    return pyramid;
}

float Distance(const ConvexPolygon& face, const ConvexPoint& p) {
    const ConvexPoint& q = face.vertices.front();
    return face.normal[0] * (p[0] - q[0]) + face.normal[1] * (p[1] - q[1]) +
           face.normal[2] * (p[2] - q[2]);
}

TEST(ConvexPolygonTest, NormalFollowsTheFirstThreeVertices) {
    const ConvexPolygon ccw(P(0, 0, 0), P(2, 0, 0), P(0, 3, 0), kBlue);
    EXPECT_FLOAT_EQ(ccw.normal[2], 1.f);
    EXPECT_FLOAT_EQ(ccw.normal[3], 1.f);
    const ConvexPolygon cw(P(0, 0, 0), P(0, 3, 0), P(2, 0, 0), P(5, 5, 5), kBlue);
    EXPECT_FLOAT_EQ(cw.normal[2], -1.f);

    ConvexPolygon two;
    two.normal = {0.f, 1.f, 0.f, 1.f};
    two.vertices = {P(0, 0, 0), P(1, 0, 0)};
    two.ComputeNormal();
    EXPECT_EQ(two.normal, (std::array<float, 4>{{0.f, 1.f, 0.f, 1.f}}));

    // Collinear corners have no plane: the normal is not finite, and nothing fails.
    const ConvexPolygon line(P(0, 0, 0), P(1, 1, 1), P(2, 2, 2), kBlue);
    EXPECT_FALSE(std::isfinite(line.normal[0]));
}

TEST(ConvexPolygonTest, ClipByPlaneCases) {
    struct Case {
        const char* name;
        std::vector<ConvexPoint> polygon;
        ClipPlane plane;
        std::vector<ConvexPoint> expected;
        std::vector<int> onPlane;
    };
    const std::vector<ConvexPoint> square{P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0)};
    const std::vector<Case> cases{
        {"triangle loses one corner and becomes a quad",
         {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)},
         {1, 0, 0, -0.5f},
         {P(0, 0, 0), P(0.5f, 0, 0), P(0.5f, 0.5f, 0), P(0, 1, 0)},
         {1, 2}},
        {"square cut through two opposite corners keeps a triangle",
         square,
         {1, 1, 0, -1},
         {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)},
         {1, 2}},
        {"corners within the tolerance count as on the plane",
         square,
         {1, 1, 0, -1.0005f},
         {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)},
         {1, 2}},
        {"nothing removed: plain copy, no on-plane corners recorded",
         square,
         {1, 0, 0, -1},
         square,
         {}},
        {"everything removed", square, {-1, 0, 0, 2}, {}, {}},
        {"all corners on the plane: plain copy", square, {0, 0, 1, 0}, square, {}},
        {"empty polygon", {}, {1, 0, 0, 0}, {}, {}},
        {"cut starting at a removed first vertex",
         square,
         {-1, 0, 0, 0.5f},
         {P(0.5f, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0.5f, 1, 0)},
         {0, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvexPolygon polygon;
        polygon.vertices = c.polygon;
        // Stale contents must not survive into the answer.
        ConvexPolygon result;
        result.vertices = {P(9, 9, 9)};
        std::vector<int> onPlane{7, 8};
        EXPECT_EQ(polygon.ClipByPlane(c.plane, result, onPlane),
                  static_cast<int>(c.expected.size()));
        ExpectPoints(result.vertices, c.expected);
        EXPECT_EQ(onPlane, c.onPlane);
    }
}

TEST(ConvexSolidTest, CubeCutThroughItsCentreGetsAnOrderedSquareCap) {
    struct Case {
        const char* name;
        ClipPlane plane;
        std::vector<ConvexPoint> cap;
    };
    // In the plane's own coordinates the first corner is the lowest one
    // (rightmost on a tie), the rest follow counter-clockwise about the normal.
    const std::vector<Case> cases{
        {"cut across z",
         {0, 0, 1, -0.5f},
         {P(1, 0, 0.5f), P(1, 1, 0.5f), P(0, 1, 0.5f), P(0, 0, 0.5f)}},
        {"cut across y (plane normal along y)",
         {0, 1, 0, -0.5f},
         {P(0, 0.5f, 1), P(1, 0.5f, 1), P(1, 0.5f, 0), P(0, 0.5f, 0)}},
        {"cut across x",
         {-1, 0, 0, 0.5f},
         {P(0.5f, 0, 1), P(0.5f, 1, 1), P(0.5f, 1, 0), P(0.5f, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvexSolid solid = UnitCube();
        solid.ClipByPlane(c.plane);
        ASSERT_EQ(solid.faces.size(), 6u);
        const ConvexPolygon& cap = solid.faces.back();
        // Each corner is met by two side faces; it appears once.
        ExpectPoints(cap.vertices, c.cap);
        EXPECT_EQ(cap.colour, kRed);
        EXPECT_EQ(cap.normal, (std::array<float, 4>{{c.plane[0], c.plane[1], c.plane[2], 1.f}}));
        // The corner order agrees with the cap's normal.
        ConvexPolygon reordered = cap;
        reordered.ComputeNormal();
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(reordered.normal[k], c.plane[k], 1e-6);
        }
        // The other five faces lie on the kept side and keep their normals outward.
        for (std::size_t f = 0; f + 1 < solid.faces.size(); ++f) {
            ASSERT_GE(solid.faces[f].vertices.size(), 3u);
            for (const ConvexPoint& v : solid.faces[f].vertices) {
                EXPECT_LE(c.plane[0] * v[0] + c.plane[1] * v[1] + c.plane[2] * v[2] + c.plane[3],
                          1e-5f);
            }
            EXPECT_LT(Distance(solid.faces[f], P(0.5f, 0.5f, 0.5f)), 0.f);
        }
    }
}

TEST(ConvexSolidTest, WhollyKeptOrWhollyRemovedSolids) {
    ConvexSolid kept = UnitCube();
    kept.ClipByPlane({0, 0, 1, -2});
    ASSERT_EQ(kept.faces.size(), 6u);
    ExpectPoints(kept.faces[1].vertices, UnitCube().faces[1].vertices);

    // Touching the plane with a whole face removes nothing and adds no cap.
    ConvexSolid touching = UnitCube();
    touching.ClipByPlane({0, 0, 1, -1});
    EXPECT_EQ(touching.faces.size(), 6u);

    ConvexSolid removed = UnitCube();
    removed.ClipByPlane({0, 0, -1, 2});
    EXPECT_TRUE(removed.faces.empty());
}

TEST(ConvexSolidTest, IdenticalPyramidsIntersectToThemselvesWithoutACap) {
    const ConvexSolid original = Pyramid(0.f, 1.f, 3.f);
    ConvexSolid volume = original;
    volume.Intersect(Pyramid(0.f, 1.f, 3.f));
    ASSERT_EQ(volume.faces.size(), original.faces.size());
    for (std::size_t f = 0; f < original.faces.size(); ++f) {
        ExpectPoints(volume.faces[f].vertices, original.faces[f].vertices);
        EXPECT_EQ(volume.faces[f].normal, original.faces[f].normal);
    }

    // A solid intersected with itself, and with an empty solid, stays as it was.
    volume.Intersect(volume);
    EXPECT_EQ(volume.faces.size(), original.faces.size());
    volume.Intersect(ConvexSolid());
    EXPECT_EQ(volume.faces.size(), original.faces.size());
}

TEST(ConvexSolidTest, StereoPairVolumeLiesInsideBothPyramids) {
    // Two cameras 0.3 apart, both looking along z: their common region.
    const ConvexSolid left = Pyramid(-0.15f, 1.f, 3.f);
    const ConvexSolid right = Pyramid(0.15f, 1.f, 3.f);
    ConvexSolid volume = left;
    volume.Intersect(right);
    ASSERT_GE(volume.faces.size(), 5u);

    ConvexPoint centre{0, 0, 0, 1};
    int count = 0;
    for (const ConvexPolygon& face : volume.faces) {
        ASSERT_GE(face.vertices.size(), 3u);
        for (const ConvexPoint& v : face.vertices) {
            for (const ConvexSolid* pyramid : {&left, &right}) {
                for (const ConvexPolygon& limit : pyramid->faces) {
                    EXPECT_LE(Distance(limit, v), 0.002f);
                }
            }
            for (int k = 0; k < 3; ++k) centre[k] += v[k];
            ++count;
        }
    }
    for (int k = 0; k < 3; ++k) centre[k] /= static_cast<float>(count);
    for (const ConvexPolygon& face : volume.faces) {
        EXPECT_LT(Distance(face, centre), 0.f);
    }
}

TEST(ConvexSolidTest, DegenerateInputNeitherCrashesNorInventsFaces) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    // A zero normal puts every corner at the same distance d.
    ConvexSolid zeroKept = UnitCube();
    zeroKept.ClipByPlane({0, 0, 0, -1});
    EXPECT_EQ(zeroKept.faces.size(), 6u);
    ConvexSolid zeroRemoved = UnitCube();
    zeroRemoved.ClipByPlane({0, 0, 0, 1});
    EXPECT_TRUE(zeroRemoved.faces.empty());

    // Distances that are not numbers compare as on the plane: nothing removed.
    ConvexSolid nanPlane = UnitCube();
    nanPlane.ClipByPlane({nan, 0, 0, 0});
    EXPECT_EQ(nanPlane.faces.size(), 6u);

    // A corner at infinity makes non-finite cap corners; the cap is still built.
    ConvexSolid infinite = UnitCube();
    for (ConvexPolygon& face : infinite.faces) {
        for (ConvexPoint& v : face.vertices) {
            if (v[0] == 1 && v[1] == 1 && v[2] == 1) v = P(inf, inf, inf);
        }
    }
    infinite.ClipByPlane({0, 0, 1, -0.5f});
    EXPECT_FALSE(infinite.faces.empty());

    // Faces with fewer than three corners and no corners at all.
    ConvexSolid ragged;
    ragged.faces.resize(2);
    ragged.faces[0].vertices = {P(0, 0, 0), P(1, 0, 0)};
    ragged.ClipByPlane({1, 0, 0, -0.5f});
    ASSERT_EQ(ragged.faces.size(), 2u);  // the half edge and its one-corner cap
    EXPECT_EQ(ragged.faces[1].vertices.size(), 1u);
    ConvexSolid cube = UnitCube();
    cube.Intersect(ragged);
    EXPECT_FALSE(cube.faces.empty());
}

}  // namespace
