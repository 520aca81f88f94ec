#include "cameras/EpiMatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cameras/CameraImageSet.h"

namespace {

// Relative widening of the row band searched in sorted order, far more than
// float rounding can move a row difference.
constexpr double kBandMargin = 1e-5;
// Below this many rows a comparison sort is quicker than the radix sort.
constexpr size_t kFewRows = 32;

// True when the rows of a and b lie strictly within the tolerance: the float
// difference, taken in double.
bool WithinTolerance(float a, float b, double tolerance) {
    return tolerance > std::fabs(static_cast<double>(a - b));
}

// A key whose unsigned order is the order of the finite float rows, with
// -0 and +0 alike (they compare equal as rows).
std::uint32_t RowKey(float y) {
    if (y == 0) {
        return 0x80000000u;
    }
    std::uint32_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// Sorts entries (row key in the upper half, index in the lower) by key,
// keeping the order of equal keys: a radix sort by bytes, least significant
// first, that skips a byte all keys share.
void SortByKey(std::vector<std::uint64_t>& items, std::vector<std::uint64_t>& scratch) {
    constexpr int kBytes = 4;
    std::uint32_t counts[kBytes][256] = {};
    for (const std::uint64_t item : items) {
        const std::uint32_t key = static_cast<std::uint32_t>(item >> 32);
        for (int b = 0; b < kBytes; ++b) {
            ++counts[b][(key >> (8 * b)) & 0xffu];
        }
    }
    scratch.resize(items.size());
    for (int b = 0; b < kBytes; ++b) {
        const int shift = 32 + 8 * b;
        if (counts[b][(items.front() >> shift) & 0xffu] == items.size()) {
            continue;  // every key has this byte
        }
        std::uint32_t next[256];
        std::uint32_t sum = 0;
        for (int v = 0; v < 256; ++v) {
            next[v] = sum;
            sum += counts[b][v];
        }
        for (const std::uint64_t item : items) {
            scratch[next[(item >> shift) & 0xffu]++] = item;
        }
        items.swap(scratch);
    }
}

// The (row, index) of the points whose row is finite, sorted by row and then
// index: entries of row key and index are sorted whole when there are few,
// otherwise stably by key from index order.
void SortByRow(const std::vector<TPoint<float>>& points, std::vector<std::pair<float, int>>& out) {
    static thread_local std::vector<std::uint64_t> items;
    static thread_local std::vector<std::uint64_t> scratch;
    items.clear();
    for (size_t j = 0; j < points.size(); ++j) {
        if (std::isfinite(points[j].y)) {
            items.push_back((static_cast<std::uint64_t>(RowKey(points[j].y)) << 32) | j);
        }
    }
    if (items.size() < kFewRows) {
        std::sort(items.begin(), items.end());
    } else {
        SortByKey(items, scratch);
    }
    out.clear();
    out.reserve(items.size());
    for (const std::uint64_t item : items) {
        const size_t j = static_cast<std::uint32_t>(item);
        out.emplace_back(points[j].y, static_cast<int>(j));
    }
}

// For each of `count` points the only point of the other side whose row lies
// strictly within the tolerance, or -1 when there is none or more than one.
// Both sides come sorted by row, so one sweep finds each point's band: its
// lower end only moves up. Rows that are not finite are never within a
// tolerance of a finite row, and a row that is not finite has no partner.
void UniquePartners(const std::vector<std::pair<float, int>>& from, size_t count,
                    const std::vector<std::pair<float, int>>& to, double tolerance,
                    std::vector<int>& out) {
    out.assign(count, -1);
    if (!(tolerance > 0)) {
        return;  // no row difference is below it
    }
    const double band = tolerance * (1 + kBandMargin);
    auto first = to.begin();
    for (const std::pair<float, int>& point : from) {
        const float y = point.first;
        const double lowest = y - band;
        while (first != to.end() && first->first < lowest) {
            ++first;
        }
        int found = -1;
        int matches = 0;
        for (auto it = first; it != to.end() && it->first <= y + band && matches < 2; ++it) {
            if (WithinTolerance(y, it->first, tolerance)) {
                found = it->second;
                ++matches;
            }
        }
        if (matches == 1) {
            out[static_cast<size_t>(point.second)] = found;
        }
    }
}

}  // namespace

EpiMatch::EpiMatch(const CameraImageSet& p, double t) : pair(&p), tolerance(t) {}

void EpiMatch::Run() {
    const std::vector<TPoint<float>>& left = pair->leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& right = pair->rightCamera->rectifiedPoints;
    SortByRow(left, leftByRow);
    SortByRow(right, rightByRow);
    UniquePartners(leftByRow, left.size(), rightByRow, tolerance, leftUnique);
    UniquePartners(rightByRow, right.size(), leftByRow, tolerance, rightUnique);
}
