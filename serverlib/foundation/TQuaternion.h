#pragma once
// An orientation as a quaternion (w, x, y, z), scalar part first; a default
// quaternion is (0, 0, 0, 0).
//
// Every quaternion of the system is made by CreateFromMatrix, which yields the
// conjugate of the textbook quaternion of a rotation matrix; ToRotationMatrix
// is its exact inverse, and angular differences do not depend on the choice.

#include <algorithm>
#include <cmath>
#include <iostream>

#include "foundation/TMatrix.h"

template <typename T>
class TQuaternion {
public:
    T w;
    T x;
    T y;
    T z;

    TQuaternion() : w(0), x(0), y(0), z(0) {}
    TQuaternion(T pw, T px, T py, T pz) : w(pw), x(px), y(py), z(pz) {}

    static TQuaternion Identity() { return TQuaternion(1, 0, 0, 0); }

    T Dot(const TQuaternion& o) const { return w * o.w + x * o.x + y * o.y + z * o.z; }
    T LengthSquared() const { return Dot(*this); }
    T Length() const { return std::sqrt(LengthSquared()); }

    TQuaternion operator-() const { return TQuaternion(-w, -x, -y, -z); }
    TQuaternion operator+(const TQuaternion& o) const {
        return TQuaternion(w + o.w, x + o.x, y + o.y, z + o.z);
    }
    TQuaternion operator-(const TQuaternion& o) const {
        return TQuaternion(w - o.w, x - o.x, y - o.y, z - o.z);
    }
    TQuaternion operator*(T factor) const {
        return TQuaternion(w * factor, x * factor, y * factor, z * factor);
    }
    bool operator==(const TQuaternion& o) const {
        return w == o.w && x == o.x && y == o.y && z == o.z;
    }
    bool operator!=(const TQuaternion& o) const { return !(*this == o); }

    // Hamilton product this (x) o.
    TQuaternion operator*(const TQuaternion& o) const {
        return TQuaternion(
            w * o.w - x * o.x - y * o.y - z * o.z, w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x, w * o.z + x * o.y - y * o.x + z * o.w);
    }

    // The multiplicative inverse (w, -x, -y, -z) / |q|^2; the identity for a
    // quaternion whose squared length is below 1e-8.
    TQuaternion GetInverse() const {
        const T lengthSquared = LengthSquared();
        if (lengthSquared < T(1e-8)) {
            return Identity();
        }
        return TQuaternion(w / lengthSquared, -x / lengthSquared, -y / lengthSquared,
                           -z / lengthSquared);
    }

    // Scales to unit length. A quaternion shorter than 1e-10 is reported on
    // standard error, stays unchanged and gives false.
    bool Normalize() {
        const T length = Length();
        if (length < T(1e-10)) {
            std::cerr << "Zero length quaternion in TQuaternion::Normalize()" << std::endl;
            return false;
        }
        w /= length;
        x /= length;
        y /= length;
        z /= length;
        return true;
    }

    // Sets this quaternion from the rotation part of m (rows and columns 0 to
    // 2) and normalises it.
    void CreateFromMatrix(const TMatrix<T>& m);

    // The rotation matrix of this (unit) quaternion, the inverse of
    // CreateFromMatrix; no translation and the last row 0, 0, 0, 1.
    TMatrix<T> ToRotationMatrix() const;

    // The angle in degrees, 0 to 180, between this orientation and other.
    T GetAngularDifference(const TQuaternion& other) const;
};

template <typename T>
void TQuaternion<T>::CreateFromMatrix(const TMatrix<T>& m) {
    const T trace = m(0, 0) + m(1, 1) + m(2, 2);
    if (trace > T(1e-8)) {
        const double s = std::sqrt(static_cast<double>(trace) + 1.0);
        const double f = 0.5 / s;
        w = static_cast<T>(s / 2);
        x = static_cast<T>((m(1, 2) - m(2, 1)) * f);
        y = static_cast<T>((m(2, 0) - m(0, 2)) * f);
        z = static_cast<T>((m(0, 1) - m(1, 0)) * f);
    } else {
        // Use the axis of the largest diagonal element, which keeps s away
        // from zero.
        int i = m(0, 0) < m(1, 1) ? 1 : 0;
        if (m(2, 2) > m(i, i)) {
            i = 2;
        }
        const int j = (i + 1) % 3;
        const int k = (j + 1) % 3;
        // With the trace at most 0 and m(i, i) the largest diagonal element,
        // the radicand is at least 1 - trace / 3, so s is real and not 0.
        const double s = std::sqrt(static_cast<double>(m(i, i) - m(j, j) - m(k, k)) + 1.0);
        const double f = s == 0.0 ? 0.0 : 0.5 / s;
        T* q[3] = {&x, &y, &z};
        *q[i] = static_cast<T>(s / 2);
        w = static_cast<T>((m(j, k) - m(k, j)) * f);
        *q[j] = static_cast<T>((m(j, i) + m(i, j)) * f);
        *q[k] = static_cast<T>((m(k, i) + m(i, k)) * f);
    }
    Normalize();
}

template <typename T>
TMatrix<T> TQuaternion<T>::ToRotationMatrix() const {
    TMatrix<T> r = TMatrix<T>::Identity();
    r(0, 0) = 1 - 2 * (y * y + z * z);
    r(0, 1) = 2 * (x * y + w * z);
    r(0, 2) = 2 * (x * z - w * y);
    r(1, 0) = 2 * (x * y - w * z);
    r(1, 1) = 1 - 2 * (x * x + z * z);
    r(1, 2) = 2 * (y * z + w * x);
    r(2, 0) = 2 * (x * z + w * y);
    r(2, 1) = 2 * (y * z - w * x);
    r(2, 2) = 1 - 2 * (x * x + y * y);
    return r;
}

template <typename T>
T TQuaternion<T>::GetAngularDifference(const TQuaternion& other) const {
    // Align the signs first: q and -q are the same orientation.
    TQuaternion aligned = other;
    if (Dot(aligned) < T(0)) {
        aligned = -aligned;
    }
    TQuaternion d = *this * aligned.GetInverse();
    d.Normalize();
    // Rounding can leave |d.w| just above 1; acos would give NaN.
    const double cosHalf = std::clamp(static_cast<double>(d.w), -1.0, 1.0);
    return static_cast<T>(std::acos(cosHalf) * 114.59156);
}
