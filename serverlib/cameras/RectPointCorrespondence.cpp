#include "cameras/RectPointCorrespondence.h"

#include "cameras/Auction.h"

namespace {

// A neighbour pairs up only with a benefit above this.
constexpr float kMinBenefit = 0.005f;
// Row differences weigh this much more than column differences.
constexpr float kRowWeight = 25.0f;

}  // namespace

RectPointCorrespondence::RectPointCorrespondence(const std::vector<TPoint<float>>& l,
                                                 const std::vector<TPoint<float>>& r,
                                                 const EpiMatch& e, double t)
    : leftOffsets(l), rightOffsets(r), epi(e), tolerance(t) {}

double RectPointCorrespondence::CalcCost(unsigned left, unsigned right) const {
    const double dx = leftOffsets[left].x - rightOffsets[right].x;
    const double ey = kRowWeight * (leftOffsets[left].y - rightOffsets[right].y);
    return 1.0 / (1.0 + dx * dx + ey * ey);
}

void RectPointCorrespondence::Run(NEWMAT::Matrix* scratch) {
    result.clear();
    if (leftOffsets.empty() || rightOffsets.empty()) {
        return;
    }
    const int rows = static_cast<int>(leftOffsets.size());
    const int columns = static_cast<int>(rightOffsets.size());
    NEWMAT::Matrix own;
    NEWMAT::Matrix& benefit = scratch != nullptr ? *scratch : own;
    if (benefit.Nrows() != rows || benefit.Ncols() != columns) {
        benefit.ReSize(rows, columns);
    }
    NEWMAT::Real* store = benefit.Store();
    for (int p = 0; p < rows; ++p) {
        for (int q = 0; q < columns; ++q) {
            store[p * columns + q] = CalcCost(static_cast<unsigned>(p), static_cast<unsigned>(q));
        }
    }
    Auction auction(benefit, kMinBenefit);
    auction.Run();
    result.swap(auction.assignment);
}
