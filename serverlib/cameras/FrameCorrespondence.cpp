#include "cameras/FrameCorrespondence.h"

#include <cmath>
#include <vector>

#include "cameras/Auction.h"
#include "foundation/TrackerConfig.h"

namespace {

// Pairs farther apart than this (squared, metres) get weight 0.
constexpr double kMaxDistance2 = 0.2 * 0.2;
// Pairs nearer than this (squared) count as the same position: weight 1.
constexpr double kSamePosition2 = 1e-20;

float WeightFactor(double sigma) {
    return static_cast<float>(1.0 / (2.0 * sigma * sigma));
}

FrameCorrespondence::Params InitialParams() {
    FrameCorrespondence::Params p;
    float distance = 0.004f;
    TrackerConfig::Inst().GetFrameToFrameDistance(distance);
    p.sigma = distance;
    return p;
}

}  // namespace

FrameCorrespondence::FrameCorrespondence(const std::vector<Point3D>& current,
                                         const std::vector<Point3D>& previous)
    : SVDCorrespondence(static_cast<unsigned>(current.size()),
                        static_cast<unsigned>(previous.size()), 0.1),
      currentPoints(current),
      previousPoints(previous),
      params(InitialParams()),
      f(WeightFactor(params.sigma)) {}

FrameCorrespondence::FrameCorrespondence(const std::vector<Point3D>& current,
                                         const std::vector<Point3D>& previous, const Params& p)
    : SVDCorrespondence(static_cast<unsigned>(current.size()),
                        static_cast<unsigned>(previous.size()), p.threshold),
      currentPoints(current),
      previousPoints(previous),
      params(p),
      f(WeightFactor(p.sigma)) {}

FrameCorrespondence::~FrameCorrespondence() = default;

void FrameCorrespondence::SetParams(const Params& p) {
    params = p;
    threshold = p.threshold;
    f = WeightFactor(p.sigma);
}

double FrameCorrespondence::CalcCost(unsigned i, unsigned j) {
    const TVector<float>& a = currentPoints[i].position;
    const TVector<float>& b = previousPoints[j].position;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    const double d2 = static_cast<double>((dx * dx + dy * dy) + dz * dz);
    // A position that is not finite matches nothing; a NaN weight would also
    // break the singular value decomposition.
    if (!std::isfinite(d2) || d2 > kMaxDistance2) {
        return 0.0;
    }
    if (d2 < kSamePosition2) {
        return 1.0;
    }
    return std::exp(-d2 * static_cast<double>(f));
}

bool FrameCorrespondence::FarBelowMinimum(unsigned i, unsigned j, double exponentLimit) const {
    const TVector<float>& a = currentPoints[i].position;
    const TVector<float>& b = previousPoints[j].position;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    const double d2 = static_cast<double>((dx * dx + dy * dy) + dz * dz);
    // CalcCost gives 1 to the same position whatever the factor; NaN is left
    // to CalcCost as well.
    return d2 >= kSamePosition2 && d2 * static_cast<double>(f) > exponentLimit;
}

void FrameCorrespondence::Run() {
    if (params.method == 0) {
        SVDCorrespondence::Run();
    } else {
        RunAuction();
    }
}

void FrameCorrespondence::RunAuction() {
    if (nLeft == 0 || nRight == 0) {
        return;
    }
    const float minimum = static_cast<float>(params.threshold);
    // A weight at or below the auction's minimum plays no part in it (the
    // auction's largest weight is a candidate's whenever there is one), so a
    // pair whose exponent alone puts its weight far below the minimum is
    // given 0 without evaluating the exponential. The margin of 1 in the
    // exponent (a factor e) is far beyond any rounding.
    const double exponentLimit = std::log(static_cast<double>(minimum)) * -1.0 + 1.0;
    const bool cut = minimum > 0 && std::isfinite(exponentLimit) && std::isfinite(f) && f > 0;
    // The weights row by row, as the auction reads them.
    std::vector<double> weights(static_cast<size_t>(nLeft) * nRight);
    for (unsigned i = 0; i < nLeft; ++i) {
        for (unsigned j = 0; j < nRight; ++j) {
            weights[static_cast<size_t>(i) * nRight + j] =
                cut && FarBelowMinimum(i, j, exponentLimit) ? 0.0 : CalcCost(i, j);
        }
    }
    Auction::Assign(weights.data(), static_cast<int>(nLeft), static_cast<int>(nRight), minimum,
                    result);
}

int FrameCorrespondence::GetSize() const {
    return static_cast<int>(result.size());
}

int FrameCorrespondence::get(int i) const {
    if (i < 0 || i >= GetSize()) {
        return -1;
    }
    return result[i];
}
