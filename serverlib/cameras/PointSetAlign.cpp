#include "cameras/PointSetAlign.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <newmat.h>

#include "foundation/DenseLinearAlgebra.h"
#include "foundation/TQuaternion.h"

PointSetAlign::PointSetAlign(const std::vector<TVector<float>>& source,
                             const std::vector<TVector<float>>& target)
    : source(source), target(target) {
    CalcTransform();
}

namespace {

TVector<float> Centroid(const std::vector<TVector<float>>& points, size_t n) {
    TVector<float> sum(0, 0, 0);
    for (size_t i = 0; i < n; ++i) sum += points[i];
    return sum * (1.0f / static_cast<float>(n));
}

// Horn's symmetric 4x4 matrix of the cross-covariance sums s[p][q] =
// sum of a_i.p * b_i.q. The signs of the first row match the rotation built
// from the quaternion below (TQuaternion::ToRotationMatrix).
NEWMAT::SymmetricMatrix HornMatrix(const float s[3][3]) {
    const double sxx = s[0][0], sxy = s[0][1], sxz = s[0][2];
    const double syx = s[1][0], syy = s[1][1], syz = s[1][2];
    const double szx = s[2][0], szy = s[2][1], szz = s[2][2];
    NEWMAT::SymmetricMatrix n(4);
    n(1, 1) = sxx + syy + szz;
    n(2, 2) = sxx - syy - szz;
    n(3, 3) = syy - sxx - szz;
    n(4, 4) = szz - sxx - syy;
    n(1, 2) = szy - syz;
    n(1, 3) = sxz - szx;
    n(1, 4) = syx - sxy;
    n(2, 3) = sxy + syx;
    n(2, 4) = sxz + szx;
    n(3, 4) = syz + szy;
    return n;
}

// The eigenvector of the largest eigenvalue that is not (numerically) zero.
TQuaternion<float> BestQuaternion(const Eigenvectors& eigen) {
    TQuaternion<float> q;
    for (size_t k = eigen.eigenvalues.size(); k-- > 0;) {
        const std::vector<double>& v = eigen.eigenvectors[k];
        q = TQuaternion<float>(static_cast<float>(v[0]), static_cast<float>(v[1]),
                               static_cast<float>(v[2]), static_cast<float>(v[3]));
        if (q.LengthSquared() >= 1e-12f) break;
    }
    return q;
}

}  // namespace

void PointSetAlign::CalcTransform() {
    // Only pairs that exist on both sides take part.
    const size_t n = std::min(source.size(), target.size());
    const TVector<float> cs = Centroid(source, n);
    const TVector<float> ct = Centroid(target, n);
    float s[3][3] = {};
    for (size_t i = 0; i < n; ++i) {
        const TVector<float> a = source[i] - cs;
        const TVector<float> b = target[i] - ct;
        const float av[3] = {a.x, a.y, a.z};
        const float bv[3] = {b.x, b.y, b.z};
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) s[p][q] += av[p] * bv[q];
        }
    }
    TQuaternion<float> q;
    try {
        Eigenvectors eigen(HornMatrix(s));
        q = BestQuaternion(eigen);
    } catch (const RBD_COMMON::BaseException&) {
        // Points that are not finite, or finite but so large that the sums
        // overflow, leave the eigen-decomposition nothing to converge on:
        // the transform is then not a number, which callers reject as they
        // reject the result of an empty list.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::fill(std::begin(transform.m), std::end(transform.m), nan);
        return;
    }
    q.Normalize();
    transform = q.ToRotationMatrix();
    transform.SetTranslation(ct - transform.RotateVector(cs));
}

float PointSetAlign::GetCost() const {
    const size_t n = std::min(source.size(), target.size());
    float sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += transform.TransformPoint(source[i]).DistanceTo(target[i]);
    }
    return sum / static_cast<float>(n);
}
