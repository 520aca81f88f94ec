// Closed-form rigid alignment of corresponding point lists.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/PointSetAlign.h"

namespace {

// Checks PointSetAlign, which fits a rotation and translation that carry a source list onto a
// target list matched by index. The tests share a five-point model, which Transformed moves by a
// known matrix to make the target. The fitted matrix and its cost are then compared with that
// motion, after extra points, mirroring or noise have been added where the test calls for it. The
// model's points do not lie in one plane, so no rotation can turn it into its mirror image.
const std::vector<TVector<float>> kModel = {
    {0, 0, 0}, {0.1f, 0, 0}, {0, 0.08f, 0}, {0.02f, 0.03f, 0.05f}, {-0.04f, 0.01f, 0.02f}};

std::vector<TVector<float>> Transformed(const TMatrix<float>& m,
                                        const std::vector<TVector<float>>& points) {
    std::vector<TVector<float>> out;
    for (const auto& p : points) out.push_back(m.TransformPoint(p));
    return out;
}

// Compares all 16 entries, bottom row included. A tolerance of 0 demands equal values, and a NaN
// entry fails at any tolerance.
void ExpectMatrixNear(const TMatrix<float>& actual, const TMatrix<float>& expected, float tol) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual(r, c), expected(r, c), tol) << r << "," << c;
    }
}

// Expands the upper left 3x3 block along its first row, leaving the translation out. A rotation
// gives +1, a reflection -1.
float Determinant3(const TMatrix<float>& m) {
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) -
           m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

}  // namespace

TEST(AlignmentTest, KnownRigidMotionsAreRecovered) {
    TMatrix<float> turnZ = TMatrix<float>::Identity();  // 90 degrees about z
    turnZ(0, 0) = 0;
    turnZ(0, 1) = -1;
    turnZ(1, 0) = 1;
    turnZ(1, 1) = 0;
    turnZ.SetTranslation(TVector<float>(1, 2, 3));

    TMatrix<float> general = TMatrix<float>::Identity();  // about (1, 1, 1) by 120 degrees
    // The columns become (0, 1, 0), (0, 0, 1) and (1, 0, 0), so x goes to y, y to z and z to x.
    // The trace is 0, and (0 - 1) / 2 = -0.5 is the cosine of 120 degrees.
    general(0, 0) = 0;
    general(0, 2) = 1;
    general(1, 0) = 1;
    general(1, 1) = 0;
    general(2, 1) = 1;
    general(2, 2) = 0;
    general.SetTranslation(TVector<float>(-0.5f, 0.25f, 1.5f));

    for (const TMatrix<float>& motion : {TMatrix<float>::Identity(), turnZ, general}) {
        PointSetAlign align(kModel, Transformed(motion, kModel));
        ExpectMatrixNear(align.transform, motion, 1e-5f);
        EXPECT_NEAR(align.GetCost(), 0.0f, 1e-5f);
    }
}

TEST(AlignmentTest, ExtraTargetPointsAreIgnored) {
    TMatrix<float> motion = TMatrix<float>::Identity();
    motion.SetTranslation(TVector<float>(0.3f, 0, -0.2f));
    std::vector<TVector<float>> target = Transformed(motion, kModel);
    // Must be built before the target grows: it is the five-to-five result that the five-to-seven
    // alignment has to equal exactly.
    const PointSetAlign exact(kModel, target);
    target.push_back(TVector<float>(50, 50, 50));
    target.push_back(TVector<float>(-9, 0, 4));
    const PointSetAlign extra(kModel, target);
    ExpectMatrixNear(extra.transform, exact.transform, 0);
    EXPECT_EQ(extra.GetCost(), exact.GetCost());
}

TEST(AlignmentTest, MirrorImageGivesAProperRotation) {
    std::vector<TVector<float>> mirrored = kModel;
    for (auto& p : mirrored) p.x = -p.x;
    const PointSetAlign align(kModel, mirrored);
    // A fit that allowed reflections would match the points perfectly with determinant -1.
    // Demanding +1 therefore leaves a residual, which the cost check below looks for.
    EXPECT_NEAR(Determinant3(align.transform), 1.0f, 1e-5f);
    EXPECT_GT(align.GetCost(), 1e-3f);
    EXPECT_EQ(align.transform(3, 0), 0);
    EXPECT_EQ(align.transform(3, 3), 1);
}

TEST(AlignmentTest, NoisyPointsGiveTheLeastSquaresPose) {
    TMatrix<float> motion = TMatrix<float>::Identity();
    motion.SetTranslation(TVector<float>(0.1f, 0.2f, 1.5f));
    std::vector<TVector<float>> target = Transformed(motion, kModel);
    const float noise[5][3] = {{5e-4f, -3e-4f, 2e-4f},
                               {-4e-4f, 1e-4f, -2e-4f},
                               {2e-4f, 4e-4f, 1e-4f},
                               {-3e-4f, -2e-4f, 3e-4f},
                               {1e-4f, 1e-4f, -4e-4f}};
    for (size_t i = 0; i < target.size(); ++i) {
        target[i] += TVector<float>(noise[i][0], noise[i][1], noise[i][2]);
    }
    const PointSetAlign align(kModel, target);
    ExpectMatrixNear(align.transform, motion, 1e-2f);
    // The noise vectors are about 4e-4 to 6e-4 long, so the bounds bracket a residual of that
    // size.
    EXPECT_GT(align.GetCost(), 1e-4f);
    EXPECT_LT(align.GetCost(), 1e-3f);
}

// Points that are not numbers, infinite, or finite but so large that the
// sums overflow give a transform that is not a number; nothing is thrown.
TEST(AlignmentTest, UnusablePointsGiveATransformThatIsNotANumber) {
    const std::vector<TVector<float>> source = {
        {0, 0, 0}, {0.1f, 0, 0}, {0, 0.1f, 0}, {0.1f, 0.1f, 0}};
    for (float v : {std::nanf(""), INFINITY, -3e38f}) {
        SCOPED_TRACE(v);
        // With -3e38 each coordinate is still finite, but the first two y values add up to -6e38,
        // past the float limit of about 3.4e38.
        const std::vector<TVector<float>> target = {{v, v, 1}, {-v, v, 1}, {v, -v, 1}, {-v, -v, 1}};
        // Finite until the alignment's result is stored, so a throw cannot
        // leave it unset (or pass the check below).
        TMatrix<float> transform = TMatrix<float>::Identity();
        EXPECT_NO_THROW(transform = PointSetAlign(source, target).transform);
        bool anyNotFinite = false;
        for (float m : transform.m) anyNotFinite = anyNotFinite || !std::isfinite(m);
        EXPECT_TRUE(anyNotFinite);
    }
}
