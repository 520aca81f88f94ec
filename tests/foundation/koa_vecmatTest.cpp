/*
 * Checks the vector and matrix routines against small results worked out by hand, against each
 * other and, for the 4x4 inverse, against TMatrix. Matrices are flat column-major arrays: element
 * (row r, column c) of an n by n matrix is at index c * n + r, so a 4x4 translation occupies
 * indices 12 to 14. Several tests pass the same array as input and result, which the routines have
 * to support. Warnings are checked by capturing the output stream around a single call.
 */
#include "foundation/koa_vecmat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/TMatrix.h"

namespace {

// Rounded to float, so its cosine is about -4e-8 instead of 0; results of rotations by it need a
// small tolerance.
const float kHalfPi = 1.5707963267948966f;

// A tolerance of 0 demands equal values. EXPECT_NEAR does not stop the loop, so one run reports
// every differing index.
void ExpectArrayNear(const float* actual, const float* expected, int n, float tol) {
    for (int i = 0; i < n; ++i) EXPECT_NEAR(actual[i], expected[i], tol) << "index " << i;
}

// Runs `print` on a memory stream and returns what it wrote.
template <typename Print>
std::string Printed(Print print) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    print(stream);
    // The stream sets buffer and size reliably only on a flush or close, so it is closed before
    // they are read. The buffer then belongs to the caller, who frees it.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(KoaVector, ResultMayOverwriteAnInput) {
    const float a[3] = {1, 2, 3};
    const float b[3] = {-2, 0.5f, 4};
    float expected[3];
    koa_crossprod_vect3(a, b, expected);
    EXPECT_FLOAT_EQ(expected[0], 2 * 4 - 3 * 0.5f);
    EXPECT_FLOAT_EQ(expected[1], 3 * -2 - 1 * 4);
    EXPECT_FLOAT_EQ(expected[2], 1 * 0.5f - 2 * -2);

    // The expected product is (6.5, -10, 4.5). If 6.5 were stored in first[0] too early, the
    // second component would become 3 * -2 - 6.5 * 4 = -32, so the routine must read its inputs
    // before overwriting them.
    float first[3] = {1, 2, 3};
    koa_crossprod_vect3(first, b, first);
    ExpectArrayNear(first, expected, 3, 0);
    float second[3] = {-2, 0.5f, 4};
    koa_crossprod_vect3(a, second, second);
    ExpectArrayNear(second, expected, 3, 0);

    float v[3] = {3, 0, 4};
    koa_normalize_vect3(v, v);
    const float unit[3] = {0.6f, 0, 0.8f};
    ExpectArrayNear(v, unit, 3, 1e-7f);
}

TEST(KoaVector, NormalizeOfZeroLeavesDestinationUntouched) {
    const float zero[4] = {0, 0, 0, 0};
    float dst[4] = {7, 8, 9, 10};
    koa_normalize_vect3(zero, dst);
    const float untouched[4] = {7, 8, 9, 10};
    ExpectArrayNear(dst, untouched, 4, 0);
    // Both calls reuse the dst that still holds 7 to 10, so one comparison afterwards covers the
    // two of them.
    koa_normalize_vect2(zero, dst);
    koa_normalize_vect4(zero, dst);
    ExpectArrayNear(dst, untouched, 4, 0);
}

TEST(KoaVector, DotProductSumsInDoublePrecision) {
    // In float, 1e8 + 1 rounds back to 1e8 and the sum would come out 0.
    const float a[3] = {1e8f, 1, -1e8f};
    const float ones[3] = {1, 1, 1};
    EXPECT_EQ(koa_dotprod_vect3(a, ones), 1.0f);
    // The difference is (3, 4), giving the distance 5.
    const float p[2] = {1, 2}, q[2] = {4, 6};
    EXPECT_FLOAT_EQ(koa_dist_vect2(p, q), 5.0f);
    float mid[2];
    koa_average_vect2(p, q, mid);
    EXPECT_FLOAT_EQ(mid[0], 2.5f);
    EXPECT_FLOAT_EQ(mid[1], 4.0f);
}

TEST(KoaMatrix, ProductsAndTransposeMayWorkInPlace) {
    // Column-major: a = [[1, 2, 3], [4, 5, 6], [7, 8, 10]] by rows.
    const float a[9] = {1, 4, 7, 2, 5, 8, 3, 6, 10};
    const float b[9] = {0, 1, 0, -1, 0, 0, 0, 0, 2};
    float expected[9];
    koa_mult_mat33mat33(a, b, expected);
    // Element (row 0, column 1) = row 0 of a times column 1 of b = -1.
    EXPECT_FLOAT_EQ(expected[3], -1.0f);

    float left[9];
    koa_copy_mat33(a, left);
    koa_mult_mat33mat33(left, b, left);
    ExpectArrayNear(left, expected, 9, 0);
    float right[9];
    koa_copy_mat33(b, right);
    koa_mult_mat33mat33(a, right, right);
    ExpectArrayNear(right, expected, 9, 0);

    float m[16];
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(i);
    // Index i held the value i, so after transposing, row 1, column 0 (index 1) must hold 4, the
    // former row 0, column 1.
    koa_transpose_mat44(m, m);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m[c * 4 + r], static_cast<float>(r * 4 + c));
    }

    float v[4] = {1, 2, 3, 1};
    float t[16];
    koa_ident_mat44(t);
    // Row 0, column 3: adds 5 to x because the vector's fourth component is 1.
    t[12] = 5;
    koa_mult_mat44vect4(t, v, v);
    const float moved[4] = {6, 2, 3, 1};
    ExpectArrayNear(v, moved, 4, 0);

    float inv[9];
    // The determinant of a is -3, so an inverse exists; a last element of 9 instead of 10 would
    // make it 0.
    koa_copy_mat33(a, inv);
    koa_invert_mat33(inv, inv);
    float product[9];
    koa_mult_mat33mat33(a, inv, product);
    float identity[9];
    koa_ident_mat33(identity);
    ExpectArrayNear(product, identity, 9, 1e-5f);
}

TEST(KoaMatrix, ProductAppliesTheRightFactorFirst) {
    float rotate[16], translate[16], both[16];
    koa_create_rotmat44Z(rotate, kHalfPi);
    koa_ident_mat44(translate);
    translate[12] = 1;
    // With the factors swapped, (1, 0, 0) would move to (2, 0, 0) first and end at (0, 2, 0).
    koa_mult_mat44mat44(translate, rotate, both);
    const float x[3] = {1, 0, 0};
    float out[3];
    koa_mult_mat44vect3(both, x, out);  // rotate to (0, 1, 0), then move by (1, 0, 0)
    const float expected[3] = {1, 1, 0};
    ExpectArrayNear(out, expected, 3, 1e-6f);
}

TEST(KoaMatrix, RotationsAndTranslation) {
    struct Case {
        void (*create)(float*, float);
        float in[3];
        float out[3];
    };
    // Each input axis turns onto the next one in the cycle x, y, z, x, so a rotation with the
    // wrong sign gives a negated result and fails.
    const Case cases[] = {
        {koa_create_rotmat44X, {0, 1, 0}, {0, 0, 1}},
        {koa_create_rotmat44Y, {0, 0, 1}, {1, 0, 0}},
        {koa_create_rotmat44Z, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        float m[16];
        koa_create_rotmat44X(m, 0);  // overwritten completely below
        c.create(m, kHalfPi);
        float out[3];
        koa_mult_mat44vect3(m, c.in, out);
        ExpectArrayNear(out, c.out, 3, 1e-6f);
        EXPECT_EQ(m[3], 0.0f);
        EXPECT_EQ(m[15], 1.0f);
    }

    float pose[16];
    koa_ident_mat44(pose);
    const float translation[3] = {1, 2, 3};
    koa_copy_vect3(translation, pose + 12);
    const float origin[3] = {0, 0, 0};
    float moved[3];
    koa_mult_mat44vect3(pose, origin, moved);
    ExpectArrayNear(moved, translation, 3, 0);
}

TEST(KoaMatrix, HomogeneousZeroDivisionWarnsAndReturnsUndivided) {
    // Third row (0, 0, 0): indices 2, 5 and 8 in column-major order.
    const float m[9] = {2, 0, 0, 0, 3, 0, 1, 1, 0};
    const float v[2] = {1, 1};
    float dst[2];
    testing::internal::CaptureStderr();
    // The undivided result is (2 + 1, 3 + 1) with divisor 0, so dst must hold (3, 4) as it stands.
    koa_mult_mat33vect2(m, v, dst);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Zero division in koa_mult_mat33vect2\n");
    EXPECT_FLOAT_EQ(dst[0], 3.0f);
    EXPECT_FLOAT_EQ(dst[1], 4.0f);

    float zero44[16];
    koa_zero_mat44(zero44);
    const float p[3] = {1, 2, 3};
    float q[3];
    testing::internal::CaptureStderr();
    koa_mult_mat44vect3(zero44, p, q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: Zero division in koa_mult_mat44vect3\n");

    // A regular homogeneous divisor.
    const float scale2[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2};
    koa_mult_mat33vect2(scale2, v, dst);
    EXPECT_FLOAT_EQ(dst[0], 0.5f);
    EXPECT_FLOAT_EQ(dst[1], 0.5f);
}

TEST(KoaMatrix, InvertNearlySingularGivesAdjugateWithMessage) {
    struct Case {
        float det;
        bool singular;
    };
    // The two determinants lie on either side of the limit below which the routine skips the
    // division by the determinant.
    for (const Case c : {Case{1e-9f, true}, Case{1e-7f, false}}) {
        SCOPED_TRACE(c.det);
        // diag(det, 1, 1): adjugate diag(1, det, det), inverse diag(1/det, 1, 1).
        float m[9];
        koa_ident_mat33(m);
        m[0] = c.det;
        float dst[9];
        testing::internal::CaptureStdout();
        koa_invert_mat33(m, dst);
        const std::string out = testing::internal::GetCapturedStdout();
        // Undivided, dst[0] is 1 and dst[4] is det; divided, they become 1/det (1e7 for 1e-7) and
        // 1.
        if (c.singular) {
            EXPECT_EQ(out, "koa_invert_mat33: Non-singular matrix, no inverse! (just adjoint)\n");
            EXPECT_FLOAT_EQ(dst[0], 1.0f);
            EXPECT_FLOAT_EQ(dst[4], c.det);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_FLOAT_EQ(dst[0], 1.0f / c.det);
            EXPECT_FLOAT_EQ(dst[4], 1.0f);
        }
    }

    float zero22[4] = {0, 0, 0, 0}, dst22[4];
    testing::internal::CaptureStdout();
    koa_invert_mat22(zero22, dst22);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "koa_invert_mat22: Non-singular matrix, no inverse! (just adjoint)\n");

    float zero44[16], dst44[16];
    koa_zero_mat44(zero44);
    // The 4x4 routine reports on standard error, while the 2x2 and 3x3 ones report on standard
    // output.
    testing::internal::CaptureStderr();
    koa_invert_mat44(zero44, dst44);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koa_invert_mat44: Non-singular matrix, no inverse! (just adjoint)\n");
}

TEST(KoaMatrix, Invert44MatchesTheRowMajorInverse) {
    float rx[16], rz[16], pose[16];
    koa_create_rotmat44X(rx, 0.3f);
    koa_create_rotmat44Z(rz, -1.1f);
    koa_mult_mat44mat44(rz, rx, pose);
    pose[12] = 0.5f;
    pose[13] = -2;
    pose[14] = 1.25f;
    // Rotations have determinant 1, and the translation column does not change it.
    EXPECT_NEAR(koa_determinant_mat44(pose), 1.0f, 1e-6);

    TMatrix<float> rowMajor = TMatrix<float>::FromColumnMajor(pose);
    rowMajor.Inverse();
    float expected[16];
    rowMajor.ToColumnMajor(expected);
    // Inverts in place, so the reference had to be taken from pose beforehand.
    koa_invert_mat44(pose, pose);
    ExpectArrayNear(pose, expected, 16, 1e-6f);
}

TEST(KoaMatrix, Determinants) {
    const float m22[4] = {1, 3, 2, 4};  // rows (1, 2), (3, 4)
    EXPECT_FLOAT_EQ(koa_determinant_mat22(m22), -2.0f);
    const float m33[9] = {2, 0, 0, 1, 3, 0, 5, 4, 7};  // upper triangular by rows
    EXPECT_FLOAT_EQ(koa_determinant_mat33(m33), 42.0f);
    float m44[16];
    koa_ident_mat44(m44);
    m44[0] = 2;
    m44[5] = 3;
    // The determinant stays 2 * 3 * 1 * 1 = 6; the 9 must not contribute.
    m44[4] = 9;  // row 0, column 1: still triangular
    EXPECT_FLOAT_EQ(koa_determinant_mat44(m44), 6.0f);
}

TEST(KoaPrint, FormatsAndOrder) {
    float identity[9];
    koa_ident_mat33(identity);
    EXPECT_EQ(Printed([&](FILE* s) { koa_print_mat33(s, identity); }),
              "1.000000 0.000000 0.000000 \n"
              "0.000000 1.000000 0.000000 \n"
              "0.000000 0.000000 1.000000 \n");
    // The first printed line is the first column.
    const float m22[4] = {1, 3, 2, 4};
    // Each number has six decimals and a trailing space, also before the line break.
    EXPECT_EQ(Printed([&](FILE* s) { koa_print_mat22(s, m22); }),
              "1.000000 3.000000 \n2.000000 4.000000 \n");
    const float v[3] = {-1.5f, 0, 2};
    EXPECT_EQ(Printed([&](FILE* s) { koa_print_vect3(s, v); }), "-1.500000 0.000000 2.000000 \n");
}

}  // namespace
