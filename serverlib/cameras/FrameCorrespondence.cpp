#include "cameras/FrameCorrespondence.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cameras/Auction.h"
#include "foundation/TrackerConfig.h"

namespace {

// Pairs farther apart than this (squared, metres) get weight 0.
constexpr double kMaxDistance2 = 0.2 * 0.2;
// Pairs nearer than this (squared) count as the same position: weight 1.
constexpr double kSamePosition2 = 1e-20;

float WeightFactor(double sigma) {
    return static_cast<float>(1.0 / (2.0 * sigma * sigma));
}

// Working storage of the auction method, kept per thread from pass to pass:
// the previous positions coordinate by coordinate and the candidate lists
// handed to the auction.
struct AuctionWorkspace {
    std::vector<float> x, y, z;
    std::vector<Auction::Candidate> candidates;
    std::vector<int> rowStart;

    void Prepare(const std::vector<Point3D>& previous, unsigned rows, unsigned columns) {
        candidates.clear();
        rowStart.resize(static_cast<size_t>(rows) + 1);
        x.resize(columns);
        y.resize(columns);
        z.resize(columns);
        for (unsigned j = 0; j < columns; ++j) {
            x[j] = previous[j].position.x;
            y[j] = previous[j].position.y;
            z[j] = previous[j].position.z;
        }
    }
};

FrameCorrespondence::Params InitialParams() {
    FrameCorrespondence::Params p;
    float distance = 0.004f;
    TrackerConfig::Inst().GetFrameToFrameDistance(distance);
    p.sigma = distance;
    return p;
}

}  // namespace

FrameCorrespondence::FrameCorrespondence(const std::vector<Point3D>& current,
                                         const std::vector<Point3D>& previous)
    : SVDCorrespondence(static_cast<unsigned>(current.size()),
                        static_cast<unsigned>(previous.size()), 0.1),
      currentPoints(current),
      previousPoints(previous),
      params(InitialParams()),
      f(WeightFactor(params.sigma)) {}

FrameCorrespondence::FrameCorrespondence(const std::vector<Point3D>& current,
                                         const std::vector<Point3D>& previous, const Params& p)
    : SVDCorrespondence(static_cast<unsigned>(current.size()),
                        static_cast<unsigned>(previous.size()), p.threshold),
      currentPoints(current),
      previousPoints(previous),
      params(p),
      f(WeightFactor(p.sigma)) {}

FrameCorrespondence::~FrameCorrespondence() = default;

void FrameCorrespondence::SetParams(const Params& p) {
    params = p;
    threshold = p.threshold;
    f = WeightFactor(p.sigma);
}

double FrameCorrespondence::Distance2(unsigned i, unsigned j) const {
    const TVector<float>& a = currentPoints[i].position;
    const TVector<float>& b = previousPoints[j].position;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return static_cast<double>((dx * dx + dy * dy) + dz * dz);
}

double FrameCorrespondence::WeightOf(double d2) const {
    // A position that is not finite matches nothing; a NaN weight would also
    // break the singular value decomposition.
    if (!std::isfinite(d2) || d2 > kMaxDistance2) {
        return 0.0;
    }
    if (d2 < kSamePosition2) {
        return 1.0;
    }
    return std::exp(-d2 * static_cast<double>(f));
}

double FrameCorrespondence::CalcCost(unsigned i, unsigned j) {
    return WeightOf(Distance2(i, j));
}

void FrameCorrespondence::Run() {
    if (params.method == 0) {
        SVDCorrespondence::Run();
    } else {
        RunAuction();
    }
}

void FrameCorrespondence::RunAuction() {
    if (nLeft == 0 || nRight == 0) {
        return;
    }
    const float minimum = static_cast<float>(params.threshold);
    // A weight at or below the auction's minimum plays no part in it (the
    // auction's largest weight is a candidate's whenever there is one), so a
    // pair whose exponent alone puts its weight far below the minimum is
    // given 0 without evaluating the exponential. The margin of 1 in the
    // exponent (a factor e) is far beyond any rounding. CalcCost gives 1 to
    // the same position whatever the factor, and NaN is left to it as well.
    const double exponentLimit = std::log(static_cast<double>(minimum)) * -1.0 + 1.0;
    const bool cut = minimum > 0 && std::isfinite(exponentLimit) && std::isfinite(f) && f > 0;
    // The candidates go straight into the lists that the auction would
    // collect from the full table of weights (row by row, in column order,
    // above the minimum compared in double), so no table is stored. The
    // largest weight is taken as the auction takes it from that table: the
    // first entry, replaced by every later one that compares greater. A
    // pair given 0 below is neither a candidate (the minimum is positive
    // then) nor ever greater than the largest weight so far (no weight is
    // below 0; NaN compares false), so only the first entry needs it.
    static thread_local AuctionWorkspace work;
    work.Prepare(previousPoints, nLeft, nRight);
    const double factor = static_cast<double>(f);
    const double candidateMinimum = static_cast<double>(minimum);
    const auto given0 = [&](double d2) {
        return cut && d2 >= kSamePosition2 && d2 * factor > exponentLimit;
    };
    const float* x = work.x.data();
    const float* y = work.y.data();
    const float* z = work.z.data();
    double largest = given0(Distance2(0, 0)) ? 0.0 : WeightOf(Distance2(0, 0));
    const auto consider = [&](unsigned j, double d2) {
        const double weight = WeightOf(d2);
        if (weight > candidateMinimum) {
            work.candidates.push_back(
                Auction::Candidate{static_cast<int>(j), static_cast<float>(weight)});
        }
        if (largest < weight) {
            largest = weight;
        }
    };
#if defined(__SSE2__)
    const __m128d samePosition = _mm_set1_pd(kSamePosition2);
    const __m128d factors = _mm_set1_pd(factor);
    const __m128d limits = _mm_set1_pd(exponentLimit);
    // Lanes whose pair is given 0, as given0 decides it (false for NaN).
    const auto givenZero = [&](__m128d d2) {
        return _mm_movemask_pd(_mm_and_pd(_mm_cmpge_pd(d2, samePosition),
                                          _mm_cmpgt_pd(_mm_mul_pd(d2, factors), limits)));
    };
#endif
    for (unsigned i = 0; i < nLeft; ++i) {
        work.rowStart[i] = static_cast<int>(work.candidates.size());
        const TVector<float>& a = currentPoints[i].position;
        unsigned j = 0;
#if defined(__SSE2__)
        // Four pairs at a time, with the float operations of Distance2 and
        // the double ones of given0; only the pairs that remain are looked
        // at one by one, in column order.
        const __m128 ax = _mm_set1_ps(a.x);
        const __m128 ay = _mm_set1_ps(a.y);
        const __m128 az = _mm_set1_ps(a.z);
        for (; j + 4 <= nRight; j += 4) {
            const __m128 dx = _mm_sub_ps(ax, _mm_loadu_ps(x + j));
            const __m128 dy = _mm_sub_ps(ay, _mm_loadu_ps(y + j));
            const __m128 dz = _mm_sub_ps(az, _mm_loadu_ps(z + j));
            const __m128 xx = _mm_mul_ps(dx, dx);
            const __m128 yy = _mm_mul_ps(dy, dy);
            const __m128 zz = _mm_mul_ps(dz, dz);
            const __m128 xy = _mm_add_ps(xx, yy);
            const __m128 d2 = _mm_add_ps(xy, zz);
            const __m128d low = _mm_cvtps_pd(d2);
            const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(d2, d2));
            int remaining = 0xF;
            if (cut) {
                remaining &= ~(givenZero(low) | (givenZero(high) << 2));
            }
            if (remaining == 0) {
                continue;
            }
            double lanes[4];
            _mm_storeu_pd(lanes, low);
            _mm_storeu_pd(lanes + 2, high);
            for (; remaining != 0; remaining &= remaining - 1) {
                const int lane = __builtin_ctz(static_cast<unsigned>(remaining));
                consider(j + static_cast<unsigned>(lane), lanes[lane]);
            }
        }
#endif
        for (; j < nRight; ++j) {
            const float dx = a.x - x[j];
            const float dy = a.y - y[j];
            const float dz = a.z - z[j];
            const double d2 = static_cast<double>((dx * dx + dy * dy) + dz * dz);
            if (!given0(d2)) {
                consider(j, d2);
            }
        }
    }
    work.rowStart[nLeft] = static_cast<int>(work.candidates.size());
    Auction::AssignCandidates(work.candidates.data(), work.rowStart.data(), static_cast<int>(nLeft),
                              static_cast<int>(nRight), static_cast<float>(largest), result);
}

int FrameCorrespondence::GetSize() const {
    return static_cast<int>(result.size());
}

int FrameCorrespondence::get(int i) const {
    if (i < 0 || i >= GetSize()) {
        return -1;
    }
    return result[i];
}
