#include "cameras/JacobiNullVectors.h"

#include <cmath>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#else
#include <Eigen/SVD>
#endif

namespace {

// Whether every element of the matrix is finite; if not, its vector becomes
// NaN, as it has no decomposition.
bool Decomposable(const Eigen::Matrix4d& a, Eigen::Vector4d& x) {
    if (a.allFinite()) return true;
    x.setConstant(std::numeric_limits<double>::quiet_NaN());
    return false;
}

#if defined(__SSE2__)

// One value of 2K matrices: lane l of register k belongs to matrix 2k + l.
// Every operation works lane by lane with the IEEE operation of the same
// name, so a lane computes what the scalar code computes for its matrix.
template <int K>
struct Lanes {
    __m128d r[K];

    static Lanes All(double value) {
        Lanes out;
        for (int k = 0; k < K; ++k) out.r[k] = _mm_set1_pd(value);
        return out;
    }
};

#define ZAV_LANEWISE(name, expression)                                     \
    template <int K>                                                       \
    inline Lanes<K> name(const Lanes<K>& a, const Lanes<K>& b) {           \
        Lanes<K> out;                                                      \
        for (int k = 0; k < K; ++k) out.r[k] = expression(a.r[k], b.r[k]); \
        return out;                                                        \
    }
ZAV_LANEWISE(operator+, _mm_add_pd)
ZAV_LANEWISE(operator-, _mm_sub_pd)
ZAV_LANEWISE(operator*, _mm_mul_pd)
ZAV_LANEWISE(operator/, _mm_div_pd)
// Comparisons give masks: all bits set where true.
ZAV_LANEWISE(Less, _mm_cmplt_pd)
ZAV_LANEWISE(Greater, _mm_cmpgt_pd)
ZAV_LANEWISE(Equal, _mm_cmpeq_pd)
ZAV_LANEWISE(And, _mm_and_pd)
ZAV_LANEWISE(Or, _mm_or_pd)
ZAV_LANEWISE(AndNot, _mm_andnot_pd)  // not a, and b
#undef ZAV_LANEWISE

template <int K>
inline Lanes<K> Sqrt(const Lanes<K>& a) {
    Lanes<K> out;
    for (int k = 0; k < K; ++k) out.r[k] = _mm_sqrt_pd(a.r[k]);
    return out;
}

// The sign bit cleared (std::abs) or flipped (unary minus).
template <int K>
inline Lanes<K> Abs(const Lanes<K>& a) {
    return AndNot(Lanes<K>::All(-0.0), a);
}

template <int K>
inline Lanes<K> Negate(const Lanes<K>& a) {
    Lanes<K> out;
    for (int k = 0; k < K; ++k) out.r[k] = _mm_xor_pd(a.r[k], _mm_set1_pd(-0.0));
    return out;
}

// x < y ? y : x, as Eigen's numext::maxi, NaN included: maxpd(y, x) gives y
// where y > x and x everywhere else.
template <int K>
inline Lanes<K> Maxi(const Lanes<K>& x, const Lanes<K>& y) {
    Lanes<K> out;
    for (int k = 0; k < K; ++k) out.r[k] = _mm_max_pd(y.r[k], x.r[k]);
    return out;
}

// mask ? a : b, lane by lane.
template <int K>
inline Lanes<K> Select(const Lanes<K>& mask, const Lanes<K>& a, const Lanes<K>& b) {
    return Or(And(mask, a), AndNot(mask, b));
}

template <int K>
inline bool Any(const Lanes<K>& mask) {
    int bits = 0;
    for (int k = 0; k < K; ++k) bits |= _mm_movemask_pd(mask.r[k]);
    return bits != 0;
}

template <int K>
inline bool All(const Lanes<K>& mask) {
    int bits = 3;
    for (int k = 0; k < K; ++k) bits &= _mm_movemask_pd(mask.r[k]);
    return bits == 3;
}

// The rotation in the plane of x and y where `on`: x = c x + s y,
// y = -s x + c y, with minusS = -s (Eigen's apply_rotation_in_the_plane).
template <int K>
inline void Rotate(Lanes<K>& x, Lanes<K>& y, const Lanes<K>& on, const Lanes<K>& c,
                   const Lanes<K>& s, const Lanes<K>& minusS) {
    const Lanes<K> xi = x;
    const Lanes<K> yi = y;
    x = Select(on, c * xi + s * yi, xi);
    y = Select(on, minusS * xi + c * yi, yi);
}

// The same where every lane turns, the usual case.
template <int K>
inline void Rotate(Lanes<K>& x, Lanes<K>& y, const Lanes<K>& c, const Lanes<K>& s,
                   const Lanes<K>& minusS) {
    const Lanes<K> xi = x;
    const Lanes<K> yi = y;
    x = c * xi + s * yi;
    y = minusS * xi + c * yi;
}

// Rows p and q of m turned by (c, s) in the lanes of `on`.
template <int K>
void RotateRows(Lanes<K> (&m)[4][4], int p, int q, const Lanes<K>& on, const Lanes<K>& c,
                const Lanes<K>& s, const Lanes<K>& minusS) {
    if (All(on)) {
        for (int j = 0; j < 4; ++j) Rotate(m[p][j], m[q][j], c, s, minusS);
    } else {
        for (int j = 0; j < 4; ++j) Rotate(m[p][j], m[q][j], on, c, s, minusS);
    }
}

// Columns p and q of m turned by (c, s) in the lanes of `on`.
template <int K>
void RotateColumns(Lanes<K> (&m)[4][4], int p, int q, const Lanes<K>& on, const Lanes<K>& c,
                   const Lanes<K>& s, const Lanes<K>& minusS) {
    if (All(on)) {
        for (int i = 0; i < 4; ++i) Rotate(m[i][p], m[i][q], c, s, minusS);
    } else {
        for (int i = 0; i < 4; ++i) Rotate(m[i][p], m[i][q], on, c, s, minusS);
    }
}

// The state of 2K decompositions: the work matrix W and V, row by column.
template <int K>
struct Decompositions {
    Lanes<K> w[4][4];
    Lanes<K> v[4][4];
    Lanes<K> scale;
    Lanes<K> maxDiagonal;  // largest |W(i, i)| so far
};

// Two-sided Jacobi sweeps over all planes (p, q) until a sweep rotates no
// matrix, each lane as JacobiSVD::compute for a square real matrix: the
// 2x2 block of (p, q) is made symmetric by a first rotation and then
// diagonalised (real_2x2_jacobi_svd, JacobiRotation::makeJacobi), and the
// rotations go into W from both sides and into V from the right.
template <int K>
void Sweep(Decompositions<K>& d) {
    using L = Lanes<K>;
    const L precision = L::All(2.0 * std::numeric_limits<double>::epsilon());
    const L considerAsZero = L::All((std::numeric_limits<double>::min)());
    const L one = L::All(1.0);
    const L zero = L::All(0.0);
    const L every = Equal(one, one);
    bool finished = false;
    while (!finished) {
        finished = true;
        for (int p = 1; p < 4; ++p) {
            for (int q = 0; q < p; ++q) {
                const L threshold = Maxi(considerAsZero, precision * d.maxDiagonal);
                const L active =
                    Or(Greater(Abs(d.w[p][q]), threshold), Greater(Abs(d.w[q][p]), threshold));
                if (!Any(active)) continue;
                finished = false;
                // The first rotation, which makes the block symmetric.
                L m00 = d.w[p][p];
                L m01 = d.w[p][q];
                L m10 = d.w[q][p];
                L m11 = d.w[q][q];
                const L t = m00 + m11;
                const L difference = m10 - m01;
                const L u = t / difference;
                const L root = Sqrt(one + u * u);
                const L symmetric = Less(Abs(difference), considerAsZero);
                const L s1 = Select(symmetric, zero, one / root);
                const L c1 = Select(symmetric, one, u / root);
                const L turn1 = AndNot(And(Equal(c1, one), Equal(s1, zero)), every);
                Rotate(m00, m10, turn1, c1, s1, Negate(s1));
                Rotate(m01, m11, turn1, c1, s1, Negate(s1));
                // The rotation that diagonalises the symmetric block.
                const L absM01 = Abs(m01);
                const L denominator = L::All(2.0) * absM01;
                const L diagonal = Less(denominator, considerAsZero);
                const L tau = (m00 - m11) / denominator;
                const L w = Sqrt(tau * tau + one);
                const L tt = one / Select(Greater(tau, zero), tau + w, tau - w);
                const L signT = Select(Greater(tt, zero), one, L::All(-1.0));
                const L n = one / Sqrt(tt * tt + one);
                const L sr = Select(diagonal, zero, Negate(signT) * (m01 / absM01) * Abs(tt) * n);
                const L cr = Select(diagonal, one, n);
                // Left: the first rotation times the transposed right one.
                const L minusSr = Negate(sr);
                const L cl = c1 * cr - s1 * minusSr;
                const L sl = c1 * minusSr + s1 * cr;
                const L turnRows = AndNot(And(Equal(cl, one), Equal(sl, zero)), active);
                const L minusSl = Negate(sl);
                RotateRows(d.w, p, q, turnRows, cl, sl, minusSl);
                // Right: columns turn by the transpose, (cr, -sr).
                const L turnColumns = AndNot(And(Equal(cr, one), Equal(minusSr, zero)), active);
                RotateColumns(d.w, p, q, turnColumns, cr, minusSr, sr);
                RotateColumns(d.v, p, q, turnColumns, cr, minusSr, sr);
                d.maxDiagonal =
                    Select(active, Maxi(d.maxDiagonal, Maxi(Abs(d.w[p][p]), Abs(d.w[q][q]))),
                           d.maxDiagonal);
            }
        }
    }
}

double Lane(const __m128d& r, int lane) {
    alignas(16) double values[2];
    _mm_store_pd(values, r);
    return values[lane];
}

// The V column of the smallest singular value: the singular values |W(i, i)|
// times the scale, sorted in decreasing order as JacobiSVD sorts them (the
// first largest of the rest to the front, stopping at a zero).
void TakeNullVector(const double diagonal[4], double scale, const double v[4][4],
                    Eigen::Vector4d& x) {
    double values[4];
    for (int i = 0; i < 4; ++i) values[i] = std::abs(diagonal[i]);
    for (double& value : values) value *= scale;
    int column[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        int position = 0;
        double largest = values[i];
        for (int j = 1; j < 4 - i; ++j) {
            if (values[i + j] > largest) {
                largest = values[i + j];
                position = j;
            }
        }
        if (largest == 0.0) break;
        if (position != 0) {
            std::swap(values[i], values[i + position]);
            std::swap(column[i], column[i + position]);
        }
    }
    for (int r = 0; r < 4; ++r) x(r) = v[r][column[3]];
}

// Lanes without a matrix hold the identity, which needs no rotation.
template <int K>
void Decompose(const Eigen::Matrix4d* const a[], Eigen::Vector4d* const x[], std::size_t count) {
    static const Eigen::Matrix4d kIdentity = Eigen::Matrix4d::Identity();
    const Eigen::Matrix4d* lanes[2 * K];
    double scales[2 * K];
    for (int m = 0; m < 2 * K; ++m) {
        const std::size_t index = static_cast<std::size_t>(m);
        lanes[m] = index < count && Decomposable(*a[index], *x[index]) ? a[index] : &kIdentity;
        // Scaled by the largest magnitude against over- and underflow.
        double scale = lanes[m]->cwiseAbs().maxCoeff();
        if (scale == 0.0) scale = 1.0;
        scales[m] = scale;
    }
    Decompositions<K> d;
    for (int k = 0; k < K; ++k) {
        const Eigen::Matrix4d& first = *lanes[2 * k];
        const Eigen::Matrix4d& second = *lanes[2 * k + 1];
        d.scale.r[k] = _mm_set_pd(scales[2 * k + 1], scales[2 * k]);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                d.w[r][c].r[k] = _mm_div_pd(_mm_set_pd(second(r, c), first(r, c)), d.scale.r[k]);
                d.v[r][c].r[k] = _mm_set1_pd(r == c ? 1.0 : 0.0);
            }
        }
    }
    d.maxDiagonal =
        Maxi(Maxi(Maxi(Abs(d.w[0][0]), Abs(d.w[1][1])), Abs(d.w[2][2])), Abs(d.w[3][3]));
    Sweep(d);
    for (int m = 0; m < 2 * K; ++m) {
        const std::size_t index = static_cast<std::size_t>(m);
        if (lanes[m] == &kIdentity) continue;
        const int k = m / 2;
        const int lane = m % 2;
        double diagonal[4];
        double v[4][4];
        for (int r = 0; r < 4; ++r) {
            diagonal[r] = Lane(d.w[r][r].r[k], lane);
            for (int c = 0; c < 4; ++c) v[r][c] = Lane(d.v[r][c].r[k], lane);
        }
        TakeNullVector(diagonal, scales[m], v, *x[index]);
    }
}

#endif

}  // namespace

void JacobiNullVectors(const Eigen::Matrix4d* const a[], Eigen::Vector4d* const x[],
                       std::size_t count) {
#if defined(__SSE2__)
    // Six in flight hide the latency of the divisions best; fewer need fewer
    // registers per value.
    if (count > 4)
        Decompose<3>(a, x, count < kJacobiBatch ? count : kJacobiBatch);
    else if (count > 2)
        Decompose<2>(a, x, count);
    else if (count > 0)
        Decompose<1>(a, x, count);
#else
    for (std::size_t i = 0; i < count && i < kJacobiBatch; ++i) {
        if (!Decomposable(*a[i], *x[i])) continue;
        Eigen::JacobiSVD<Eigen::Matrix4d> svd(*a[i], Eigen::ComputeFullV);
        *x[i] = svd.matrixV().col(3);
    }
#endif
}
