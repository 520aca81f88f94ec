#pragma once
// A simple stereo method for a rectified camera pair: every left marker is
// paired with every right marker whose rectified row lies in a narrow band
// around its own row. The right markers are sorted into a table of image rows
// (row buckets) first, so finding a marker's candidates reads a few buckets
// instead of the whole list. No one-to-one assignment is made: one marker can
// take part in several pairs.
//
// Row bucket of a rectified y: trunc(y) + 512; buckets 0 to 1023 exist, so
// rows -512 to 511 (after cutting toward zero) can be entered. Every table
// grows with the number of markers, so there is no fixed marker limit.

#include <utility>
#include <vector>

#include "foundation/TPoint.h"

// A list of marker indices: the right markers of one row bucket, or the
// candidates found for one left marker.
struct Match {
    std::vector<int> index;
    int count() const { return static_cast<int>(index.size()); }
};

// Number of row buckets and the offset that maps row 0 to its bucket.
constexpr int kRowBucketCount = 1024;
constexpr int kRowBucketOffset = 512;

// Bucket of a rectified y coordinate, or -1 outside the table (also for a
// value that is not finite).
int RowBucket(float y);

// Fills `table` (resized to 1024 buckets) with the right markers by bucket, in
// ascending marker order, and `rows` (resized to one entry per left marker)
// with each left marker's bucket or -1. Returns 1, or 0 as soon as a right
// marker lies outside the table; every row entry is then -1, so nothing
// matches in that frame. Out-of-range markers are reported on the error
// stream.
int mkRectTable(const std::vector<TPoint<float>>& left, const std::vector<TPoint<float>>& right,
                std::vector<int>& rows, std::vector<Match>& table);

// Collects into `out` the available right markers (available[j] not 0) of
// left marker `left` in the band of buckets b - a to b + a - 1 around its
// bucket b, widening a from `halfWidth` up to trunc(width) + 2 until at least
// one is found. Returns their number, or -1 when none is found, the band
// leaves the table, the left marker has no bucket, its index is outside
// `rows` (reported on the error stream) or `width` is NaN. Any width may be
// passed: a huge or infinite one widens the band until it leaves the table.
int _GetMatchEntries(int halfWidth, float width, int left, std::vector<int>& out,
                     const std::vector<int>& available, const std::vector<int>& rows,
                     const std::vector<Match>& table);

// _GetMatchEntries starting at the half-width trunc(width / 2) + 1.
int GetMatchEntries(float width, int left, std::vector<int>& out, const std::vector<int>& available,
                    const std::vector<int>& rows, const std::vector<Match>& table);

// Number of right markers, available or not, in the band of half-width
// trunc(width) + 2 (4 for a width of 0 or less) around left marker `left`;
// -1 when the band leaves the table or the marker has no bucket.
int GetNMatchEntries(float width, int left, const std::vector<int>& rows,
                     const std::vector<Match>& table);

// Candidate lists for the listed left markers (out[k] for lefts[k], band
// width 4). Returns 1 when every lookup found at least one candidate (also for
// an empty list); otherwise the failing record is emptied and 0 is returned
// at once.
int MakeMatchTable2(const std::vector<int>& lefts, std::vector<Match>& out,
                    const std::vector<int>& available, const std::vector<int>& rows,
                    const std::vector<Match>& table);

// Dumps both tables to the error stream, with the left and right cameras'
// corrected points for the marker indices.
void PrintTable(const std::vector<TPoint<float>>& leftPoints,
                const std::vector<TPoint<float>>& rightPoints, const std::vector<int>& rows,
                const std::vector<Match>& table);

// The matcher with its working storage, which is kept from frame to frame so
// that a frame allocates nothing once the tables have grown to the usual
// marker counts. Every run starts from cleared tables.
class RowTableMatcher {
public:
    // Pairs of (left marker, right marker) for the rectified points of one
    // frame, in ascending left order and, per left marker, in candidate order.
    // `pairs` is replaced. A camera that has no markers in this frame must be
    // passed as an empty list: points left from an earlier frame would only
    // repeat that frame's pairs.
    void Run(const std::vector<TPoint<float>>& left, const std::vector<TPoint<float>>& right,
             std::vector<std::pair<int, int>>& pairs);

    const std::vector<int>& Rows() const { return rows_; }
    const std::vector<Match>& Table() const { return table_; }

private:
    std::vector<int> rows_;
    std::vector<Match> table_;
    std::vector<int> available_;
    std::vector<Match> candidates_;
};
