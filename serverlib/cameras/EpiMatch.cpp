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

// For each point of `from` the only point of `to` whose row lies strictly
// within the tolerance, or -1 when there is none or more than one. The points
// of `to` are searched in row order, so that only those near each row are
// compared; rows that are not finite are never within a tolerance of a
// finite row, and a row that is not finite has no partner at all.
void UniquePartners(const std::vector<TPoint<float>>& from, const std::vector<TPoint<float>>& to,
                    double tolerance, std::vector<int>& out) {
    out.assign(from.size(), -1);
    if (!(tolerance > 0)) {
        return;  // no row difference is below it
    }
    std::vector<std::pair<float, int>> rows;
    rows.reserve(to.size());
    for (size_t j = 0; j < to.size(); ++j) {
        if (std::isfinite(to[j].y)) {
            rows.emplace_back(to[j].y, static_cast<int>(j));
        }
    }
    std::sort(rows.begin(), rows.end());
    const double band = tolerance * (1 + kBandMargin);
    for (size_t i = 0; i < from.size(); ++i) {
        const float y = from[i].y;
        if (!std::isfinite(y)) {
            continue;
        }
        const double lowest = y - band;
        auto first =
            std::lower_bound(rows.begin(), rows.end(), lowest,
                             [](const std::pair<float, int>& r, double v) { return r.first < v; });
        int found = -1;
        int count = 0;
        for (auto it = first; it != rows.end() && it->first <= y + band && count < 2; ++it) {
            if (WithinTolerance(y, it->first, tolerance)) {
                found = it->second;
                ++count;
            }
        }
        if (count == 1) {
            out[i] = found;
        }
    }
}

}  // namespace

EpiMatch::EpiMatch(const CameraImageSet& p, double t) : pair(&p), tolerance(t) {}

void EpiMatch::Run() {
    const std::vector<TPoint<float>>& left = pair->leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& right = pair->rightCamera->rectifiedPoints;
    UniquePartners(left, right, tolerance, leftUnique);
    UniquePartners(right, left, tolerance, rightUnique);
}

bool EpiMatch::IsUnique(int left, int right) const {
    return left >= 0 && right >= 0 && left < static_cast<int>(leftUnique.size()) &&
           right < static_cast<int>(rightUnique.size()) && leftUnique[left] == right &&
           rightUnique[right] == left;
}
