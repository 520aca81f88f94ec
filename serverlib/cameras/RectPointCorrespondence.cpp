#include "cameras/RectPointCorrespondence.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// benefit (1 / 201 < 0.00498 < 0.005): never a candidate.
constexpr double kNoCandidateDenominator = 201.0;
// Rows are first compared as keys: 64ths of a pixel rounded to whole
// numbers (either way), limited to +-kLargestKey (which never moves two rows
// apart). A benefit above the minimum (0.005 as a float, a hair below 0.005)
// needs a denominator below 200.00001, so the rows of a candidate pair
// differ by less than 0.5643 pixels (weighted 14.1075, whose square plus 1
// is above 200.02, float rounding of the difference and the weighting
// included). That is less than 36.12 keys, and rounding each row to a key
// adds less than one: their keys differ by at most kNearKeys. Rows beyond
// +-468 pixels share the limit.
constexpr float kKeysPerPixel = 64.0f;
constexpr float kLargestKey = 30000.0f;
constexpr int kNearKeys = 38;
constexpr double kCandidateRowBound = 0.5643;
static_assert(1.0 / 200.00001 < static_cast<double>(0.005f), "a candidate's denominator");
static_assert(1.0 + (25.0 * kCandidateRowBound) * (25.0 * kCandidateRowBound) > 200.02,
              "a candidate's row difference");
static_assert(kCandidateRowBound * kKeysPerPixel + 2.0 < kNearKeys + 1,
              "the key bound covers a candidate's row difference");
// Keys of the padding: farther than kNearKeys from every key and from each
// other, also with the subtraction saturating.
constexpr std::int16_t kRightPadding = -32768;
constexpr std::int16_t kLeftPadding = 32767;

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

// For every left offset p, in byte p, the right offsets whose row keys lie
// within kNearKeys of its own as bits: every candidate pair among them. The
// bytes of the padding are 0.
inline std::uint64_t NearKeys(const RectPointCorrespondence::QuickOffsets& left,
                              const RectPointCorrespondence::QuickOffsets& right) {
#if defined(__SSE2__)
    // |right - left| <= n  <=>  right - left + n, saturated, lies in [0, 2n].
    const __m128i keys = _mm_load_si128(reinterpret_cast<const __m128i*>(right.rowKeys));
    const __m128i bias = _mm_set1_epi16(kNearKeys);
    const __m128i width = _mm_set1_epi16(2 * kNearKeys);
    const __m128i zero = _mm_setzero_si128();
    auto nearRow = [&](int p) {
        const __m128i own = _mm_load_si128(reinterpret_cast<const __m128i*>(left.rowKeysEach[p]));
        const __m128i shifted = _mm_adds_epi16(_mm_subs_epi16(keys, own), bias);
        return _mm_cmpeq_epi16(_mm_subs_epu16(shifted, width), zero);
    };
    auto twoRows = [&](int p) {
        return static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(nearRow(p), nearRow(p + 1)))));
    };
    // Rows of the padding come out 0; the last two are compared only when
    // they hold offsets (dense frames have six).
    std::uint64_t near = twoRows(0) | twoRows(2) << 16 | twoRows(4) << 32;
    if (left.count > 6) {
        near |= twoRows(6) << 48;
    }
    return near;
#else
    std::uint64_t near = 0;
    for (int p = 0; p < RectPointCorrespondence::kQuickSide; ++p) {
        for (int q = 0; q < RectPointCorrespondence::kQuickSide; ++q) {
            const int difference = right.rowKeys[q] - left.rowKeysEach[p][q];
            if (difference >= -kNearKeys && difference <= kNearKeys) {
                near |= std::uint64_t{1} << (8 * p + q);
            }
        }
    }
    return near;
#endif
}

// Number of nonzero bytes of a word.
inline int CountBytes(std::uint64_t word) {
    word |= word >> 4;
    word |= word >> 2;
    word |= word >> 1;
    return static_cast<int>(((word & 0x0101010101010101u) * 0x0101010101010101u) >> 56);
}

// The bits set in any byte of a word, as one byte.
inline unsigned AnyByte(std::uint64_t word) {
    word |= word >> 32;
    word |= word >> 16;
    word |= word >> 8;
    return static_cast<unsigned>(word & 0xffu);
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
        x[k] = padding;
        y[k] = padding;
    }
    for (int k = 0; k < count; ++k) {
        x[k] = offsets[static_cast<size_t>(k)].x;
        y[k] = offsets[static_cast<size_t>(k)].y;
    }
#if defined(__SSE2__)
    // The scaling by a power of two is exact; a row that is not a number
    // never makes a candidate and takes the lower limit.
    const __m128 scale = _mm_set1_ps(kKeysPerPixel);
    const __m128 lowest = _mm_set1_ps(-kLargestKey);
    const __m128 highest = _mm_set1_ps(kLargestKey);
    auto keysOf = [&](const float* rows) {
        const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(rows), scale);
        return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(scaled, lowest), highest));
    };
    const __m128i keys = _mm_packs_epi32(keysOf(y), keysOf(y + 4));
    const __m128i place = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i taken = _mm_cmplt_epi16(place, _mm_set1_epi16(static_cast<short>(count)));
    _mm_store_si128(reinterpret_cast<__m128i*>(rowKeys),
                    _mm_or_si128(_mm_and_si128(taken, keys),
                                 _mm_andnot_si128(taken, _mm_set1_epi16(kRightPadding))));
    for (int k = 0; k < kQuickSide; ++k) {
        const std::int16_t key = k < count ? rowKeys[k] : kLeftPadding;
        _mm_store_si128(reinterpret_cast<__m128i*>(rowKeysEach[k]), _mm_set1_epi16(key));
    }
#else
    for (int k = 0; k < kQuickSide; ++k) {
        rowKeys[k] = kRightPadding;
        if (k < count) {
            const float scaled = kKeysPerPixel * y[k];
            const float limited = std::isnan(scaled)
                                      ? -kLargestKey
                                      : std::max(-kLargestKey, std::min(kLargestKey, scaled));
            rowKeys[k] = static_cast<std::int16_t>(std::lrint(limited));
        }
    }
    for (int k = 0; k < kQuickSide; ++k) {
        std::fill(std::begin(rowKeysEach[k]), std::end(rowKeysEach[k]),
                  k < count ? rowKeys[k] : kLeftPadding);
    }
#endif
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
    const std::uint64_t near = NearPairs(left, right, required);
    if (near == 0) {
        for (int p = 0; p < left.count; ++p) {
            result[p] = -1;
        }
        return 0;
    }
    return AssignNearPairs(left, right, near, required, result);
}

std::uint64_t RectPointCorrespondence::NearPairs(const QuickOffsets& left,
                                                 const QuickOffsets& right, int required) {
    // The row keys alone already put most pairs out of reach. An
    // assignment pairs at most as many offsets as there are rows, and as
    // there are columns, with a candidate: most neighbourhoods end here.
    // Without offsets on either side nothing is near.
    const std::uint64_t near = NearKeys(left, right);
    return std::min(CountBytes(near), CountBits(AnyByte(near))) < required ? 0 : near;
}

int RectPointCorrespondence::AssignNearPairs(const QuickOffsets& left, const QuickOffsets& right,
                                             std::uint64_t near, int required, int* result) {
    const int rows = left.count;
    const int columns = right.count;
    for (int p = 0; p < rows; ++p) {
        result[p] = -1;
    }
    // The same assignment as over the full benefit table, but only the
    // candidates are divided out and collected. Benefits are positive or not
    // a number; when there is a candidate at all, the largest benefit of the
    // table is the largest candidate's. The one exception is a table that
    // starts with a benefit that is not a number: the auction then takes
    // that as its largest benefit, and no row ever bids.
    if (std::isnan(BenefitDenominator(left.x[0], left.y[0], right.x[0], right.y[0]))) {
        return 0;
    }
    const double minimum = static_cast<double>(kMinBenefit);
    Auction::Candidate candidates[kStackSide * kStackSide];
    int rowCount[kStackSide] = {};
    int count = 0;
    double largest = 0;
    // Rows and columns that have a candidate, and whether one of them has
    // two: only then is there an auction to run.
    unsigned rowsTaken = 0;
    unsigned columnsTaken = 0;
    unsigned conflict = 0;
    // The marked pairs, one by one, row by row in column order; written
    // without branches on the outcomes, which follow no pattern.
    for (std::uint64_t marked = near; marked != 0; marked &= marked - 1) {
        const int bit = __builtin_ctzll(marked);
        const int p = bit >> 3;
        const int q = bit & 7;
        const double denominator = BenefitDenominator(left.x[p], left.y[p], right.x[q], right.y[q]);
        // A denominator above the limit (also an infinite one) is never a
        // candidate; the quotient is then computed but not used.
        const double benefit = 1.0 / denominator;
        const bool candidate = !(denominator > kNoCandidateDenominator) && benefit > minimum;
        const unsigned take = candidate ? ~0u : 0u;
        const unsigned rowBit = 1u << p;
        const unsigned columnBit = 1u << q;
        conflict |= take & ((rowsTaken & rowBit) | (columnsTaken & columnBit));
        rowsTaken |= take & rowBit;
        columnsTaken |= take & columnBit;
        candidates[count] = Auction::Candidate{q, static_cast<float>(benefit)};
        count += candidate ? 1 : 0;
        rowCount[p] += candidate ? 1 : 0;
        largest = std::max(largest, candidate ? benefit : 0.0);
    }
    const int rowsWithCandidates = CountBits(rowsTaken);
    if (std::min(rowsWithCandidates, CountBits(columnsTaken)) < required) {
        return 0;
    }
    int rowStart[kStackSide + 1];
    rowStart[0] = 0;
    for (int p = 0; p < rows; ++p) {
        rowStart[p + 1] = rowStart[p] + rowCount[p];
    }
    if (conflict == 0) {
        // Every row bids for its only candidate in the first round and wins
        // it, since no other row wants it; the second round finds no bid.
        for (int p = 0; p < rows; ++p) {
            result[p] = rowCount[p] > 0 ? candidates[rowStart[p]].column : -1;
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
