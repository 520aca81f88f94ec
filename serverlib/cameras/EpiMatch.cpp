#include "cameras/EpiMatch.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cameras/CameraImageSet.h"

namespace {

// Relative widening of the row band searched in sorted order, far more than
// float rounding can move a row difference.
constexpr double kBandMargin = 1e-5;

// True when the rows of a and b lie strictly within the tolerance: the float
// difference, taken in double.
bool WithinTolerance(float a, float b, double tolerance) {
    return tolerance > std::fabs(static_cast<double>(a - b));
}

// The (row, index) of the points whose row is finite, sorted by row and then
// index.
void SortByRow(const std::vector<TPoint<float>>& points, std::vector<std::pair<float, int>>& out) {
    out.clear();
    for (size_t j = 0; j < points.size(); ++j) {
        if (std::isfinite(points[j].y)) {
            out.emplace_back(points[j].y, static_cast<int>(j));
        }
    }
    std::sort(out.begin(), out.end());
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
