#pragma once
// One-to-one assignment between the neighbourhoods of one left and one right
// marker of a rectified pair. A neighbourhood is given as offsets: the
// positions of the centre marker and its nearest markers relative to the
// centre, in rectified pixels. Offsets pair up when they lie at nearly the
// same place relative to their centre; rows weigh 25 times more than columns
// because corresponding markers share their row in rectified images.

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

    // Largest neighbourhood for which CannotPair can decide.
    static constexpr int kQuickSide = 8;
    // True when no assignment can pair `required` offsets: too few rows, or
    // too few columns, are near enough in row to anything on the other side.
    // Takes the rows (y) of up to kQuickSide left offsets and exactly
    // kQuickSide right rows, those beyond the right offsets' count being
    // +infinity. A cheap test before a full Run; false means only that Run
    // must decide.
    static bool CannotPair(const float* leftRows, int leftCount, const float* rightRows,
                           int required);

private:
    // Run for small neighbourhoods of finite offsets.
    void RunSmall();
};
