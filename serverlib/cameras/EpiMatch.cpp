#include "cameras/EpiMatch.h"

#include <cmath>

#include "cameras/CameraImageSet.h"

namespace {

// For each point of `from` the only point of `to` whose row lies strictly
// within the tolerance, or -1 when there is none or more than one.
void UniquePartners(const std::vector<TPoint<float>>& from, const std::vector<TPoint<float>>& to,
                    double tolerance, std::vector<int>& out) {
    out.assign(from.size(), -1);
    for (size_t i = 0; i < from.size(); ++i) {
        int found = -1;
        int count = 0;
        for (size_t j = 0; j < to.size() && count < 2; ++j) {
            const double dy = std::fabs(from[i].y - to[j].y);
            if (tolerance > dy) {
                found = static_cast<int>(j);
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
