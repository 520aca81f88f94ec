#pragma once
// A 3D point or direction (metres) with a fourth, homogeneous component w.
// A default vector is (0, 0, 0, 1), the origin as a point. Records carry x, y
// and z only, so a vector read from a record keeps w = 1.
//
// The arithmetic below works on x, y and z, as the geometry of the tracking
// core does: the results of the binary operators are points with w = 1, and
// the compound assignments leave w as it was.

#include <cmath>
#include <ostream>

template <typename T>
class TVector {
public:
    T x;
    T y;
    T z;
    T w;

    // Index of the per-stream word that picks the layout of operator<<
    // (4 writes the four components separated by blanks, without brackets).
    static int m_alloc;

    TVector() : x(0), y(0), z(0), w(1) {}
    TVector(T px, T py, T pz, T pw = T(1)) : x(px), y(py), z(pz), w(pw) {}

    TVector operator+(const TVector& o) const { return TVector(x + o.x, y + o.y, z + o.z); }
    TVector operator-(const TVector& o) const { return TVector(x - o.x, y - o.y, z - o.z); }
    TVector operator-() const { return TVector(-x, -y, -z); }
    TVector operator*(T factor) const { return TVector(x * factor, y * factor, z * factor); }
    TVector operator/(T divisor) const { return TVector(x / divisor, y / divisor, z / divisor); }

    TVector& operator+=(const TVector& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    TVector& operator-=(const TVector& o) {
        x -= o.x;
        y -= o.y;
        z -= o.z;
        return *this;
    }
    TVector& operator*=(T factor) {
        x *= factor;
        y *= factor;
        z *= factor;
        return *this;
    }

    // All four components equal.
    bool operator==(const TVector& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool operator!=(const TVector& o) const { return !(*this == o); }

    T Dot(const TVector& o) const { return x * o.x + y * o.y + z * o.z; }
    TVector Cross(const TVector& o) const {
        return TVector(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    T LengthSquared() const { return Dot(*this); }
    T Length() const { return std::sqrt(LengthSquared()); }
    T DistanceTo(const TVector& o) const { return (*this - o).Length(); }

    // Scales x, y and z to unit length; false (vector unchanged) for a
    // vector of length 0.
    bool Normalize() {
        const T length = Length();
        if (length == T(0)) {
            return false;
        }
        x /= length;
        y /= length;
        z /= length;
        return true;
    }
};

template <typename T>
TVector<T> operator*(T factor, const TVector<T>& v) {
    return v * factor;
}

template <>
int TVector<float>::m_alloc;

// Writes "[x, y, z, w]"; each component uses the stream's width, precision
// and flags as they were on entry.
template <typename T>
std::ostream& operator<<(std::ostream& os, const TVector<T>& v) {
    const std::streamsize width = os.width(0);
    const T values[4] = {v.x, v.y, v.z, v.w};
    const bool plain = os.iword(TVector<T>::m_alloc) == 4;
    if (!plain) {
        os << "[";
    }
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            os << (plain ? " " : ", ");
        }
        os.width(width);
        os << values[i];
    }
    if (!plain) {
        os << "]";
    }
    return os;
}
