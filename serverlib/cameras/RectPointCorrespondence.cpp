#include "cameras/RectPointCorrespondence.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cameras/Auction.h"

namespace {

// A neighbour pairs up only with a benefit above this.
constexpr float kMinBenefit = 0.005f;
// Row differences weigh this much more than column differences.
constexpr float kRowWeight = 25.0f;
// Neighbourhoods up to this size (the stereo matcher's largest is 8) are
// paired with their candidate lists on the stack.
constexpr int kStackSide = RectPointCorrespondence::kQuickSide;
// A benefit denominator above this gives a benefit far below the minimum
// benefit (1 / 201 < 0.00498 < 0.005), so the division can be skipped.
constexpr double kNoCandidateDenominator = 201.0;
// A weighted row difference above this alone makes the denominator larger
// than that (14.2^2 > 201).
constexpr float kNoCandidateRowTerm = 14.2f;

// Bit q set when row y lies near enough to rows[q] (q < 8) for the pair to
// be a candidate as far as the row term goes: not |25 (y - rows[q])| above
// 14.2, worked out in float as the scalar form below does (a NaN difference
// counts as near).
inline unsigned NearRows(float y, const float* rows) {
#if defined(__SSE2__)
    const __m128 ys = _mm_set1_ps(y);
    const __m128 weight = _mm_set1_ps(kRowWeight);
    const __m128 limit = _mm_set1_ps(kNoCandidateRowTerm);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 low =
        _mm_and_ps(_mm_mul_ps(weight, _mm_sub_ps(ys, _mm_loadu_ps(rows))), magnitude);
    const __m128 high =
        _mm_and_ps(_mm_mul_ps(weight, _mm_sub_ps(ys, _mm_loadu_ps(rows + 4))), magnitude);
    const unsigned far = static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(low, limit))) |
                         static_cast<unsigned>(_mm_movemask_ps(_mm_cmpgt_ps(high, limit))) << 4;
    return ~far & 0xffu;
#else
    unsigned near = 0;
    for (int q = 0; q < 8; ++q) {
        const bool far = std::fabs(kRowWeight * (y - rows[q])) > kNoCandidateRowTerm;
        near |= static_cast<unsigned>(!far) << q;
    }
    return near;
#endif
}

// 1 + dx^2 + (25 dy)^2 of two offsets: the benefit is its inverse.
double BenefitDenominator(const TPoint<float>& l, const TPoint<float>& r) {
    const double dx = l.x - r.x;
    const double ey = kRowWeight * (l.y - r.y);
    return 1.0 + dx * dx + ey * ey;
}

}  // namespace

RectPointCorrespondence::RectPointCorrespondence(const std::vector<TPoint<float>>& l,
                                                 const std::vector<TPoint<float>>& r,
                                                 const EpiMatch& e, double t)
    : leftOffsets(l), rightOffsets(r), epi(e), tolerance(t) {}

double RectPointCorrespondence::CalcCost(unsigned left, unsigned right) const {
    return 1.0 / BenefitDenominator(leftOffsets[left], rightOffsets[right]);
}

void RectPointCorrespondence::Run() {
    result.clear();
    if (leftOffsets.empty() || rightOffsets.empty()) {
        return;
    }
    const int rows = static_cast<int>(leftOffsets.size());
    const int columns = static_cast<int>(rightOffsets.size());
    if (rows <= kStackSide && columns <= kStackSide) {
        RunSmall();
        return;
    }
    std::vector<double> benefit(static_cast<size_t>(rows) * static_cast<size_t>(columns));
    for (int p = 0; p < rows; ++p) {
        for (int q = 0; q < columns; ++q) {
            benefit[static_cast<size_t>(p) * columns + q] =
                CalcCost(static_cast<unsigned>(p), static_cast<unsigned>(q));
        }
    }
    Auction::Assign(benefit.data(), rows, columns, kMinBenefit, result);
}

bool RectPointCorrespondence::CannotPair(const float* leftRows, int leftCount,
                                         const float* rightRows, int required) {
    // The same row test as RunSmall's first step; a padded column is never
    // near a finite row.
    static_assert(kQuickSide == 8, "NearRows compares eight rows");
    unsigned nearAny = 0;
    int rowsNear = 0;
    for (int p = 0; p < leftCount; ++p) {
        const unsigned near = NearRows(leftRows[p], rightRows);
        nearAny |= near;
        rowsNear += near != 0 ? 1 : 0;
    }
    return std::min(rowsNear, __builtin_popcount(nearAny)) < required;
}

void RectPointCorrespondence::RunSmall() {
    // The same assignment as over the full benefit table, but only the
    // candidates are divided out and collected. Benefits are positive or not
    // a number; when there is a candidate at all, the largest benefit of the
    // table is the largest candidate's. The one exception is a table that
    // starts with a benefit that is not a number: the auction then takes
    // that as its largest benefit, and no row ever bids.
    const int rows = static_cast<int>(leftOffsets.size());
    const int columns = static_cast<int>(rightOffsets.size());
    result.assign(static_cast<size_t>(rows), -1);
    if (std::isnan(BenefitDenominator(leftOffsets[0], rightOffsets[0]))) {
        return;
    }
    const double minimum = static_cast<double>(kMinBenefit);
    Auction::Candidate candidates[kStackSide * kStackSide];
    int rowStart[kStackSide + 1];
    int count = 0;
    double largest = 0;
    // Whether some row or column has two candidates: only then is there an
    // auction to run (Auction::AssignCandidates).
    bool conflict = false;
    unsigned columnsTaken = 0;
    // Eight rows for NearRows; those beyond the columns are left out of its
    // result.
    float rightRows[kStackSide] = {};
    for (int q = 0; q < columns; ++q) {
        rightRows[q] = rightOffsets[static_cast<size_t>(q)].y;
    }
    const unsigned columnBits = (1u << columns) - 1u;
    // The row term alone already puts most pairs out of reach; the pairs it
    // leaves are marked without branching, per row.
    unsigned nearRows[kStackSide];
    unsigned nearAny = 0;
    int rowsNear = 0;
    for (int p = 0; p < rows; ++p) {
        const unsigned near =
            NearRows(leftOffsets[static_cast<size_t>(p)].y, rightRows) & columnBits;
        nearRows[p] = near;
        nearAny |= near;
        rowsNear += near != 0 ? 1 : 0;
    }
    // An assignment pairs at most as many offsets as there are rows, and as
    // there are columns, with a candidate.
    if (std::min(rowsNear, __builtin_popcount(nearAny)) < requiredPairs) {
        return;
    }
    int rowsWithCandidates = 0;
    for (int p = 0; p < rows; ++p) {
        rowStart[p] = count;
        const TPoint<float>& l = leftOffsets[static_cast<size_t>(p)];
        // The marked pairs, one by one in column order.
        for (unsigned near = nearRows[p]; near != 0; near &= near - 1) {
            const int q = __builtin_ctz(near);
            const TPoint<float>& r = rightOffsets[static_cast<size_t>(q)];
            const double denominator = BenefitDenominator(l, r);
            if (denominator > kNoCandidateDenominator) {
                continue;  // also for an infinite denominator (benefit 0)
            }
            const double benefit = 1.0 / denominator;
            if (benefit > minimum) {
                conflict = conflict || count > rowStart[p] || (columnsTaken >> q & 1u) != 0;
                columnsTaken |= 1u << q;
                candidates[count++] = Auction::Candidate{q, static_cast<float>(benefit)};
                largest = std::max(largest, benefit);
            }
        }
        rowsWithCandidates += count > rowStart[p] ? 1 : 0;
    }
    rowStart[rows] = count;
    if (std::min(rowsWithCandidates, __builtin_popcount(columnsTaken)) < requiredPairs) {
        return;
    }
    if (!conflict) {
        // Every row bids for its only candidate in the first round and wins
        // it, since no other row wants it; the second round finds no bid.
        for (int p = 0; p < rows; ++p) {
            if (rowStart[p + 1] > rowStart[p]) {
                result[static_cast<size_t>(p)] = candidates[rowStart[p]].column;
            }
        }
        return;
    }
    Auction::AssignCandidates(candidates, rowStart, rows, columns, static_cast<float>(largest),
                              result);
}
