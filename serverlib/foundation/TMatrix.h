#pragma once
// A 4x4 matrix stored row by row: element (r, c) is m[4r + c]. It acts on
// column vectors, p' = M * (x, y, z, 1); a pose keeps its rotation in rows and
// columns 0 to 2 and its translation in the last column (m[3], m[7], m[11]).
// A matrix whose last row is exactly 0, 0, 0, 1 is called homogenised.
//
// Default construction leaves the components unset, as with a built-in type;
// every user assigns a matrix (often the identity) before use.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "foundation/TVector.h"

template <typename T>
class TMatrix {
public:
    T m[16];

    // Index of the per-stream word that picks the layout of operator<<
    // (2 writes all 16 components on one line).
    static int m_alloc;

    TMatrix() = default;

    // Tolerant reader of the text form that operator<< writes ("[" then 16
    // components row by row, separated by ", " and line breaks, then "]").
    // Words are split at any white space, so line breaks and blanks do not
    // matter; a comma ends a component and the closing bracket is ignored.
    // Returns true when `m` was set. The read fails, leaving m unchanged, when
    // a component is exactly "nan" or the input ends before 16 components. A
    // component whose text does not start with a number (for example "inf" or
    // "-nan") reads as 0, and so does an empty one (a comma standing alone as
    // a word). Defined for float.
    static bool robust_read(std::istream& in, TMatrix& m);

    static TMatrix Identity() {
        TMatrix result;
        result.SetIdentity();
        return result;
    }
    // 16 values in row-major order (this class's own layout).
    static TMatrix FromRowMajor(const T* values) {
        TMatrix result;
        std::copy(values, values + 16, result.m);
        return result;
    }
    // 16 values stored column by column, as the camera-model routines keep
    // them; moving a pose between the two layouts transposes the storage.
    static TMatrix FromColumnMajor(const T* values) {
        TMatrix result;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                result.m[4 * r + c] = values[4 * c + r];
            }
        }
        return result;
    }
    void ToColumnMajor(T* values) const {
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                values[4 * c + r] = m[4 * r + c];
            }
        }
    }

    void SetIdentity() {
        for (int i = 0; i < 16; ++i) {
            m[i] = (i % 5 == 0) ? T(1) : T(0);
        }
    }

    T& operator()(int r, int c) { return m[4 * r + c]; }
    const T& operator()(int r, int c) const { return m[4 * r + c]; }
    T* data() { return m; }
    const T* data() const { return m; }

    bool operator==(const TMatrix& o) const { return std::equal(m, m + 16, o.m); }
    bool operator!=(const TMatrix& o) const { return !(*this == o); }

    // Matrix product: (A * B) applies B first.
    TMatrix operator*(const TMatrix& o) const {
        TMatrix result;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                T sum = 0;
                for (int k = 0; k < 4; ++k) {
                    sum += m[4 * r + k] * o.m[4 * k + c];
                }
                result.m[4 * r + c] = sum;
            }
        }
        return result;
    }

    // Full homogeneous product with (x, y, z, w), no division.
    TVector<T> operator*(const TVector<T>& v) const {
        T out[4];
        for (int r = 0; r < 4; ++r) {
            out[r] = m[4 * r] * v.x + m[4 * r + 1] * v.y + m[4 * r + 2] * v.z + m[4 * r + 3] * v.w;
        }
        return TVector<T>(out[0], out[1], out[2], out[3]);
    }

    // Rows 0 to 2 applied to the point (x, y, z, 1); the result has w = 1.
    // This is how a pose moves a point.
    TVector<T> TransformPoint(const TVector<T>& p) const {
        return TVector<T>(m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3],
                          m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
                          m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]);
    }
    // The rotation part only (no translation), for directions.
    TVector<T> RotateVector(const TVector<T>& d) const {
        return TVector<T>(m[0] * d.x + m[1] * d.y + m[2] * d.z,
                          m[4] * d.x + m[5] * d.y + m[6] * d.z,
                          m[8] * d.x + m[9] * d.y + m[10] * d.z);
    }

    TVector<T> GetTranslation() const { return TVector<T>(m[3], m[7], m[11]); }
    void SetTranslation(const TVector<T>& t) {
        m[3] = t.x;
        m[7] = t.y;
        m[11] = t.z;
    }

    // True when the last row is exactly 0, 0, 0, 1.
    bool IsHomogenised() const {
        return m[12] == T(0) && m[13] == T(0) && m[14] == T(0) && m[15] == T(1);
    }

    TMatrix Transposed() const {
        TMatrix result;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                result.m[4 * c + r] = m[4 * r + c];
            }
        }
        return result;
    }
    void Transpose() { *this = Transposed(); }

    // Replaces the matrix by its general inverse (adjugate / determinant).
    // A determinant of exactly 0 is reported on standard output and leaves
    // the matrix unchanged; any other determinant, however small, is used.
    void Inverse();

    // The rotation as angles in degrees, each in [0, 360), such that the
    // rotation equals Rx(x) * Ry(y) * Rz(z) for column vectors. Near y = +-90
    // degrees (|cos y| <= 0.005) x is set to 0 and z takes the whole turn.
    void GetEulerAngles(T& x, T& y, T& z) const;
};

template <>
int TMatrix<float>::m_alloc;

template <typename T>
void TMatrix<T>::Inverse() {
    // Cofactors of the transpose written out; the adjugate follows directly.
    const T* a = m;
    T inv[16];
    inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] +
             a[9] * a[7] * a[14] + a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
    inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] -
             a[8] * a[7] * a[14] - a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
    inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] +
             a[8] * a[7] * a[13] + a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
    inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] -
              a[8] * a[6] * a[13] - a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
    inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] -
             a[9] * a[3] * a[14] - a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
    inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] +
             a[8] * a[3] * a[14] + a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
    inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] -
             a[8] * a[3] * a[13] - a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
    inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] +
              a[8] * a[2] * a[13] + a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
    inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
             a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
    inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] -
             a[4] * a[3] * a[14] - a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
    inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] +
              a[4] * a[3] * a[13] + a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
    inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] -
              a[4] * a[2] * a[13] - a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
    inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] -
             a[5] * a[3] * a[10] - a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
    inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
             a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
    inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
              a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
    inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
              a[8] * a[1] * a[6] - a[8] * a[2] * a[5];

    const T det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
    if (det == T(0)) {
        std::cout << "Singular matrix in Matrix::Inverse()" << std::endl;
        return;
    }
    const T scale = T(1) / det;
    for (int i = 0; i < 16; ++i) {
        m[i] = inv[i] * scale;
    }
}

template <typename T>
void TMatrix<T>::GetEulerAngles(T& x, T& y, T& z) const {
    const double kRadToDeg = 180.0 / 3.141592653589793;
    // Rounding can push a rotation element just past +-1; asin would then
    // give NaN, so the sine is clamped to its range first.
    const double sinY = std::clamp(static_cast<double>((*this)(0, 2)), -1.0, 1.0);
    const double b = std::asin(sinY);
    const double c = std::cos(b);
    double ax;
    double az;
    const double ay = b * 57.29578;
    if (std::fabs(c) > 0.005) {
        ax = std::atan2(-(*this)(1, 2) / c, (*this)(2, 2) / c);
        az = std::atan2(-(*this)(0, 1) / c, (*this)(0, 0) / c);
    } else {
        ax = 0;  // gimbal lock: the whole turn about the common axis goes to z
        az = std::atan2((*this)(1, 0), (*this)(1, 1));
    }
    ax *= kRadToDeg;
    az *= kRadToDeg;
    // Negative angles are moved into [0, 360) (adding 0.0 turns -0 into 0).
    // A tiny negative angle plus 360 can round to exactly 360 in T; that is
    // the same direction as 0.
    auto wrap = [](double degrees) {
        T value = static_cast<T>(degrees < 0 ? degrees + 360.0 : degrees + 0.0);
        return value >= T(360) ? T(0) : value;
    };
    x = wrap(ax);
    y = wrap(ay);
    z = wrap(az);
}

// Writes "[" and the 16 components row by row: ", " inside a row, "\r\n "
// after the rows 0 to 2 and "]" at the end; with the stream word at m_alloc
// set to 2 everything goes on one line. Each component uses the stream's
// width, precision and flags as they were on entry.
template <typename T>
std::ostream& operator<<(std::ostream& os, const TMatrix<T>& matrix) {
    const std::streamsize width = os.width(0);
    const bool oneLine = os.iword(TMatrix<T>::m_alloc) == 2;
    os << "[";
    for (int i = 0; i < 16; ++i) {
        os.width(width);
        os << matrix.m[i];
        if (i == 15) {
            os << "]";
        } else if (i % 4 == 3 && !oneLine) {
            os << "\r\n ";
        } else {
            os << ", ";
        }
    }
    return os;
}
