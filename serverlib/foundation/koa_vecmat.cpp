/*
 * Does vector and matrix arithmetic on bare float arrays of sizes 2, 3 and 4, with the size fixed
 * at compile time. Callers enter through the C functions at the bottom, which choose a size and
 * pass their pointers straight to the templates at the top. Larger operations are built from
 * smaller ones: inversion divides an adjugate by a determinant, both of which reduce to
 * determinants of ever smaller minors, and the homogeneous products run through the plain
 * matrix-vector product. No pointer or array length is checked, so each argument must point to the
 * full number of floats.
 */
#include "foundation/koa_vecmat.h"

#include <cmath>
#include <cstdio>

// Every routine below is a thin instantiation of one size-generic helper.
// Helpers that cannot work element by element build their result in a local
// array and copy it out last, so the result may alias any input.

namespace {

template <int N>
void Zero(float* v) {
    for (int i = 0; i < N; ++i) v[i] = 0.0f;
}

// N counts floats, not a matrix side, so the matrix helpers call it with N * N to move a finished
// result out.
template <int N>
void Copy(const float* src, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = src[i];
}

// The squares are summed in float, so extreme components lose their length: around 1e20 the sum
// overflows to infinity, and around 1e-23 it underflows to 0.
template <int N>
float Length(const float* v) {
    float sum = 0.0f;
    for (int i = 0; i < N; ++i) sum += v[i] * v[i];
    return std::sqrt(sum);
}

template <int N>
void Normalize(const float* src, float* dst) {
    // Taken before the first write, so src and dst may be the same array. For (3, 4) the length is
    // 5 and the result (0.6, 0.8).
    const float length = Length<N>(src);
    // The length is 0 also when the squares of tiny components underflow. Callers with a separate
    // destination should fill it beforehand if they may pass such a vector.
    if (length == 0.0f) {
        return;  // no direction to keep; the destination stays as it was
    }
    for (int i = 0; i < N; ++i) dst[i] = src[i] / length;
}

template <int N>
void Negate(const float* src, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = -src[i];
}

template <int N>
void Scale(const float* src, float factor, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = src[i] * factor;
}

template <int N>
void Add(const float* a, const float* b, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = a[i] + b[i];
}

template <int N>
void Subtract(const float* a, const float* b, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = a[i] - b[i];
}

template <int N>
void Average(const float* a, const float* b, float* dst) {
    for (int i = 0; i < N; ++i) dst[i] = (a[i] + b[i]) * 0.5f;
}

// A product of two floats fits a double exactly, so rounding enters only in the sum and in the
// final conversion. This matters when large terms of opposite sign nearly cancel.
template <int N>
float DotProduct(const float* a, const float* b) {
    double sum = 0.0;
    for (int i = 0; i < N; ++i) sum += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return static_cast<float>(sum);
}

template <int N>
float Distance(const float* a, const float* b) {
    float difference[N];
    Subtract<N>(a, b, difference);
    return Length<N>(difference);
}

template <int N>
void Identity(float* m) {
    // Neighbouring diagonal elements lie N + 1 apart in storage: indices 0, 4 and 8 for N = 3, and
    // 0, 5, 10 and 15 for N = 4.
    for (int i = 0; i < N * N; ++i) m[i] = (i % (N + 1) == 0) ? 1.0f : 0.0f;
}

template <int N>
void Transpose(const float* src, float* dst) {
    // Writing straight to dst would overwrite elements still to be read when a matrix is
    // transposed in place.
    float result[N * N];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) result[c * N + r] = src[r * N + c];
    }
    Copy<N * N>(result, dst);
}

template <int N>
void MultiplyMatrixVector(const float* m, const float* v, float* dst) {
    float result[N];
    for (int r = 0; r < N; ++r) {
        float sum = 0.0f;
        // Stepping c by one moves N floats ahead, which walks along row r of the column-major
        // array. With m = {1, 2, 3, 4} and v = (5, 6), row 0 gives 1 * 5 + 3 * 6 = 23 and row 1
        // gives 2 * 5 + 4 * 6 = 34.
        for (int c = 0; c < N; ++c) sum += m[c * N + r] * v[c];
        result[r] = sum;
    }
    Copy<N>(result, dst);
}

// m (N x N) times the point v (N - 1 components, then 1), divided by the
// last component of the product.
template <int N>
void MultiplyHomogeneous(const float* m, const float* v, float* dst, const char* warning) {
    // The caller's point has only N - 1 floats, so the trailing 1 needs an array of its own. That
    // 1 is what makes the last matrix column, the translation, take effect.
    float extended[N];
    Copy<N - 1>(v, extended);
    extended[N - 1] = 1.0f;
    float product[N];
    MultiplyMatrixVector<N>(m, extended, product);
    const float s = product[N - 1];
    // Only an exact 0 is caught; a tiny divisor goes through and gives very large coordinates. A
    // matrix whose last row is 0, ..., 0, 1 gives s = 1 and leaves the product unchanged.
    if (s == 0.0f) {
        std::fputs(warning, stderr);
        Copy<N - 1>(product, dst);
        return;
    }
    for (int i = 0; i < N - 1; ++i) dst[i] = product[i] / s;
}

template <int N>
void MultiplyMatrices(const float* a, const float* b, float* dst) {
    float result[N * N];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            float sum = 0.0f;
            // Column c of the result is a times column c of b. With a = {1, 2, 3, 4} and b = {0,
            // 1, 1, 0}, which swaps columns, the result is {3, 4, 1, 2}.
            for (int k = 0; k < N; ++k) sum += a[k * N + r] * b[c * N + k];
            result[c * N + r] = sum;
        }
    }
    Copy<N * N>(result, dst);
}

// The matrix without row `skipRow` and column `skipColumn`. Determinants and
// adjugates are the same for a matrix and its transpose (up to transposing
// the adjugate, which the storage order undoes), so the helpers below may
// read the array in either order.
template <int N>
void Minor(const float* m, int skipRow, int skipColumn, float* minor) {
    // The kept elements are packed without gaps in reading order, giving (N - 1) * (N - 1) floats.
    // For N = 3, skipping row 0 and column 1 keeps indices 3, 5, 6 and 8.
    int k = 0;
    for (int r = 0; r < N; ++r) {
        if (r == skipRow) continue;
        for (int c = 0; c < N; ++c) {
            if (c != skipColumn) minor[k++] = m[r * N + c];
        }
    }
}

// Declared ahead of its body because the explicit specializations need a primary template to refer
// to, and they must precede the recursion that uses them.
template <int N>
float Determinant(const float* m);

// Needed by the adjugate of a 2x2 matrix, whose minors are single numbers.
template <>
float Determinant<1>(const float* m) {
    return m[0];
}

// Ends the recursion of the 3x3 and 4x4 determinants. For {1, 2, 3, 4} it gives 1 * 4 - 2 * 3 =
// -2.
template <>
float Determinant<2>(const float* m) {
    return m[0] * m[3] - m[1] * m[2];
}

// Expands along the first N stored values with alternating signs, so a 4x4 determinant takes four
// 3x3 minors, each of which takes three 2x2 ones.
template <int N>
float Determinant(const float* m) {
    float sum = 0.0f;
    float minor[(N - 1) * (N - 1)];
    for (int c = 0; c < N; ++c) {
        Minor<N>(m, 0, c, minor);
        const float sign = (c % 2 == 0) ? 1.0f : -1.0f;
        sum += sign * m[c] * Determinant<N - 1>(minor);
    }
    return sum;
}

// adj(m)(r, c) = (-1)^(r + c) * det(minor of m without row c and column r).
template <int N>
void Adjugate(const float* m, float* adjugate) {
    float minor[(N - 1) * (N - 1)];
    for (int r = 0; r < N; ++r) {
        for (int c = 0; c < N; ++c) {
            // Row and column are passed swapped, which transposes the cofactors as they are made.
            // The output is written while m is still being read, so the two arrays must differ;
            // Invert passes a local one.
            Minor<N>(m, c, r, minor);
            const float sign = ((r + c) % 2 == 0) ? 1.0f : -1.0f;
            adjugate[r * N + c] = sign * Determinant<N - 1>(minor);
        }
    }
}

// For {4, 2, 7, 6} the adjugate is {6, -2, -7, 4} and the determinant 10, so the result is {0.6,
// -0.2, -0.7, 0.4}. The limit on the determinant is absolute, not relative to the size of the
// elements: a 3x3 identity scaled by 0.001 has determinant 1e-9 and so yields only its adjugate.
template <int N>
void Invert(const float* src, float* dst, FILE* messageStream, const char* message) {
    float result[N * N];
    Adjugate<N>(src, result);
    const float det = Determinant<N>(src);
    // A NaN determinant fails this test and is divided by, like any other.
    if (std::fabs(static_cast<double>(det)) < 1e-8) {
        std::fputs(message, messageStream);
    } else {
        for (int i = 0; i < N * N; ++i) result[i] /= det;
    }
    Copy<N * N>(result, dst);
}

// Rotation about axis `axis` (0 = x, 1 = y, 2 = z) into a column-major 4x4.
void RotationAbout(int axis, float angle, float* m) {
    Identity<4>(m);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    // For axis 1 (y) this gives i = 2 and j = 0, so the sine lands at index 8 and its negative at
    // index 2. Swapping i and j would reverse the direction of rotation.
    const int i = (axis + 1) % 3;  // the two axes that turn, in right-handed order
    const int j = (axis + 2) % 3;
    m[i * 4 + i] = c;
    m[j * 4 + j] = c;
    m[i * 4 + j] = s;   // row j, column i
    m[j * 4 + i] = -s;  // row i, column j
}

template <int N>
void PrintVector(FILE* stream, const float* v) {
    for (int i = 0; i < N; ++i) std::fprintf(stream, "%f ", v[i]);
    std::fputs("\n", stream);
}

template <int N>
void PrintMatrix(FILE* stream, const float* m) {
    // Each line is one run of N stored floats, a matrix column, so the translation of a 4x4
    // transform appears on the last line.
    for (int line = 0; line < N; ++line) PrintVector<N>(stream, m + line * N);
}

}  // namespace

extern "C" {

// Templates cannot have C linkage, so each operation and size gets a named function of its own.
void koa_zero_vect2(float* v) {
    Zero<2>(v);
}
void koa_zero_vect3(float* v) {
    Zero<3>(v);
}
void koa_zero_vect4(float* v) {
    Zero<4>(v);
}
void koa_copy_vect2(const float* src, float* dst) {
    Copy<2>(src, dst);
}
void koa_copy_vect3(const float* src, float* dst) {
    Copy<3>(src, dst);
}
void koa_copy_vect4(const float* src, float* dst) {
    Copy<4>(src, dst);
}
float koa_length_vect2(const float* v) {
    return Length<2>(v);
}
float koa_length_vect3(const float* v) {
    return Length<3>(v);
}
float koa_length_vect4(const float* v) {
    return Length<4>(v);
}
void koa_normalize_vect2(const float* src, float* dst) {
    Normalize<2>(src, dst);
}
void koa_normalize_vect3(const float* src, float* dst) {
    Normalize<3>(src, dst);
}
void koa_normalize_vect4(const float* src, float* dst) {
    Normalize<4>(src, dst);
}
void koa_negate_vect2(const float* src, float* dst) {
    Negate<2>(src, dst);
}
void koa_negate_vect3(const float* src, float* dst) {
    Negate<3>(src, dst);
}
void koa_negate_vect4(const float* src, float* dst) {
    Negate<4>(src, dst);
}
void koa_scale_vect2(const float* src, float factor, float* dst) {
    Scale<2>(src, factor, dst);
}
void koa_scale_vect3(const float* src, float factor, float* dst) {
    Scale<3>(src, factor, dst);
}
void koa_scale_vect4(const float* src, float factor, float* dst) {
    Scale<4>(src, factor, dst);
}
void koa_add_vect2(const float* a, const float* b, float* dst) {
    Add<2>(a, b, dst);
}
void koa_add_vect3(const float* a, const float* b, float* dst) {
    Add<3>(a, b, dst);
}
void koa_add_vect4(const float* a, const float* b, float* dst) {
    Add<4>(a, b, dst);
}
void koa_subtract_vect2(const float* a, const float* b, float* dst) {
    Subtract<2>(a, b, dst);
}
void koa_subtract_vect3(const float* a, const float* b, float* dst) {
    Subtract<3>(a, b, dst);
}
void koa_subtract_vect4(const float* a, const float* b, float* dst) {
    Subtract<4>(a, b, dst);
}
void koa_average_vect2(const float* a, const float* b, float* dst) {
    Average<2>(a, b, dst);
}
void koa_average_vect3(const float* a, const float* b, float* dst) {
    Average<3>(a, b, dst);
}
void koa_average_vect4(const float* a, const float* b, float* dst) {
    Average<4>(a, b, dst);
}
float koa_dotprod_vect2(const float* a, const float* b) {
    return DotProduct<2>(a, b);
}
float koa_dotprod_vect3(const float* a, const float* b) {
    return DotProduct<3>(a, b);
}
float koa_dotprod_vect4(const float* a, const float* b) {
    return DotProduct<4>(a, b);
}

void koa_crossprod_vect3(const float* a, const float* b, float* dst) {
    // All three components are computed before any is stored, since each input component is used
    // in two of them. The x axis crossed with the y axis gives (0, 0, 1).
    const float result[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                             a[0] * b[1] - a[1] * b[0]};
    Copy<3>(result, dst);
}

float koa_dist_vect2(const float* a, const float* b) {
    return Distance<2>(a, b);
}
float koa_dist_vect3(const float* a, const float* b) {
    return Distance<3>(a, b);
}
float koa_dist_vect4(const float* a, const float* b) {
    return Distance<4>(a, b);
}

// Zero and Copy take the number of floats here (4, 9 or 16), while Identity and Transpose take the
// matrix side.
void koa_zero_mat22(float* m) {
    Zero<4>(m);
}
void koa_zero_mat33(float* m) {
    Zero<9>(m);
}
void koa_zero_mat44(float* m) {
    Zero<16>(m);
}
void koa_ident_mat22(float* m) {
    Identity<2>(m);
}
void koa_ident_mat33(float* m) {
    Identity<3>(m);
}
void koa_ident_mat44(float* m) {
    Identity<4>(m);
}
void koa_copy_mat22(const float* src, float* dst) {
    Copy<4>(src, dst);
}
void koa_copy_mat33(const float* src, float* dst) {
    Copy<9>(src, dst);
}
void koa_copy_mat44(const float* src, float* dst) {
    Copy<16>(src, dst);
}
void koa_transpose_mat22(const float* src, float* dst) {
    Transpose<2>(src, dst);
}
void koa_transpose_mat33(const float* src, float* dst) {
    Transpose<3>(src, dst);
}
void koa_transpose_mat44(const float* src, float* dst) {
    Transpose<4>(src, dst);
}

void koa_mult_mat22vect2(const float* m, const float* v, float* dst) {
    MultiplyMatrixVector<2>(m, v, dst);
}
void koa_mult_mat33vect3(const float* m, const float* v, float* dst) {
    MultiplyMatrixVector<3>(m, v, dst);
}
void koa_mult_mat44vect4(const float* m, const float* v, float* dst) {
    MultiplyMatrixVector<4>(m, v, dst);
}
// The template argument is the matrix side; v and dst hold one component fewer, here 2.
void koa_mult_mat33vect2(const float* m, const float* v, float* dst) {
    MultiplyHomogeneous<3>(m, v, dst, "Warning: Zero division in koa_mult_mat33vect2\n");
}
void koa_mult_mat44vect3(const float* m, const float* v, float* dst) {
    MultiplyHomogeneous<4>(m, v, dst, "Warning: Zero division in koa_mult_mat44vect3\n");
}
void koa_mult_mat22mat22(const float* a, const float* b, float* dst) {
    MultiplyMatrices<2>(a, b, dst);
}
void koa_mult_mat33mat33(const float* a, const float* b, float* dst) {
    MultiplyMatrices<3>(a, b, dst);
}
void koa_mult_mat44mat44(const float* a, const float* b, float* dst) {
    MultiplyMatrices<4>(a, b, dst);
}

// Unlike in the other routines, the result comes first and the input second.
void koa_create_rotmat44X(float* m, float angle) {
    RotationAbout(0, angle, m);
}
void koa_create_rotmat44Y(float* m, float angle) {
    RotationAbout(1, angle, m);
}
void koa_create_rotmat44Z(float* m, float angle) {
    RotationAbout(2, angle, m);
}

float koa_determinant_mat22(const float* m) {
    return Determinant<2>(m);
}
float koa_determinant_mat33(const float* m) {
    return Determinant<3>(m);
}
float koa_determinant_mat44(const float* m) {
    return Determinant<4>(m);
}

// Nothing returned tells the caller that the division was skipped. One that must know can compare
// the determinant with the same 1e-8 limit. The 2x2 and 3x3 versions print their message to
// standard output, the 4x4 version to standard error.
void koa_invert_mat22(const float* src, float* dst) {
    Invert<2>(src, dst, stdout,
              "koa_invert_mat22: Non-singular matrix, no inverse! (just adjoint)\n");
}
void koa_invert_mat33(const float* src, float* dst) {
    Invert<3>(src, dst, stdout,
              "koa_invert_mat33: Non-singular matrix, no inverse! (just adjoint)\n");
}
void koa_invert_mat44(const float* src, float* dst) {
    Invert<4>(src, dst, stderr,
              "koa_invert_mat44: Non-singular matrix, no inverse! (just adjoint)\n");
}

// "%f" prints six decimals, so a component such as 1e-7 shows as 0.000000 and the text does not
// preserve exact values.
void koa_print_vect2(FILE* stream, const float* v) {
    PrintVector<2>(stream, v);
}
void koa_print_vect3(FILE* stream, const float* v) {
    PrintVector<3>(stream, v);
}
void koa_print_vect4(FILE* stream, const float* v) {
    PrintVector<4>(stream, v);
}
void koa_print_mat22(FILE* stream, const float* m) {
    PrintMatrix<2>(stream, m);
}
void koa_print_mat33(FILE* stream, const float* m) {
    PrintMatrix<3>(stream, m);
}
void koa_print_mat44(FILE* stream, const float* m) {
    PrintMatrix<4>(stream, m);
}

}  // extern "C"
