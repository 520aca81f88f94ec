#include "cameras/RectPointCorrespondence.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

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
// Offsets whose rows differ by more than this are no candidates either: the
// weighted row difference, rounded to float as the denominator takes it, is
// then at least that of this difference, whose square is above 201 too.
constexpr float kFarRows = 0.568f;
static_assert(static_cast<double>(kRowWeight * kFarRows) * (kRowWeight * kFarRows) >
                  kNoCandidateDenominator - 1.0,
              "the row bound must exclude every candidate");

// 1 + dx^2 + (25 dy)^2 of two offsets: the benefit is its inverse. The
// differences are taken in float, as is the weighting of the rows.
inline double BenefitDenominator(float lx, float ly, float rx, float ry) {
    const double dx = lx - rx;
    const double ey = kRowWeight * (ly - ry);
    return 1.0 + dx * dx + ey * ey;
}

double BenefitDenominator(const TPoint<float>& l, const TPoint<float>& r) {
    return BenefitDenominator(l.x, l.y, r.x, r.y);
}

// Bit q set unless row y and row q of `rows` (q < 8) lie farther apart than
// the rows of any candidate pair. The mask covers every candidate; a
// difference that is not a number counts as near, and the benefit decides.
inline unsigned NearRows(float y, const float* rows) {
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 ys = _mm_set1_ps(y);
    const __m128 far = _mm_set1_ps(kFarRows);
    const __m128 low = _mm_cmpgt_ps(_mm_and_ps(_mm_sub_ps(ys, _mm_loadu_ps(rows)), magnitude), far);
    const __m128 high =
        _mm_cmpgt_ps(_mm_and_ps(_mm_sub_ps(ys, _mm_loadu_ps(rows + 4)), magnitude), far);
    const unsigned farRows = static_cast<unsigned>(_mm_movemask_ps(low)) |
                             static_cast<unsigned>(_mm_movemask_ps(high)) << 4;
    return ~farRows & 0xffu;
#else
    unsigned near = 0;
    for (int q = 0; q < 8; ++q) {
        near |= static_cast<unsigned>(!(std::fabs(y - rows[q]) > kFarRows)) << q;
    }
    return near;
#endif
}

// Number of bits set in a mask of at most 8 bits, without the library call
// that the baseline instruction set needs for a general count.
inline int CountBits(unsigned mask) {
    mask = mask - ((mask >> 1) & 0x55u);
    mask = (mask & 0x33u) + ((mask >> 2) & 0x33u);
    return static_cast<int>((mask + (mask >> 4)) & 0x0fu);
}

}  // namespace

bool RectPointCorrespondence::QuickOffsets::Take(const std::vector<TPoint<float>>& offsets) {
    if (offsets.size() > static_cast<size_t>(kQuickSide)) {
        return false;
    }
    count = static_cast<int>(offsets.size());
    const float padding = std::numeric_limits<float>::infinity();
    for (int k = 0; k < kQuickSide; ++k) {
        x[k] = k < count ? offsets[static_cast<size_t>(k)].x : padding;
        y[k] = k < count ? offsets[static_cast<size_t>(k)].y : padding;
    }
    return true;
}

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

void RectPointCorrespondence::RunSmall() {
    QuickOffsets left;
    QuickOffsets right;
    left.Take(leftOffsets);
    right.Take(rightOffsets);
    int assignment[kStackSide];
    AssignQuick(left, right, requiredPairs, assignment);
    result.assign(assignment, assignment + left.count);
}

int RectPointCorrespondence::AssignQuick(const QuickOffsets& left, const QuickOffsets& right,
                                         int required, int* result) {
    for (int p = 0; p < kQuickSide; ++p) {
        result[p] = -1;
    }
    const int rows = left.count;
    const int columns = right.count;
    if (rows == 0 || columns == 0) {
        return 0;
    }
    // The row term alone already puts most pairs out of reach; the pairs it
    // leaves are marked without branching, per row.
    const unsigned columnBits = (1u << columns) - 1u;
    unsigned nearRows[kQuickSide];
    unsigned nearAny = 0;
    int rowsNear = 0;
    for (int p = 0; p < rows; ++p) {
        const unsigned near = NearRows(left.y[p], right.y) & columnBits;
        nearRows[p] = near;
        nearAny |= near;
        rowsNear += near != 0 ? 1 : 0;
    }
    // An assignment pairs at most as many offsets as there are rows, and as
    // there are columns, with a candidate. Most neighbourhoods end here.
    if (std::min(rowsNear, CountBits(nearAny)) < required) {
        return 0;
    }
    return AssignNearPairs(left, right, nearRows, required, result);
}

int RectPointCorrespondence::AssignNearPairs(const QuickOffsets& left, const QuickOffsets& right,
                                             const unsigned* nearRows, int required,
                                             int* result) {
    // The same assignment as over the full benefit table, but only the
    // candidates are divided out and collected. Benefits are positive or not
    // a number; when there is a candidate at all, the largest benefit of the
    // table is the largest candidate's. The one exception is a table that
    // starts with a benefit that is not a number: the auction then takes
    // that as its largest benefit, and no row ever bids.
    if (std::isnan(BenefitDenominator(left.x[0], left.y[0], right.x[0], right.y[0]))) {
        return 0;
    }
    const int rows = left.count;
    const int columns = right.count;
    const double minimum = static_cast<double>(kMinBenefit);
    Auction::Candidate candidates[kStackSide * kStackSide];
    int rowStart[kStackSide + 1];
    int count = 0;
    double largest = 0;
    // Whether some row or column has two candidates: only then is there an
    // auction to run.
    bool conflict = false;
    unsigned columnsTaken = 0;
    int rowsWithCandidates = 0;
    for (int p = 0; p < rows; ++p) {
        rowStart[p] = count;
        const float lx = left.x[p];
        const float ly = left.y[p];
        // The marked pairs, one by one in column order.
        for (unsigned near = nearRows[p]; near != 0; near &= near - 1) {
            const int q = __builtin_ctz(near);
            const double denominator = BenefitDenominator(lx, ly, right.x[q], right.y[q]);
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
    if (std::min(rowsWithCandidates, CountBits(columnsTaken)) < required) {
        return 0;
    }
    if (!conflict) {
        // Every row bids for its only candidate in the first round and wins
        // it, since no other row wants it; the second round finds no bid.
        for (int p = 0; p < rows; ++p) {
            if (rowStart[p + 1] > rowStart[p]) {
                result[p] = candidates[rowStart[p]].column;
            }
        }
        return rowsWithCandidates;
    }
    Auction::AssignTiny(candidates, rowStart, rows, columns, static_cast<float>(largest), result);
    int pairs = 0;
    for (int p = 0; p < rows; ++p) {
        pairs += result[p] >= 0 ? 1 : 0;
    }
    return pairs;
}
