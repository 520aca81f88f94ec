// Projection matrices, pinhole projection, and two- and N-view linear
// triangulation, including the views that must yield no point.

#include <cmath>

#include <gtest/gtest.h>

#include "simcam/RigFixture.h"
#include "cameras/Triangulation.h"

namespace {

Eigen::Vector2d View(const ProjectionMatrix& p, const TVector<float>& point) {
    const Eigen::Vector3d x = p * Eigen::Vector4d(point.x, point.y, point.z, 1);
    // The third coordinate is the depth along the camera's axis. Behind the camera it is negative,
    // but the division still gives a finite pixel, which a later test makes use of.
    return x.head<2>() / x(2);
}

// Views of a point through the first `count` cameras of a rig.
void Views(const rigfixture::Rig& rig, size_t count, const TVector<float>& point,
           Eigen::Matrix2Xd* points, ProjectionMatrixList* projections) {
    points->resize(2, static_cast<Eigen::Index>(count));
    projections->clear();
    for (size_t i = 0; i < count; ++i) {
        projections->push_back(rigfixture::Projection(rig[i]));
        // Column i of the points and entry i of the projections belong to the same camera, the
        // pairing that triangulation expects.
        points->col(static_cast<Eigen::Index>(i)) = View(projections->back(), point);
    }
}

}  // namespace

TEST(TriangulationTest, ProjectionMatrixOfTheDefaultCamera) {
    rigfixture::Rig rig(1);
    const TMatrix<float> p = ConstructProjectionMatrix(rig[0]);
    EXPECT_NEAR(p(0, 0), 583.333f, 1e-3);
    EXPECT_FLOAT_EQ(p(0, 1), 0);
    EXPECT_FLOAT_EQ(p(0, 2), 320);
    // The last column is the intrinsic matrix times the translation: 583.333 * 0.1 + 320 * 0 =
    // 58.333.
    EXPECT_NEAR(p(0, 3), 0.1f * 583.333f, 1e-3);
    EXPECT_NEAR(p(1, 1), 583.333f, 1e-3);
    EXPECT_FLOAT_EQ(p(1, 2), 240);
    EXPECT_FLOAT_EQ(p(2, 2), 1);
    EXPECT_FLOAT_EQ(p(3, 3), 1);

    TPoint<float> onAxis;
    // The camera's centre is at x = -0.1, so a point with that x lies on its axis and must land on
    // the principal point whatever its depth.
    CalculateProjection(rig[0], TVector<float>(-0.1f, 0, 2), onAxis);
    EXPECT_FLOAT_EQ(onAxis.x, 320);
    EXPECT_FLOAT_EQ(onAxis.y, 240);
}

TEST(TriangulationTest, ProjectionAgreesWithTheRigCameras) {
    rigfixture::Rig rig = rigfixture::MakeFourCameraRig();
    for (size_t i = 0; i < rig.size(); ++i) {
        for (const TVector<float>& p : rigfixture::VolumePoints()) {
            TPoint<float> pixel;
            CalculateProjection(rig[i], p, pixel);
            // The expected pixel is computed separately in double, so the tolerance only has to
            // cover float rounding.
            const TPoint<double> expected = rigfixture::IdealPixel(rig[i], p);
            EXPECT_NEAR(pixel.x, expected.x, 1e-3);
            EXPECT_NEAR(pixel.y, expected.y, 1e-3);
        }
    }
}

TEST(TriangulationTest, ExactViewsGiveThePointBack) {
    rigfixture::Rig stereo = rigfixture::MakeStereoRig();
    rigfixture::Rig four = rigfixture::MakeFourCameraRig();
    for (const TVector<float>& p : rigfixture::VolumePoints()) {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
        const Eigen::Vector3d expected(p.x, p.y, p.z);
        const ProjectionMatrix p0 = rigfixture::Projection(stereo[0]);
        const ProjectionMatrix p1 = rigfixture::Projection(stereo[1]);
        Eigen::Vector3d dlt(0, 0, 0);
        ASSERT_TRUE(TriangulateDLT(p0, View(p0, p), p1, View(p1, p), &dlt));
        // The views stay in double and are never rounded to float pixels, which is why the limit
        // can be as tight as 1e-9.
        EXPECT_LT((dlt - expected).norm(), 1e-9);

        // Two views are the fewest that fix a point; three and four give more equations than
        // needed, which must still agree on exact input.
        for (size_t views : {2u, 3u, 4u}) {
            Eigen::Matrix2Xd points;
            ProjectionMatrixList projections;
            Views(four, views, p, &points, &projections);
            Eigen::Vector3d x(0, 0, 0);
            ASSERT_TRUE(NViewTriangulateAlgebraic(points, projections, &x)) << views;
            EXPECT_LT((x - expected).norm(), 1e-9) << views;
        }
    }
}

TEST(TriangulationTest, ViewsOfNoPointInFrontYieldNoPoint) {
    rigfixture::Rig stereo = rigfixture::MakeStereoRig();
    const ProjectionMatrix p0 = rigfixture::Projection(stereo[0]);
    const ProjectionMatrix p1 = rigfixture::Projection(stereo[1]);
    const Eigen::Vector3d sentinel(7, 8, 9);

    // A point behind both cameras projects to pixels as well; they must not
    // triangulate to it.
    const TVector<float> behind(0.05f, 0.02f, -1.5f);
    Eigen::Vector3d out = sentinel;
    // The two lines of sight do meet at this point, so the linear solution exists; it has to be
    // refused for its negative depth, leaving the output at the sentinel.
    EXPECT_FALSE(TriangulateDLT(p0, View(p0, behind), p1, View(p1, behind), &out));
    EXPECT_EQ(out, sentinel);

    Eigen::Matrix2Xd points(2, 2);
    points.col(0) = View(p0, behind);
    points.col(1) = View(p1, behind);
    const ProjectionMatrixList projections = {p0, p1};
    EXPECT_FALSE(NViewTriangulateAlgebraic(points, projections, &out));
    EXPECT_EQ(out, sentinel);

    // Not a number in the views.
    points(0, 0) = NAN;
    EXPECT_FALSE(NViewTriangulateAlgebraic(points, projections, &out));
    EXPECT_FALSE(TriangulateDLT(p0, points.col(0), p1, points.col(1), &out));
    EXPECT_EQ(out, sentinel);

    // Two identical cameras see the same pixel: the ray is determined, the
    // point on it is not; the null space may pick any point of it, but never
    // one behind the camera.
    Eigen::Matrix2Xd same(2, 2);
    same.col(0) = View(p0, TVector<float>(0, 0, 1.5f));
    same.col(1) = same.col(0);
    Eigen::Vector3d maybe = sentinel;
    // Either outcome is accepted here. If a point is returned, the third row of p0 gives its
    // depth, which must be positive.
    if (NViewTriangulateAlgebraic(same, {p0, p0}, &maybe)) {
        EXPECT_GT((p0 * Eigen::Vector4d(maybe(0), maybe(1), maybe(2), 1))(2), 0);
    }

    // More views than projection matrices.
    Eigen::Matrix2Xd three(2, 3);
    three.setZero();
    // Three columns against the two matrices still in projections: the mismatch must end in false,
    // with the output untouched.
    EXPECT_FALSE(NViewTriangulateAlgebraic(three, projections, &out));
    EXPECT_EQ(out, sentinel);
}

TEST(TriangulationTest, SolveAndHomogeneousHelpers) {
    Eigen::Matrix<double, Eigen::Dynamic, 4> a(3, 4);
    a << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0;
    Eigen::Vector4d x;
    // Three rows leave a fourth unknown free, so a null vector is certain: (0, 0, 0, 1) up to
    // sign, with a residual of exactly 0.
    EXPECT_EQ(Solve(&a, &x), 0.0);
    EXPECT_NEAR(std::fabs(x(3)), 1.0, 1e-12);

    Eigen::Matrix<double, Eigen::Dynamic, 4> b(4, 4);
    b.setIdentity();
    b(3, 3) = 0.25;
    // With full rank there is no null vector, and Solve returns the smallest singular value with
    // its unit vector. For the diagonal 1, 1, 1, 0.25 that is 0.25 along the fourth axis; the sign
    // is arbitrary, hence the fabs.
    EXPECT_NEAR(Solve(&b, &x), 0.25, 1e-12);
    EXPECT_NEAR(std::fabs(x(3)), 1.0, 1e-12);

    // The sign of the null-space vector does not matter.
    Eigen::Vector3d e;
    // Dividing by the last coordinate gives (2, 4, 6) / 2 = (1, 2, 3), exact in binary, so plain
    // equality works.
    HomogeneousToEuclidean(Eigen::Vector4d(2, 4, 6, 2), &e);
    EXPECT_EQ(e, Eigen::Vector3d(1, 2, 3));
    HomogeneousToEuclidean(Eigen::Vector4d(-2, -4, -6, -2), &e);
    EXPECT_EQ(e, Eigen::Vector3d(1, 2, 3));
}
