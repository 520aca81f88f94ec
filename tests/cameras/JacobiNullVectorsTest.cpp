// The batched null-space vectors against Eigen's JacobiSVD, bit for bit: on
// crafted matrices (ties among the singular values, rank loss, signed zeros,
// subnormal and huge elements) and random ones, in every batch size and lane,
// next to companions that need many more or no rotations; and the batched
// two-view triangulation against the decomposition of each point on its own.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/SVD>

#include "cameras/JacobiNullVectors.h"
#include "cameras/Triangulation.h"
#include "simcam/RigFixture.h"

namespace {

using MatrixList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;
using VectorList = std::vector<Eigen::Vector4d, Eigen::aligned_allocator<Eigen::Vector4d>>;

Eigen::Vector4d Reference(const Eigen::Matrix4d& a) {
    Eigen::JacobiSVD<Eigen::Matrix4d> svd(a, Eigen::ComputeFullV);
    return svd.matrixV().col(3);
}

bool SameBits(const Eigen::Vector4d& x, const Eigen::Vector4d& y) {
    return std::memcmp(x.data(), y.data(), sizeof(double) * 4) == 0;
}

Eigen::Matrix4d FromRows(std::initializer_list<double> values) {
    Eigen::Matrix4d m;
    auto it = values.begin();
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m(r, c) = *it++;
    }
    return m;
}

// The design matrix of two views of a point of the four-camera rig.
Eigen::Matrix4d DesignMatrix(const ProjectionMatrix& p0, const ProjectionMatrix& p1,
                             const Eigen::Vector3d& point) {
    Eigen::Matrix4d a;
    const ProjectionMatrix* p[2] = {&p0, &p1};
    for (int v = 0; v < 2; ++v) {
        const Eigen::Vector3d x = *p[v] * Eigen::Vector4d(point(0), point(1), point(2), 1.0);
        const double u = x(0) / x(2);
        const double w = x(1) / x(2);
        a.row(2 * v) = w * p[v]->row(2) - p[v]->row(1);
        a.row(2 * v + 1) = p[v]->row(0) - u * p[v]->row(2);
    }
    return a;
}

// A design matrix of two views, which takes many rotations.
Eigen::Matrix4d TwoViewSystem(std::size_t first, std::size_t second, const Eigen::Vector3d& point) {
    const rigfixture::Rig rig = rigfixture::MakeFourCameraRig();
    return DesignMatrix(rigfixture::Projection(rig[first]), rigfixture::Projection(rig[second]),
                        point);
}

MatrixList CraftedMatrices() {
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double least = std::numeric_limits<double>::min();
    MatrixList list = {
        Eigen::Matrix4d::Zero(),
        Eigen::Matrix4d::Identity(),
        -Eigen::Matrix4d::Identity(),
        // Equal singular values in various places: the sort keeps the first.
        Eigen::Vector4d(2, 2, 1, 1).asDiagonal(),
        Eigen::Vector4d(1, 3, 3, 0).asDiagonal(),
        Eigen::Vector4d(0, 0, 5, 0).asDiagonal(),
        Eigen::Vector4d(-0.0, 0, -2, 0).asDiagonal(),
        // Permutations and single elements off the diagonal.
        FromRows({0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}),
        FromRows({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0}),
        FromRows({0, -0.0, 0, 3, -0.0, 0, 0, 0, 0, 0, -0.0, 0, 0, 0, 0, -0.0}),
        // Rank loss: equal rows, equal columns.
        FromRows({1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
        FromRows({1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 1, 1, 0, 2}),
        // Symmetric and antisymmetric blocks.
        FromRows({4, 1, 2, 0.5, 1, 3, 0, 1, 2, 0, 5, 2, 0.5, 1, 2, 6}),
        FromRows({0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 2, 0, 0, -2, 0}),
        // Subnormal, smallest normal and huge elements.
        FromRows({tiny, 0, 0, tiny, 0, 1, 0, 0, 0, 0, 1, 0, tiny, 0, 0, 1}),
        FromRows({least, least, 0, 0, least, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0}),
        FromRows({1e300, 1e-300, 0, 1, 2e299, 1, 0, 0, 0, 0, 1e300, 0, 1, 0, 0, -1e300}),
        FromRows({tiny, 2 * tiny, 3 * tiny, 0, 0, tiny, 0, 0, 0, 0, tiny, tiny, tiny, 0, 0, 0}),
        // Nearly equal singular values.
        Eigen::Vector4d(1, 1 + 1e-15, 1 - 1e-16, 1).asDiagonal(),
    };
    // Two-view systems as the merge builds them, including the same camera
    // twice (rank 2).
    list.push_back(TwoViewSystem(0, 1, Eigen::Vector3d(0.1, -0.2, 1.8)));
    list.push_back(TwoViewSystem(1, 3, Eigen::Vector3d(-0.3, 0.25, 2.2)));
    list.push_back(TwoViewSystem(0, 0, Eigen::Vector3d(0, 0, 1.5)));
    return list;
}

// Random matrices with a share of zeros, signed zeros, ones, subnormal and
// huge elements, some with equal rows or columns or symmetric.
MatrixList RandomMatrices(int count) {
    std::mt19937_64 random(17);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> kind(0, 9);
    MatrixList list;
    for (int i = 0; i < count; ++i) {
        Eigen::Matrix4d a;
        for (int e = 0; e < 16; ++e) {
            const int k = kind(random);
            const double value = normal(random);
            const double special[5] = {0.0, -0.0, std::ldexp(value, -1060), 1.0,
                                       std::ldexp(value, 900)};
            a.data()[e] = k < 5 ? special[k] : value;
        }
        if (i % 3 == 0) a.row(3) = a.row(1);
        if (i % 5 == 0) a.col(2) = a.col(0);
        if (i % 7 == 0) a = (a.transpose() * a).eval();
        if (!a.allFinite()) a.setIdentity();
        list.push_back(a);
    }
    return list;
}

// Decomposes list[first .. first + count) in one batch.
VectorList Batch(const MatrixList& list, std::size_t first, std::size_t count) {
    VectorList out(count);
    const Eigen::Matrix4d* a[kJacobiBatch];
    Eigen::Vector4d* x[kJacobiBatch];
    for (std::size_t i = 0; i < count; ++i) {
        a[i] = &list[first + i];
        x[i] = &out[i];
    }
    JacobiNullVectors(a, x, count);
    return out;
}

}  // namespace

TEST(JacobiNullVectorsTest, CraftedMatricesInEveryLaneMatchTheDecomposition) {
    const MatrixList crafted = CraftedMatrices();
    // Companions: one that needs many rotations, one that needs none.
    const Eigen::Matrix4d busy = TwoViewSystem(2, 3, Eigen::Vector3d(0.2, 0.1, 2.0));
    const Eigen::Matrix4d idle = Eigen::Vector4d(4, 3, 2, 1).asDiagonal();
    for (std::size_t m = 0; m < crafted.size(); ++m) {
        const Eigen::Vector4d expected = Reference(crafted[m]);
        for (std::size_t size = 1; size <= kJacobiBatch; ++size) {
            for (std::size_t lane = 0; lane < size; ++lane) {
                MatrixList batch;
                for (std::size_t i = 0; i < size; ++i)
                    batch.push_back(i == lane ? crafted[m] : (i % 2 ? busy : idle));
                const VectorList out = Batch(batch, 0, size);
                EXPECT_TRUE(SameBits(out[lane], expected))
                    << "matrix " << m << ", batch of " << size << ", lane " << lane << ":\n"
                    << crafted[m] << "\ngives " << out[lane].transpose() << ", not "
                    << expected.transpose();
                for (std::size_t i = 0; i < size; ++i) {
                    if (i != lane) {
                        EXPECT_TRUE(SameBits(out[i], Reference(batch[i]))) << m;
                    }
                }
            }
        }
    }
}

TEST(JacobiNullVectorsTest, RandomMatricesMatchTheDecomposition) {
    const MatrixList list = RandomMatrices(12000);
    std::size_t first = 0;
    std::size_t size = 1;
    int wrong = 0;
    while (first < list.size()) {
        const std::size_t count = std::min(size, list.size() - first);
        const VectorList out = Batch(list, first, count);
        for (std::size_t i = 0; i < count; ++i) {
            if (!SameBits(out[i], Reference(list[first + i])) && ++wrong <= 3)
                ADD_FAILURE() << "matrix " << first + i << ":\n" << list[first + i];
        }
        first += count;
        size = size % kJacobiBatch + 1;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(JacobiNullVectorsTest, MatrixThatIsNotFiniteGivesNaNAndSparesTheOthers) {
    MatrixList list = CraftedMatrices();
    list[1](2, 3) = std::numeric_limits<double>::infinity();
    list[2](0, 0) = std::numeric_limits<double>::quiet_NaN();
    const VectorList out = Batch(list, 0, 4);
    EXPECT_TRUE(out[1].array().isNaN().all());
    EXPECT_TRUE(out[2].array().isNaN().all());
    EXPECT_TRUE(SameBits(out[0], Reference(list[0])));
    EXPECT_TRUE(SameBits(out[3], Reference(list[3])));
}

// A batch of two-view triangulations gives each point exactly what the
// straightforward decomposition of its own design matrix gives, also where
// points are behind the cameras or not finite.
TEST(JacobiNullVectorsTest, BatchedTriangulationsMatchOneAtATime) {
    const rigfixture::Rig rig = rigfixture::MakeFourCameraRig();
    ProjectionMatrixList projections;
    for (std::size_t c = 0; c < rig.size(); ++c)
        projections.push_back(rigfixture::Projection(rig[c]));
    std::vector<TVector<float>> points = rigfixture::VolumePoints();
    points.push_back(TVector<float>(0.05f, 0.02f, -1.5f));  // behind the cameras
    std::vector<Eigen::Vector2d, Eigen::aligned_allocator<Eigen::Vector2d>> positions;
    std::vector<TwoViewTriangulation> items;
    std::vector<std::pair<std::size_t, std::size_t>> cameras;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::size_t a = i % rig.size();
        const std::size_t b = (i + 1 + i / rig.size()) % rig.size();
        cameras.push_back({a, b == a ? (a + 1) % rig.size() : b});
    }
    positions.reserve(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t c : {cameras[i].first, cameras[i].second}) {
            const Eigen::Vector3d x =
                projections[c] * Eigen::Vector4d(points[i].x, points[i].y, points[i].z, 1);
            positions.push_back(x.head<2>() / x(2));
        }
    }
    positions[4](1) = std::numeric_limits<double>::quiet_NaN();  // point 2: no point
    for (std::size_t i = 0; i < points.size(); ++i) {
        TwoViewTriangulation item;
        item.positions[0] = &positions[2 * i];
        item.positions[1] = &positions[2 * i + 1];
        item.projections[0] = &projections[cameras[i].first];
        item.projections[1] = &projections[cameras[i].second];
        item.found = i % 2 == 0;  // overwritten
        items.push_back(item);
    }
    TriangulateTwoViews(items.data(), items.size());

    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        const ProjectionMatrix& p0 = projections[cameras[i].first];
        const ProjectionMatrix& p1 = projections[cameras[i].second];
        Eigen::Matrix4d a;
        for (int v = 0; v < 2; ++v) {
            const ProjectionMatrix& p = v == 0 ? p0 : p1;
            const Eigen::Vector2d& x = positions[2 * i + static_cast<std::size_t>(v)];
            a.row(2 * v) = x(1) * p.row(2) - p.row(1);
            a.row(2 * v + 1) = p.row(0) - x(0) * p.row(2);
        }
        bool found = false;
        Eigen::Vector3d expected;
        if (a.allFinite()) {
            const Eigen::Vector4d h = Reference(a);
            expected = h.head<3>() / h(3);
            found = expected.allFinite() && p0.row(2).head<3>().dot(expected) + p0(2, 3) > 0 &&
                    p1.row(2).head<3>().dot(expected) + p1(2, 3) > 0;
        }
        ASSERT_EQ(items[i].found, found);
        if (found) {
            EXPECT_EQ(std::memcmp(items[i].point.data(), expected.data(), sizeof(double) * 3), 0)
                << items[i].point.transpose() << " / " << expected.transpose();
        }
        // The one-point entry gives the same.
        Eigen::Matrix2Xd views(2, 2);
        views.col(0) = positions[2 * i];
        views.col(1) = positions[2 * i + 1];
        Eigen::Vector3d single(7, 8, 9);
        EXPECT_EQ(NViewTriangulateAlgebraic(views, {p0, p1}, &single), found);
        if (found) {
            EXPECT_EQ(std::memcmp(single.data(), expected.data(), sizeof(double) * 3), 0);
        }
    }
    EXPECT_FALSE(items[2].found);
    EXPECT_FALSE(items.back().found);
}
