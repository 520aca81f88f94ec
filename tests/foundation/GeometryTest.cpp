/*
 * Checks the matrix, quaternion, vector and point templates on values that can be worked out by
 * hand and on random rotations. RotationX, RotationY and RotationZ build the inputs independently
 * of the code under test, and ExpectMatrixNear and AngleDistance compare results within a
 * tolerance. Many tests go there and back: a matrix times its inverse, Euler angles rebuilt into a
 * rotation, a quaternion turned into a matrix again. Others pin down the edges, such as singular
 * matrices, gimbal lock, zero lengths and rounding just past 1. The stream tests fix the printed
 * text character by character.
 */
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"

namespace {

const double kPi = 3.141592653589793;

double Radians(double degrees) {
    return degrees * kPi / 180.0;
}

// Right-handed elementary rotations for column vectors, as poses use them.
TMatrix<float> RotationX(double degrees) {
    const float c = static_cast<float>(std::cos(Radians(degrees)));
    const float s = static_cast<float>(std::sin(Radians(degrees)));
    TMatrix<float> m = TMatrix<float>::Identity();
    // Elements are addressed as (row, column). Starting from the identity leaves the axis of the
    // turn and the translation column as they are.
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

TMatrix<float> RotationY(double degrees) {
    const float c = static_cast<float>(std::cos(Radians(degrees)));
    const float s = static_cast<float>(std::sin(Radians(degrees)));
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = c;
    m(0, 2) = s;
    // The minus sign is below the diagonal here, unlike in the other two, because a positive turn
    // about y takes z towards x. It also puts the plain sine at (0, 2), which the Euler angle
    // tests rely on.
    m(2, 0) = -s;
    m(2, 2) = c;
    return m;
}

TMatrix<float> RotationZ(double degrees) {
    const float c = static_cast<float>(std::cos(Radians(degrees)));
    const float s = static_cast<float>(std::sin(Radians(degrees)));
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = c;
    // For column vectors the minus sign belongs above the diagonal: at 90 degrees (1, 0, 0)
    // becomes (0, 1, 0).
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    return m;
}

// Walks the 16 stored values directly, so the component number in a failure is a storage index and
// not a row and column.
void ExpectMatrixNear(const TMatrix<float>& actual, const TMatrix<float>& expected, float tol) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.m[i], expected.m[i], tol) << "component " << i;
    }
}

// The difference of two angles in degrees, taking 0 and 360 as equal.
double AngleDistance(double a, double b) {
    // For 359.9995 and 0 the remainder is 359.9995, and the shorter way round gives 0.0005. A
    // plain difference would fail the test although the angles nearly agree.
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// For a rotation R with translation t, the inverse has the transpose of R as its rotation and
// minus that transpose times t as its translation. The expected matrix is built that way, without
// calling Inverse.
TEST(GeometryMatrix, InverseOfRigidTransformIsTransposeAndBackTranslation) {
    TMatrix<float> pose = RotationZ(30) * RotationY(-50) * RotationX(120);
    pose.SetTranslation(TVector<float>(0.4f, -1.25f, 2.5f));
    TMatrix<float> inverse = pose;
    inverse.Inverse();

    TMatrix<float> expected = pose.Transposed();
    // Transposing the whole 4x4 matrix moves the translation into the bottom row, where a rigid
    // transform has zeros.
    expected(3, 0) = expected(3, 1) = expected(3, 2) = 0;
    const TVector<float> back = -pose.Transposed().RotateVector(pose.GetTranslation());
    expected.SetTranslation(back);
    ExpectMatrixNear(inverse, expected, 1e-5f);
    ExpectMatrixNear(inverse * pose, TMatrix<float>::Identity(), 1e-5f);
    EXPECT_TRUE(inverse.IsHomogenised());
}

TEST(GeometryMatrix, InverseOfGeneralMatrix) {
    // The bottom row is 1, 0, 0, 2, so a shortcut for rigid transforms would give a wrong result
    // here. The determinant is 30, far from singular.
    const float values[16] = {2, 0, 1, 3, 1, 4, 0, -1, 0, 2, 5, 1, 1, 0, 0, 2};
    const TMatrix<float> m = TMatrix<float>::FromRowMajor(values);
    TMatrix<float> inverse = m;
    inverse.Inverse();
    // Both orders are checked, since each product goes through different rows and columns of the
    // computed inverse.
    ExpectMatrixNear(m * inverse, TMatrix<float>::Identity(), 1e-5f);
    ExpectMatrixNear(inverse * m, TMatrix<float>::Identity(), 1e-5f);
}

TEST(GeometryMatrix, InverseOfSingularMatrixReportsAndKeepsIt) {
    // The second row is twice the first, so the determinant is 0 although the matrix is not all
    // zeros.
    const float rankTwo[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const TMatrix<float>& singular :
         {TMatrix<float>::FromRowMajor(std::vector<float>(16, 0.0f).data()),
          TMatrix<float>::FromRowMajor(rankTwo)}) {
        // Inverse works in place, so a copy is inverted and the original stays for the comparison.
        TMatrix<float> m = singular;
        testing::internal::CaptureStdout();
        m.Inverse();
        // The message is compared whole, so its text, its line feed and its going to standard
        // output are all part of what is tested.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Singular matrix in Matrix::Inverse()\n");
        EXPECT_EQ(m, singular);
    }
}

TEST(GeometryMatrix, EulerAnglesOfKnownRotations) {
    struct Case {
        const char* name;
        TMatrix<float> m;
        float x, y, z;
    };
    // Expected angles lie in [0, 360), so a turn of -30 is listed as 330 and -45 as 315. The
    // combined cases multiply x, y, z from left to right, the order in which GetEulerAngles takes
    // a rotation apart. At y = 89.5 the cosine is still about 0.0087, enough to tell x and z
    // apart.
    const Case cases[] = {
        {"identity", TMatrix<float>::Identity(), 0, 0, 0},
        {"-30 about x", RotationX(-30), 330, 0, 0},
        {"40 about y", RotationY(40), 0, 40, 0},
        {"-45 about z", RotationZ(-45), 0, 0, 315},
        {"x then y then z", RotationX(10) * RotationY(20) * RotationZ(30), 10, 20, 30},
        {"close to gimbal lock", RotationX(25) * RotationY(89.5) * RotationZ(5), 25, 89.5f, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects -1, so an output that was never written shows up as an error.
        float x = -1, y = -1, z = -1;
        c.m.GetEulerAngles(x, y, z);
        EXPECT_NEAR(AngleDistance(x, c.x), 0, 1e-3);
        EXPECT_NEAR(AngleDistance(y, c.y), 0, 1e-3);
        EXPECT_NEAR(AngleDistance(z, c.z), 0, 1e-3);
    }
}

TEST(GeometryMatrix, EulerAnglesInGimbalLockPutTheTurnIntoZ) {
    // m(0,2) = 1 means y = 90 degrees; x is then 0 and z comes from row 1.
    const TMatrix<float> m = RotationY(90) * RotationZ(35);
    TMatrix<float> locked = m;
    // Set to exactly 1, so that the locked case does not depend on how the product above was
    // rounded.
    locked(0, 2) = 1.0f;
    float x, y, z;
    locked.GetEulerAngles(x, y, z);
    EXPECT_EQ(x, 0.0f);
    EXPECT_NEAR(y, 90.0f, 1e-4);
    // Row 1 of the product is row 1 of the turn about z, that is sin 35, cos 35, 0, so the
    // expected value comes to 35 degrees.
    EXPECT_NEAR(z, std::atan2(m(1, 0), m(1, 1)) * 180.0 / kPi, 1e-4);
}

TEST(GeometryMatrix, EulerAnglesStayFiniteAndInRange) {
    // Rounding can leave m(0,2) just outside [-1, 1]; no NaN may come out.
    for (float sine : {1.0000001f, 1.00001f, -1.0000001f, -1.00001f}) {
        TMatrix<float> m = TMatrix<float>::Identity();
        // With zeros for the cosines this is a quarter turn about y whose sine is slightly too
        // large. An arc sine of such a value is NaN unless it is limited first.
        m(0, 0) = 0;
        m(0, 2) = sine;
        m(2, 0) = -sine;
        m(2, 2) = 0;
        float x, y, z;
        m.GetEulerAngles(x, y, z);
        EXPECT_FALSE(std::isnan(x) || std::isnan(y) || std::isnan(z)) << sine;
        // The negative sines mean -90 degrees, which is 270 in the range used here.
        EXPECT_NEAR(AngleDistance(y, sine > 0 ? 90 : 270), 0, 1e-3) << sine;
    }
    // All angles in [0, 360), including those a hair below zero.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    // Adding 360 to -0.000001 in float gives 360 itself, because floats near 360 are about 0.00003
    // apart. These turns check that such a result does not leave the half-open range.
    std::vector<TMatrix<float>> rotations = {RotationX(-1e-6), RotationZ(-1e-6),
                                             RotationX(-1e-6) * RotationZ(-1e-6)};
    for (int i = 0; i < 500; ++i) {
        // Halving the middle angle keeps y between -90 and 90 degrees, where its cosine is not
        // negative. The fixed seed repeats the same turns on each run.
        rotations.push_back(RotationX(angle(random)) * RotationY(angle(random) / 2) *
                            RotationZ(angle(random)));
    }
    for (const TMatrix<float>& m : rotations) {
        float x, y, z;
        m.GetEulerAngles(x, y, z);
        for (float a : {x, y, z}) {
            ASSERT_GE(a, 0.0f);
            ASSERT_LT(a, 360.0f);
        }
        // The angles rebuild the rotation.
        ExpectMatrixNear(RotationX(x) * RotationY(y) * RotationZ(z), m, 2e-4f);
    }
}

TEST(GeometryQuaternion, FromMatrixBranches) {
    struct Case {
        const char* name;
        TMatrix<float> m;
        TQuaternion<float> expected;
    };
    // The sine and cosine of 45 degrees, which is half of the 90 degree turns below.
    const float h = static_cast<float>(std::sqrt(0.5));
    // Half turns have w = 0, so the vector part cannot be found by dividing by w; the largest
    // diagonal element has to lead instead. About y, for example, the diagonal is -1, 1, -1 and
    // element 1 is chosen.
    const Case cases[] = {
        {"identity (trace branch)", TMatrix<float>::Identity(), {1, 0, 0, 0}},
        {"180 about y (diagonal i = 1)", RotationY(180), {0, 0, 1, 0}},
        {"180 about x (diagonal i = 0)", RotationX(180), {0, 1, 0, 0}},
        {"180 about z (diagonal i = 2)", RotationZ(180), {0, 0, 0, 1}},
        // The conjugate of the textbook quaternion: the vector part points
        // against the axis of the turn.
        {"90 about z", RotationZ(90), {h, 0, 0, -h}},
        {"-90 about x", RotationX(-90), {h, h, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TQuaternion<float> q;
        q.CreateFromMatrix(c.m);
        // Compares component by component, so the sign is fixed too: the negated quaternion is the
        // same orientation but would fail.
        EXPECT_NEAR(q.w, c.expected.w, 1e-6);
        EXPECT_NEAR(q.x, c.expected.x, 1e-6);
        EXPECT_NEAR(q.y, c.expected.y, 1e-6);
        EXPECT_NEAR(q.z, c.expected.z, 1e-6);
        EXPECT_NEAR(q.Length(), 1.0f, 1e-6);
    }
}

// ToRotationMatrix has to follow the same conjugate convention as CreateFromMatrix. If only one of
// them changed, the result would be the transposed rotation and this test would fail.
TEST(GeometryQuaternion, RotationMatrixUndoesCreateFromMatrix) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int i = 0; i < 200; ++i) {
        const TMatrix<float> m =
            RotationZ(angle(random)) * RotationY(angle(random)) * RotationX(angle(random));
        TQuaternion<float> q;
        q.CreateFromMatrix(m);
        ExpectMatrixNear(q.ToRotationMatrix(), m, 1e-5f);
    }
}

TEST(GeometryQuaternion, AngularDifference) {
    TQuaternion<float> identity;
    identity.CreateFromMatrix(TMatrix<float>::Identity());
    for (const TMatrix<float>& turn : {RotationX(90), RotationY(-90), RotationZ(90)}) {
        TQuaternion<float> q;
        q.CreateFromMatrix(turn);
        EXPECT_NEAR(identity.GetAngularDifference(q), 90.0f, 1e-3);
        EXPECT_NEAR(q.GetAngularDifference(identity), 90.0f, 1e-3);
        // q and -q are the same orientation.
        EXPECT_NEAR(q.GetAngularDifference(-q), 0.0f, 1e-2);
    }
    // A quaternion too short to invert is measured against the identity.
    TQuaternion<float> q;
    q.CreateFromMatrix(RotationY(60));
    // Its length is 0.00001, and GetInverse answers the identity for this same value in
    // InverseAndProduct. The 60 degrees are therefore those of q alone.
    const TQuaternion<float> tiny(1e-5f, 0, 0, 0);
    EXPECT_NEAR(q.GetAngularDifference(tiny), 60.0f, 1e-3);
}

TEST(GeometryQuaternion, AngularDifferenceOfEqualOrientationsIsNeverNaN) {
    // The normalised difference can have w a rounding step above 1.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> angle(-180.0, 180.0);
    for (int i = 0; i < 2000; ++i) {
        TQuaternion<float> q;
        q.CreateFromMatrix(RotationZ(angle(random)) * RotationX(angle(random)));
        const float difference = q.GetAngularDifference(q);
        ASSERT_FALSE(std::isnan(difference));
        // The arc cosine is steep near 1: with w one float step below 1, twice the arc cosine is
        // already about 0.04 degrees. A much tighter tolerance would fail on rounding alone.
        ASSERT_NEAR(difference, 0.0f, 0.1f);
    }
}

TEST(GeometryQuaternion, NormalizeOfZeroReportsOnceAndKeepsZeros) {
    // Relies on the default constructor setting all four components to 0.
    TQuaternion<float> zero;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(zero.Normalize());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Zero length quaternion in TQuaternion::Normalize()\n");
    EXPECT_EQ(zero, TQuaternion<float>(0, 0, 0, 0));

    // The length is 5, from 3 and 4, which gives 0.6 and 0.8.
    TQuaternion<float> q(0, 3, 0, 4);
    EXPECT_TRUE(q.Normalize());
    EXPECT_EQ(q, TQuaternion<float>(0, 0.6f, 0, 0.8f));
}

TEST(GeometryQuaternion, InverseAndProduct) {
    // Not of unit length on purpose: the squared length is 30, so the inverse is the conjugate
    // divided by 30. The bare conjugate would make w of the product 30 instead of 1.
    const TQuaternion<float> q(1, 2, 3, 4);
    const TQuaternion<float> product = q * q.GetInverse();
    EXPECT_NEAR(product.w, 1.0f, 1e-6);
    EXPECT_NEAR(product.x, 0.0f, 1e-6);
    EXPECT_NEAR(product.y, 0.0f, 1e-6);
    EXPECT_NEAR(product.z, 0.0f, 1e-6);
    EXPECT_EQ(TQuaternion<float>(1e-5f, 0, 0, 0).GetInverse(), TQuaternion<float>::Identity());
}

TEST(GeometryStream, VectorAndMatrixTexts) {
    std::ostringstream text;
    text << TVector<float>();
    EXPECT_EQ(text.str(), "[0, 0, 0, 1]");

    text.str("");
    text << TMatrix<float>::Identity();
    EXPECT_EQ(text.str(), "[1, 0, 0, 0\r\n 0, 1, 0, 0\r\n 0, 0, 1, 0\r\n 0, 0, 0, 1]");

    // The width set before the call applies to every component.
    text.str("");
    text.width(4);
    text << TVector<float>(1.5f, -2, 3);
    EXPECT_EQ(text.str(), "[ 1.5,   -2,    3,    1]");
    text.str("");
    // The width of the previous write must be used up by now, as the text expected below has no
    // padding. The precision stays set on the stream and shortens 3.14159 to 3.14.
    text.precision(3);
    text << TVector<float>(3.14159f, 0, 0, 1);
    EXPECT_EQ(text.str(), "[3.14, 0, 0, 1]");
}

TEST(GeometryStream, LayoutWords) {
    std::ostringstream text;
    // The layout is kept in the stream's own iword storage, with m_alloc as the index, so it
    // affects this stream only. The value 2 prints the matrix on one line.
    text.iword(TMatrix<float>::m_alloc) = 2;
    text << TMatrix<float>::Identity();
    EXPECT_EQ(text.str(), "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]");

    text.str("");
    text.iword(TVector<float>::m_alloc) = 4;
    text << TVector<float>(1, 2, 3);
    EXPECT_EQ(text.str(), "1 2 3 1");
    // With a shared index, choosing a layout for vectors would also change the one for matrices.
    EXPECT_NE(TMatrix<float>::m_alloc, TVector<float>::m_alloc);
}

TEST(GeometryVector, ArithmeticAndTransforms) {
    const TVector<float> x(1, 0, 0), y(0, 1, 0);
    EXPECT_EQ(x.Cross(y), TVector<float>(0, 0, 1));
    EXPECT_EQ(x.Dot(y), 0.0f);
    EXPECT_EQ(TVector<float>(3, 4, 12).Length(), 13.0f);
    EXPECT_EQ(TVector<float>(1, 1, 1).DistanceTo(TVector<float>(4, 5, 1)), 5.0f);
    // Arithmetic must leave w at 1. Treated like the other components it would come out as 2 + 1 -
    // 1 = 2.
    EXPECT_EQ((x * 2.0f + y - x).w, 1.0f);

    TVector<float> zero(0, 0, 0);
    EXPECT_FALSE(zero.Normalize());
    EXPECT_EQ(zero, TVector<float>(0, 0, 0));

    TMatrix<float> pose = RotationZ(90);
    pose.SetTranslation(TVector<float>(1, 2, 3));
    // The quarter turn takes (1, 0, 0) to (0, 1, 0), and the translation (1, 2, 3) then gives (1,
    // 3, 3).
    const TVector<float> moved = pose.TransformPoint(x);
    EXPECT_NEAR(moved.x, 1.0f, 1e-6);
    EXPECT_NEAR(moved.y, 3.0f, 1e-6);
    EXPECT_NEAR(moved.z, 3.0f, 1e-6);
    // The product with a vector whose w is 1 includes the translation, so it must agree with
    // TransformPoint.
    const TVector<float> homogeneous = pose * x;
    EXPECT_EQ(homogeneous, moved);
    // The column-major copy keeps the translation at 12 to 14.
    float columns[16];
    pose.ToColumnMajor(columns);
    EXPECT_EQ(columns[12], 1.0f);
    EXPECT_EQ(columns[13], 2.0f);
    EXPECT_EQ(columns[14], 3.0f);
    EXPECT_EQ(TMatrix<float>::FromColumnMajor(columns), pose);

    const TPoint<int> p(3, 4);
    EXPECT_EQ(p + TPoint<int>(1, 1) - TPoint<int>(2, 2), TPoint<int>(2, 3));
}

}  // namespace
