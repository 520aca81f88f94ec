#include "pool/PointCorrespondence.h"

#include <algorithm>
#include <cmath>

#include "cameras/Auction.h"

namespace {

// Pairs farther apart than this (squared, metres) have no proximity at all.
constexpr float kFarSquared = 0.04f;
// Pairs closer than this (squared) count as the same position.
constexpr float kSameSquared = 1e-20f;

bool IsFinite(const MarkerTrack& marker) {
    return std::isfinite(marker.position.x) && std::isfinite(marker.position.y) &&
           std::isfinite(marker.position.z);
}

}  // namespace

PointCorrespondence::PointCorrespondence(const std::vector<MarkerTrack>& left,
                                         const std::vector<MarkerTrack>& right)
    : SVDCorrespondence(static_cast<unsigned>(left.size()), static_cast<unsigned>(right.size()),
                        0.1),
      m_left(left),
      m_right(right) {}

void PointCorrespondence::SetParams(const Params& params) {
    m_params = params;
    threshold = params.threshold;
    m_k = static_cast<float>(1.0 / (2.0 * params.sigma * params.sigma));
}

double PointCorrespondence::CalcCost(unsigned left, unsigned right) {
    const TVector<float>& a = m_left[left].position;
    const TVector<float>& b = m_right[right].position;
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    const float d2 = dx * dx + dy * dy + dz * dz;
    if (!std::isfinite(d2) || d2 > kFarSquared) {
        return 0.0;
    }
    if (d2 < kSameSquared) {
        return 1.0;
    }
    return std::exp(-static_cast<double>(d2) * static_cast<double>(m_k));
}

void PointCorrespondence::Run() {
    if (m_params.mode == 0) {
        SVDCorrespondence::Run();
        return;
    }
    result.clear();
    if (nLeft == 0 || nRight == 0) {
        return;
    }
    RunAuction();
}

double PointCorrespondence::CandidateRadiusSquared() const {
    // The auction compares with the threshold as a float, in double.
    const double minimum = static_cast<double>(static_cast<float>(m_params.threshold));
    if (!(minimum >= 0.0)) {
        return -1.0;  // even pairs of proximity 0 are candidates
    }
    double radiusSquared = kFarSquared;
    if (minimum > 0.0) {
        radiusSquared = std::min(radiusSquared, -std::log(minimum) / static_cast<double>(m_k));
    }
    // A margin for the float rounding of the distances; the proximity itself
    // decides.
    return std::max(radiusSquared, 0.0) * 1.001 + 1e-12;
}

namespace {

// A cell of the grid that the right markers are sorted into: cells as wide
// as the candidate radius, so every partner of a left marker lies in the 27
// cells around its own.
struct Cell {
    long long x, y, z;
    bool operator<(const Cell& other) const {
        if (x != other.x) return x < other.x;
        if (y != other.y) return y < other.y;
        return z < other.z;
    }
};

long long CellIndex(float value, double width) {
    // Clamped, so that a far-away marker cannot overflow the index.
    const double index = std::floor(static_cast<double>(value) / width);
    return static_cast<long long>(std::max(-1e15, std::min(1e15, index)));
}

Cell CellOf(const TVector<float>& position, double width) {
    return Cell{CellIndex(position.x, width), CellIndex(position.y, width),
                CellIndex(position.z, width)};
}

}  // namespace

void PointCorrespondence::RunAuction() {
    const float minimum = static_cast<float>(m_params.threshold);
    const double radiusSquared = CandidateRadiusSquared();
    std::vector<Auction::Candidate> candidates;
    std::vector<int> rowStart(nLeft + 1, 0);
    float largest = 0.0f;
    const auto consider = [&](unsigned i, unsigned j) {
        const double cost = CalcCost(i, j);
        if (cost > static_cast<double>(minimum)) {
            candidates.push_back(Auction::Candidate{static_cast<int>(j), static_cast<float>(cost)});
            largest = std::max(largest, static_cast<float>(cost));
        }
    };

    if (radiusSquared < 0.0) {
        // Every pair is a candidate, even at proximity 0.
        for (unsigned i = 0; i < nLeft; ++i) {
            rowStart[i] = static_cast<int>(candidates.size());
            for (unsigned j = 0; j < nRight; ++j) consider(i, j);
        }
    } else {
        // Right markers with a position, sorted by grid cell: each left
        // marker looks only into the cells around it, so the work grows with
        // the number of markers times its logarithm, however densely they
        // fill the volume.
        const double width = std::max(std::sqrt(radiusSquared), 1e-9);
        std::vector<std::pair<Cell, unsigned>> byCell;
        byCell.reserve(nRight);
        for (unsigned j = 0; j < nRight; ++j) {
            if (IsFinite(m_right[j])) byCell.push_back({CellOf(m_right[j].position, width), j});
        }
        std::sort(byCell.begin(), byCell.end());
        for (unsigned i = 0; i < nLeft; ++i) {
            rowStart[i] = static_cast<int>(candidates.size());
            if (!IsFinite(m_left[i])) continue;
            const TVector<float>& a = m_left[i].position;
            const Cell home = CellOf(a, width);
            // The cells of one (x, y) column follow one another in the
            // sorted list: nine searches cover the 27 cells.
            for (long long dx = -1; dx <= 1; ++dx) {
                for (long long dy = -1; dy <= 1; ++dy) {
                    const Cell first{home.x + dx, home.y + dy, home.z - 1};
                    const Cell last{home.x + dx, home.y + dy, home.z + 1};
                    auto it =
                        std::lower_bound(byCell.begin(), byCell.end(), first,
                                         [](const std::pair<Cell, unsigned>& entry,
                                            const Cell& wanted) { return entry.first < wanted; });
                    for (; it != byCell.end() && !(last < it->first); ++it) {
                        const TVector<float>& b = m_right[it->second].position;
                        const double ddx = static_cast<double>(a.x) - b.x;
                        const double ddy = static_cast<double>(a.y) - b.y;
                        const double ddz = static_cast<double>(a.z) - b.z;
                        // Pairs beyond the radius cannot pass the threshold;
                        // the proximity itself decides the rest.
                        if (ddx * ddx + ddy * ddy + ddz * ddz > radiusSquared) continue;
                        consider(i, it->second);
                    }
                }
            }
            // The auction breaks ties by column order, as over a full table.
            std::sort(candidates.begin() + rowStart[i], candidates.end(),
                      [](const Auction::Candidate& a, const Auction::Candidate& b) {
                          return a.column < b.column;
                      });
        }
    }
    rowStart[nLeft] = static_cast<int>(candidates.size());
    Auction::AssignCandidates(candidates.data(), rowStart.data(), static_cast<int>(nLeft),
                              static_cast<int>(nRight), largest, result);
}
