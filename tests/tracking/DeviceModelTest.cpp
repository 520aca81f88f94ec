/*
 * Checks how a device model and its square distance table behave when empty, copied, moved,
 * resized and given an impossible size. The tests that need a filled model build a fresh one from
 * a shared helper, so a change made in one test cannot reach another.
 */
#include "tracking/DeviceModel.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>

namespace {

DeviceModel TriangleModel() {
    DeviceModel m;
    m.name = "triangle";
    m.points = {TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0), TVector<float>(0, 0.1f, 0)};
    m.matrix.SetOrder(3);
    for (int i = 0; i < 3; ++i) {
        // Values come from the indices, not from the points: the diagonal is -1 and, for example,
        // (1, 2) holds 0.3.
        for (int j = 0; j < 3; ++j) m.matrix(i, j) = i == j ? -1.0f : float(i + j) / 10;
    }
    m.id = 7;
    m.active = true;
    m.pointsToMatch = 3;
    m.uuid = "u";
    m.skipCollinearCheck = true;
    return m;
}

TEST(DeviceModel, MadeEmpty) {
    DeviceModel m;
    EXPECT_TRUE(m.name.empty());
    EXPECT_TRUE(m.points.empty());
    EXPECT_EQ(m.matrix.GetOrder(), 0);
    EXPECT_EQ(m.matrix.GetCount(), 0);
    EXPECT_EQ(m.matrix.GetData(), nullptr);
    EXPECT_EQ(m.id, 0);
    EXPECT_FALSE(m.active);
    EXPECT_EQ(m.pointsToMatch, 0);
    EXPECT_TRUE(m.uuid.empty());
    EXPECT_FALSE(m.skipCollinearCheck);
    // Zero points agree with a table of order 0, so an empty model counts as consistent.
    EXPECT_TRUE(m.HasConsistentTable());
}

// A copy owns its own distance array: changing or destroying the original
// leaves the copy intact (the sanitizer catches a shared array).
TEST(DeviceModel, CopyIsDeep) {
    // Held by pointer so that the original can be destroyed before the copies are read.
    auto original = std::make_unique<DeviceModel>(TriangleModel());
    DeviceModel copy(*original);
    DeviceModel assigned;
    assigned = *original;
    EXPECT_NE(copy.matrix.GetData(), original->matrix.GetData());
    original->matrix(0, 1) = 5.0f;
    original.reset();
    for (const DeviceModel* m : {&copy, &assigned}) {
        // The fresh fixture has 0.1 at (0, 1), so a 5.0 leaking in from the original would fail
        // here.
        EXPECT_EQ(m->matrix, TriangleModel().matrix);
        EXPECT_EQ(m->name, "triangle");
        EXPECT_EQ(m->points.size(), 3u);
        EXPECT_TRUE(m->skipCollinearCheck);
        EXPECT_TRUE(m->HasConsistentTable());
    }
    DeviceModel moved(std::move(copy));
    EXPECT_EQ(moved.matrix.GetOrder(), 3);
    // A move must leave the source with order 0, not a stale 3.
    EXPECT_EQ(copy.matrix.GetOrder(), 0);
}

TEST(DeviceModel, DistanceTableLayoutAndOrder) {
    TDistMatrix<float> t(3);
    EXPECT_EQ(t.GetCount(), 9);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(t[k], 0.0f);
    t(1, 2) = 4.0f;
    // Storage is row by row: row 1, column 2 of order 3 is flat index 5.
    EXPECT_EQ(t[1 * 3 + 2], 4.0f);
    t.SetOrder(2);
    EXPECT_EQ(t.GetOrder(), 2);
    EXPECT_EQ(t.GetCount(), 4);
    EXPECT_EQ(t(1, 1), 0.0f);
    t.SetOrder(0);
    EXPECT_EQ(t.GetData(), nullptr);
}

// An order whose element count would overflow the 32-bit count is refused
// before anything is allocated, and the table keeps what it had.
TEST(DeviceModel, DistanceTableRefusesImpossibleOrders) {
    TDistMatrix<float> t(2);
    t(0, 1) = 1.5f;
    // Squaring -1 gives 1, which fits the count, so negative orders need their own refusal.
    for (int32_t bad : {-1, TDistMatrix<float>::kMaxOrder + 1, 0x7fffffff}) {
        EXPECT_THROW(t.SetOrder(bad), std::length_error) << bad;
    }
    EXPECT_EQ(t.GetOrder(), 2);
    EXPECT_EQ(t(0, 1), 1.5f);
}

TEST(DeviceModel, ConsistentTableNeedsOneRowPerPoint) {
    DeviceModel m = TriangleModel();
    EXPECT_TRUE(m.HasConsistentTable());
    // Leaves two points against a table of order 3.
    m.points.pop_back();
    EXPECT_FALSE(m.HasConsistentTable());
}

}  // namespace
