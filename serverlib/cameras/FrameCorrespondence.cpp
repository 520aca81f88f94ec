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

// Working storage of the auction method, kept per thread from pass to pass:
// the previous positions coordinate by coordinate, one row's squared
// distances and the candidate lists handed to the auction.
struct AuctionWorkspace {
    std::vector<float> x, y, z;
    std::vector<double> distance2;
    std::vector<Auction::Candidate> candidates;
    std::vector<int> rowStart;

    void Prepare(const std::vector<Point3D>& previous, unsigned rows, unsigned columns) {
        candidates.clear();
        rowStart.resize(static_cast<size_t>(rows) + 1);
        x.resize(columns);
        y.resize(columns);
        z.resize(columns);
        distance2.resize(columns);
        for (unsigned j = 0; j < columns; ++j) {
            x[j] = previous[j].position.x;
            y[j] = previous[j].position.y;
            z[j] = previous[j].position.z;
        }
    }
};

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

double FrameCorrespondence::Distance2(unsigned i, unsigned j) const {
    const TVector<float>& a = currentPoints[i].position;
    const TVector<float>& b = previousPoints[j].position;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return static_cast<double>((dx * dx + dy * dy) + dz * dz);
}

double FrameCorrespondence::WeightOf(double d2) const {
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

double FrameCorrespondence::CalcCost(unsigned i, unsigned j) {
    return WeightOf(Distance2(i, j));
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
    // exponent (a factor e) is far beyond any rounding. CalcCost gives 1 to
    // the same position whatever the factor, and NaN is left to it as well.
    const double exponentLimit = std::log(static_cast<double>(minimum)) * -1.0 + 1.0;
    const bool cut = minimum > 0 && std::isfinite(exponentLimit) && std::isfinite(f) && f > 0;
    // The candidates go straight into the lists that the auction would
    // collect from the full table of weights (row by row, in column order,
    // above the minimum compared in double), so no table is stored. The
    // largest weight is taken as the auction takes it from that table: the
    // first entry, replaced by every later one that compares greater. A
    // pair given 0 below is neither a candidate (the minimum is positive
    // then) nor ever greater than the largest weight so far (no weight is
    // below 0; NaN compares false), so only the first entry needs it.
    static thread_local AuctionWorkspace work;
    work.Prepare(previousPoints, nLeft, nRight);
    const double factor = static_cast<double>(f);
    const double candidateMinimum = static_cast<double>(minimum);
    const auto given0 = [&](double d2) {
        return cut && d2 >= kSamePosition2 && d2 * factor > exponentLimit;
    };
    const float* x = work.x.data();
    const float* y = work.y.data();
    const float* z = work.z.data();
    double* distance2 = work.distance2.data();
    double largest = 0.0;
    for (unsigned i = 0; i < nLeft; ++i) {
        work.rowStart[i] = static_cast<int>(work.candidates.size());
        const TVector<float>& a = currentPoints[i].position;
        // The row's squared distances first: a loop the compiler can run
        // several pairs at a time, with the same arithmetic as Distance2.
        for (unsigned j = 0; j < nRight; ++j) {
            const float dx = a.x - x[j];
            const float dy = a.y - y[j];
            const float dz = a.z - z[j];
            distance2[j] = static_cast<double>((dx * dx + dy * dy) + dz * dz);
        }
        if (i == 0) {
            largest = given0(distance2[0]) ? 0.0 : WeightOf(distance2[0]);
        }
        for (unsigned j = 0; j < nRight; ++j) {
            const double d2 = distance2[j];
            if (given0(d2)) {
                continue;
            }
            const double weight = WeightOf(d2);
            if (weight > candidateMinimum) {
                work.candidates.push_back(
                    Auction::Candidate{static_cast<int>(j), static_cast<float>(weight)});
            }
            if (largest < weight) {
                largest = weight;
            }
        }
    }
    work.rowStart[nLeft] = static_cast<int>(work.candidates.size());
    Auction::AssignCandidates(work.candidates.data(), work.rowStart.data(), static_cast<int>(nLeft),
                              static_cast<int>(nRight), static_cast<float>(largest), result);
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
