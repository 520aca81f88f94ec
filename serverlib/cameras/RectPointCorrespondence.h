#pragma once
// One-to-one assignment between the neighbourhoods of one left and one right
// marker of a rectified pair. A neighbourhood is given as offsets: the
// positions of the centre marker and its nearest markers relative to the
// centre, in rectified pixels. Offsets pair up when they lie at nearly the
// same place relative to their centre; rows weigh 25 times more than columns
// because corresponding markers share their row in rectified images.

#include <cstdint>
#include <vector>

#include "foundation/TPoint.h"

class EpiMatch;

class RectPointCorrespondence {
public:
    // Neither list is copied: both must outlive the object.
    RectPointCorrespondence(const std::vector<TPoint<float>>& leftOffsets,
                            const std::vector<TPoint<float>>& rightOffsets, const EpiMatch& epi,
                            double tolerance);

    // Benefit in (0, 1] of pairing left offset `left` with right offset
    // `right`: 1 / (1 + dx^2 + (25 dy)^2).
    double CalcCost(unsigned left, unsigned right) const;

    // Fills `result`: for each left offset the index of its right offset or
    // -1 (auction over the benefits with minimum benefit 0.005). Empty when
    // either list is empty. Neighbourhoods of the usual sizes need no
    // allocation beyond the result's storage, which is reused.
    void Run();

    const std::vector<TPoint<float>>& leftOffsets;
    const std::vector<TPoint<float>>& rightOffsets;
    const EpiMatch& epi;  // kept for callers; the cost does not use it
    double tolerance;     // likewise
    // A caller that has no use for fewer than this many pairs: Run may then
    // leave every offset unpaired as soon as it sees that no assignment pairs
    // this many (0: always the full assignment).
    int requiredPairs = 0;
    std::vector<int> result;

    // Largest neighbourhood that the quick assignment takes.
    static constexpr int kQuickSide = 8;
    // Up to kQuickSide offsets laid out for the quick assignment: columns
    // and rows apart, the places beyond `count` holding +infinity.
    struct QuickOffsets {
        int count = 0;
        float x[kQuickSide];
        float y[kQuickSide];
        // The rows as whole 64ths of a pixel (keys), limited to
        // +-30000, for the first test of which offsets can pair at all:
        // once per offset with the place of the padding holding -32768, and
        // each eight times over with the padding holding 32767, so that
        // padding on either side lies far from everything.
        alignas(16) std::int16_t rowKeys[kQuickSide];
        alignas(16) std::int16_t rowKeysEach[kQuickSide][kQuickSide];
        // Takes the offsets; false, and nothing taken, for more than
        // kQuickSide of them.
        bool Take(const std::vector<TPoint<float>>& offsets);
    };
    // Run's assignment of two neighbourhoods of at most kQuickSide offsets
    // each, written to result[0 .. left.count) (-1 for an unpaired offset);
    // returns the number of pairs. With `required` above 0 it may leave
    // every offset unpaired as soon as it sees that no assignment pairs that
    // many (see requiredPairs).
    static int AssignQuick(const QuickOffsets& left, const QuickOffsets& right, int required,
                           int* result);
    // AssignQuick's two steps. NearPairs: byte p of the result holds as bits
    // the right offsets near enough in row to left offset p to be
    // candidates; 0 when, by those alone, no assignment can pair `required`
    // offsets. AssignNearPairs: the assignment from a nonzero result of it.
    static std::uint64_t NearPairs(const QuickOffsets& left, const QuickOffsets& right,
                                   int required);
    static int AssignNearPairs(const QuickOffsets& left, const QuickOffsets& right,
                               std::uint64_t near, int required, int* result);

private:
    // Run for neighbourhoods of at most kQuickSide offsets.
    void RunSmall();
};
