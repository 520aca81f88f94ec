// The model editor's geometry on plain records: the comparison that decides
// whether a model was changed, point removal with its edge matrix, the
// rotation order, the projection views' plane transform and picking.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/EditModel.h"

namespace {

using zavclient::PickPoint;
using zavclient::PlaneTransformPoint;
using zavclient::RemovePointOf;
using zavclient::RotatePoints;
using zavclient::SameModel;

ModelData ThreePoints() {
    ModelData m;
    m.name = "Tool";
    m.uuid = "u-1";
    m.id = 7;
    m.status = 1;
    m.points = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.2f, 0.0f}};
    m.edges = {{0.0f, 1.0f, 2.0f}, {10.0f, 11.0f, 12.0f}, {20.0f, 21.0f, 22.0f}};
    return m;
}

TEST(EditModelTest, SameModelComparesFieldsAndPointsButNotEdges) {
    struct Case {
        const char* what;
        void (*change)(ModelData&);
        bool same;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](ModelData&) {}, true},
        {"edges only", [](ModelData& m) { m.edges = {{5.0f}}; }, true},
        {"w only", [](ModelData& m) { m.points[1].w = 0.0f; }, true},
        {"point moved 0.5 um", [](ModelData& m) { m.points[1].x += 0.5e-6f; }, true},
        {"point moved 2 um", [](ModelData& m) { m.points[1].x += 2e-6f; }, false},
        {"point moved 2 um along z", [](ModelData& m) { m.points[2].z += 2e-6f; }, false},
        {"name", [](ModelData& m) { m.name = "Tool2"; }, false},
        {"uuid", [](ModelData& m) { m.uuid.clear(); }, false},
        {"id", [](ModelData& m) { m.id = 8; }, false},
        {"status", [](ModelData& m) { m.status = 0; }, false},
        {"point count", [](ModelData& m) { m.points.pop_back(); }, false},
        {"point not a number", [](ModelData& m) { m.points[0].y = std::nanf(""); }, false},
    };
    for (const Case& c : cases) {
        ModelData changed = ThreePoints();
        c.change(changed);
        EXPECT_EQ(c.same, SameModel(changed, ThreePoints())) << c.what;
        EXPECT_EQ(c.same, SameModel(ThreePoints(), changed)) << c.what;
    }
}

TEST(EditModelTest, RemovingMiddlePointKeepsOtherRowsAndColumns) {
    ModelData m = ThreePoints();
    RemovePointOf(m, 1);
    ASSERT_EQ(2u, m.points.size());
    EXPECT_EQ(0.2f, m.points[1].y);
    const std::vector<std::vector<float>> expected = {{0.0f, 2.0f}, {20.0f, 22.0f}};
    EXPECT_EQ(expected, m.edges);
}

TEST(EditModelTest, RemovingPointToleratesShortEdgeMatrixAndBadIndex) {
    ModelData m = ThreePoints();
    m.edges = {{0.0f, 1.0f}, {10.0f}};  // not square: only what exists goes
    RemovePointOf(m, 1);
    EXPECT_EQ(2u, m.points.size());
    const std::vector<std::vector<float>> expected = {{0.0f}};
    EXPECT_EQ(expected, m.edges);

    for (int bad : {-1, 2, 100}) {
        ModelData n = ThreePoints();
        n.points.pop_back();
        RemovePointOf(n, bad);
        EXPECT_EQ(2u, n.points.size()) << bad;
        EXPECT_EQ(3u, n.edges.size()) << bad;
    }
}

TEST(EditModelTest, RotationTurnsZFirstThenYThenX) {
    struct Case {
        double ax, ay, az;
        TVector<float> from, to;
    };
    const std::vector<Case> cases = {
        {90, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {0, 0, 90, {1, 0, 0}, {0, 1, 0}},
        {0, 90, 0, {0, 0, 1}, {1, 0, 0}},
        {0, 0, 0, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}},
        // Z first: (1,0,0) -> (0,1,0); then X: (0,1,0) -> (0,0,1).
        {90, 0, 90, {1, 0, 0}, {0, 0, 1}},
        // Z first: (1,0,0) -> (0,1,0); Y leaves it; X: -> (0,0,1).
        {90, 90, 90, {1, 0, 0}, {0, 0, 1}},
        // Y turns (1,0,0) to (0,0,-1), then X turns that to (0,1,0).
        {90, 90, 0, {1, 0, 0}, {0, 1, 0}},
        {-90, 0, 0, {0, 1, 0}, {0, 0, -1}},
        {0, 0, 180, {1, 2, 3}, {-1, -2, 3}},
    };
    for (const Case& c : cases) {
        ModelData m;
        m.points = {TVector<float>(c.from.x, c.from.y, c.from.z, 0.0f)};
        RotatePoints(m, c.ax, c.ay, c.az);
        const TVector<float>& p = m.points[0];
        const std::string label =
            std::to_string(c.ax) + "," + std::to_string(c.ay) + "," + std::to_string(c.az);
        EXPECT_NEAR(c.to.x, p.x, 1e-6) << label;
        EXPECT_NEAR(c.to.y, p.y, 1e-6) << label;
        EXPECT_NEAR(c.to.z, p.z, 1e-6) << label;
        EXPECT_EQ(1.0f, p.w) << label;
    }
}

TEST(EditModelTest, PlaneTransformPerProjection) {
    struct Case {
        int projection;
        double angle, u, v;
        TVector<float> from, to;
    };
    const std::vector<Case> cases = {
        // Pure offsets: u is the view's horizontal axis, v its vertical one;
        // in the XZ view v points down along Z, in the ZY view u along -Z.
        {0, 0, 0.01, 0.02, {1, 2, 3}, {1.01f, 2.02f, 3}},
        {1, 0, 0.01, 0.02, {1, 2, 3}, {1.01f, 2, 2.98f}},
        {2, 0, 0.01, 0.02, {1, 2, 3}, {1, 2.02f, 2.99f}},
        // Quarter turns about Z, Y and X.
        {0, 90, 0, 0, {1, 0, 0}, {0, 1, 0}},
        {1, 90, 0, 0, {1, 0, 0}, {0, 0, -1}},
        {1, 90, 0, 0, {0, 0, 1}, {1, 0, 0}},
        {2, 90, 0, 0, {0, 1, 0}, {0, 0, 1}},
        {2, 90, 0, 0, {0, 0, 1}, {0, -1, 0}},
        // The axis of the view is left alone.
        {0, 30, 0, 0, {0, 0, 0.5f}, {0, 0, 0.5f}},
        {1, 30, 0, 0, {0, 0.5f, 0}, {0, 0.5f, 0}},
        {2, 30, 0, 0, {0.5f, 0, 0}, {0.5f, 0, 0}},
        // Turn, then offset.
        {0, 90, 0.1, 0, {1, 0, 0}, {0.1f, 1, 0}},
    };
    for (const Case& c : cases) {
        const TVector<float> p = PlaneTransformPoint(
            c.projection, c.angle, c.u, c.v, TVector<float>(c.from.x, c.from.y, c.from.z, 0.0f));
        const std::string label = std::to_string(c.projection) + " " + std::to_string(c.angle);
        EXPECT_NEAR(c.to.x, p.x, 1e-6) << label;
        EXPECT_NEAR(c.to.y, p.y, 1e-6) << label;
        EXPECT_NEAR(c.to.z, p.z, 1e-6) << label;
        EXPECT_EQ(1.0f, p.w) << label;
    }
}

TEST(EditModelTest, PickingTakesFirstPointWithinReach) {
    ModelData m;
    m.points = {{0.1f, 0, 0}, {0, 0, 0}, {0.004f, 0, 0}};
    struct Case {
        double x, y, z;
        int picked;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 1},        // exact
        {0.002, 0, 0, 1},    // two within reach: the earlier one
        {0.0105, 0, 0, 2},   // 0.0065 from point 2 only
        {0.0112, 0, 0, -1},  // 0.0072 from point 2: out of reach
        {0, 0.0069, 0, 1},   // just inside
        {0, 0, 0.0071, -1},  // just outside
        {0.1, 0, 0.005, 0},  // first in the list
        {0, 0, 5.0, -1},     // the far plane behind the background
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.picked, PickPoint(m, c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
    }
    EXPECT_EQ(-1, PickPoint(ModelData{}, 0, 0, 0));
}

}  // namespace
