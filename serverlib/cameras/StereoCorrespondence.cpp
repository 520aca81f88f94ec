#include "cameras/StereoCorrespondence.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "cameras/Auction.h"
#include "cameras/CameraImageSet.h"
#include "cameras/RectPointCorrespondence.h"
#include "foundation/TrackerConfig.h"

namespace {

// Cost of a combination that is no candidate at all.
constexpr double kNoCandidate = 1000.0;
// Score of a left marker without a match.
constexpr float kNoMatchScore = 2000.0f;
// Weight of the row distance in the cost.
constexpr double kRowDistanceWeight = 0.2;
// A unique combination whose neighbourhood is spread wider than this (pixels)
// is accepted on its row distance alone.
constexpr float kWideSpread = 25.0f;
// Neighbourhood sizes (the marker included) for sparse and dense frames.
constexpr int kSparseNeighbourhood = 8;
constexpr int kDenseNeighbourhood = 6;
constexpr size_t kDenseFrame = 11;
// Non-finite positions take part in the trees at this far-away place, so
// they are never anybody's close neighbour and the trees stay well-formed.
constexpr float kFarAway = 1e15f;
// Relative widening of the x window in which predicted markers are looked
// for, far more than float rounding can move a coordinate difference.
constexpr double kPredictionWindowMargin = 1.001;
// Below this prediction distance (m^2) float squares of coordinate
// differences can underflow to 0, which the window does not allow for; such
// distances are compared with every predicted marker.
constexpr double kSmallestWindowedLimit = 1e-30;

bool Finite(const TPoint<float>& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

struct StereoCorrespondence::Workspace::Neighbourhood {
    bool valid = false;
    bool spreadKnown = false;
    float spread = 0;
    KDTree2D_result_vector hits;
    std::vector<TPoint<float>> offsets;
    // The offsets again, laid out for the quick assignment; meaningful when
    // `quick` (no more offsets than it takes).
    bool quick = false;
    RectPointCorrespondence::QuickOffsets quickOffsets;
};

struct StereoCorrespondence::Workspace::PairList {
    int right = -1;
    std::vector<std::pair<int, int>> pairs;
};

struct StereoCorrespondence::Workspace::Impl {
    // Neighbourhoods of the left and right markers, looked up once per run.
    std::vector<Neighbourhood> left;
    std::vector<Neighbourhood> right;
    // Neighbour pairs per left marker: the first pairListsUsed[i] entries of
    // pairLists[i] are valid; the rest keep their storage for later frames.
    std::vector<std::vector<PairList>> pairLists;
    std::vector<int> pairListsUsed;
    // Set while a run costs its combinations, each once after the pairs
    // were reset: no combination then has a list before it is costed.
    bool firstCosting = false;
    // The candidates of the frame's auction, row by row in column order:
    // those of left marker i are finalCandidates[finalRowStart[i]] up to
    // finalCandidates[finalRowStart[i + 1]].
    std::vector<Auction::Candidate> finalCandidates;
    std::vector<int> finalRowStart;
    // Benefits of one left marker's band, in the order of `candidates`.
    std::vector<double> bandBenefits;
    // Storage lent to each neighbourhood assignment for its result.
    std::vector<int> neighbourAssignment;
    // Right markers with a finite position ordered by row (then index), and
    // their rows, for finding each left marker's band.
    std::vector<int> rightByRow;
    std::vector<float> rightRows;
    // Per left marker with a finite row: the position in rightByRow where
    // its band begins.
    std::vector<int> bandStart;
    // Copies of the rectified points with non-finite positions moved far
    // away; used only when such positions occur.
    std::vector<TPoint<float>> leftSafe;
    std::vector<TPoint<float>> rightSafe;
    // The right markers in one left marker's band, in ascending order.
    std::vector<int> candidates;
    // The predicted markers with a finite x, sorted by x.
    std::vector<TVector<float>> predictedByX;

    void ResetNeighbourhoods(std::vector<Neighbourhood>& list, size_t count) {
        if (list.size() < count) {
            list.resize(count);
        }
        for (size_t i = 0; i < count; ++i) {
            list[i].valid = false;
            list[i].spreadKnown = false;
        }
    }

    void ResetPairs(size_t leftCount) {
        if (pairLists.size() < leftCount) {
            pairLists.resize(leftCount);
        }
        pairListsUsed.assign(leftCount, 0);
    }

    PairList* FindPairs(int left, int right) {
        if (left < 0 || static_cast<size_t>(left) >= pairListsUsed.size()) {
            return nullptr;
        }
        std::vector<PairList>& lists = pairLists[static_cast<size_t>(left)];
        for (int k = 0; k < pairListsUsed[static_cast<size_t>(left)]; ++k) {
            if (lists[static_cast<size_t>(k)].right == right) {
                return &lists[static_cast<size_t>(k)];
            }
        }
        return nullptr;
    }

    PairList* PairsFor(int left, int right) {
        if (!firstCosting) {
            if (PairList* found = FindPairs(left, right)) {
                return found;
            }
        }
        if (left < 0 || static_cast<size_t>(left) >= pairListsUsed.size()) {
            return nullptr;
        }
        std::vector<PairList>& lists = pairLists[static_cast<size_t>(left)];
        int& used = pairListsUsed[static_cast<size_t>(left)];
        if (static_cast<size_t>(used) == lists.size()) {
            lists.emplace_back();
        }
        PairList& list = lists[static_cast<size_t>(used++)];
        list.right = right;
        list.pairs.clear();
        return &list;
    }
};

StereoCorrespondence::Workspace::Workspace() : impl(new Impl) {}
StereoCorrespondence::Workspace::~Workspace() = default;

namespace {

// Fewer neighbour pairs than this make a combination cost 1000 (see
// CalcSimilarityRegions).
int RequiredPairs(size_t leftCount, size_t rightCount) {
    const size_t m = std::min(leftCount, rightCount);
    return m >= 3 ? 3 : m >= 2 ? 2 : 1;
}

double SettingEpiError() {
    float value = 4.0f;
    TrackerConfig::Inst().GetStereoEpiError(value);
    return value;
}

// |a - b| of two rows: the float difference, taken in double.
double RowDistance(const TPoint<float>& a, const TPoint<float>& b) {
    return std::fabs(static_cast<double>(a.y - b.y));
}

// CalcCost's first test on a left and a right row. The float difference of
// two rows grows with their distance, so of rows in ascending order those
// within the tolerance of a row are consecutive.
bool WithinTolerance(float left, float right, double tolerance) {
    return std::fabs(static_cast<double>(left - right)) <= tolerance;
}

// True when a right row comes before the rows within the tolerance of a left
// row: it lies below the left row and not within the tolerance.
bool BeforeBand(float left, float right, double tolerance) {
    return right < left && !WithinTolerance(left, right, tolerance);
}

// The list itself when every position is finite, otherwise `safe` filled
// with a copy in which non-finite positions lie far away.
const std::vector<TPoint<float>>& TreePoints(const std::vector<TPoint<float>>& points,
                                             std::vector<TPoint<float>>& safe) {
    if (std::all_of(points.begin(), points.end(), Finite)) {
        return points;
    }
    safe = points;
    for (TPoint<float>& p : safe) {
        if (!Finite(p)) {
            p = TPoint<float>(kFarAway, kFarAway);
        }
    }
    return safe;
}

}  // namespace

StereoCorrespondence::StereoCorrespondence(const CameraImageSet& p,
                                           const std::vector<TVector<float>>& pred,
                                           Workspace* workspace)
    : StereoCorrespondence(p, pred, SettingEpiError(), workspace) {}

StereoCorrespondence::StereoCorrespondence(const CameraImageSet& p,
                                           const std::vector<TVector<float>>& pred,
                                           double uniquenessTolerance, Workspace* workspace)
    : pair(&p), epiMatch(p, uniquenessTolerance), predicted(&pred), workspace_(workspace) {
    params.epiError = epiMatch.tolerance;
    if (workspace_ == nullptr) {
        ownWorkspace_.reset(new Workspace);
        workspace_ = ownWorkspace_.get();
    }
    epiMatch.Run();
    Prepare();
}

StereoCorrespondence::~StereoCorrespondence() = default;

StereoCorrespondence::Workspace::Impl& StereoCorrespondence::work() {
    return *workspace_->impl;
}

void StereoCorrespondence::Prepare() {
    Workspace::Impl& w = work();
    w.ResetNeighbourhoods(w.left, pair->leftCamera->rectifiedPoints.size());
    w.ResetNeighbourhoods(w.right, pair->rightCamera->rectifiedPoints.size());
    w.ResetPairs(pair->leftCamera->rectifiedPoints.size());
}

void StereoCorrespondence::BuildTrees() {
    Workspace::Impl& w = work();
    leftTree.reset(new KDTree2D(TreePoints(pair->leftCamera->rectifiedPoints, w.leftSafe)));
    rightTree.reset(new KDTree2D(TreePoints(pair->rightCamera->rectifiedPoints, w.rightSafe)));
}

namespace {

// Fills a neighbourhood of `size` markers around marker `index` from its tree.
template <typename Neighbourhood>
void LookUp(KDTree2D& tree, unsigned index, int size, Neighbourhood& n) {
    tree.n_nearest_around_point(static_cast<int>(index), -1, size, n.hits);
    const TPoint<float>& centre = tree.the_data[index];
    n.offsets.resize(n.hits.size());
    for (size_t k = 0; k < n.hits.size(); ++k) {
        n.offsets[k] = tree.the_data[static_cast<size_t>(n.hits[k].idx)] - centre;
    }
    n.quick = n.quickOffsets.Take(n.offsets);
}

}  // namespace

int StereoCorrespondence::NeighbourhoodSize() const {
    return pair->leftCamera->rectifiedPoints.size() < kDenseFrame ||
                   pair->rightCamera->rectifiedPoints.size() < kDenseFrame
               ? kSparseNeighbourhood
               : kDenseNeighbourhood;
}

StereoCorrespondence::Workspace::Neighbourhood& StereoCorrespondence::LeftNeighbourhood(
    unsigned left) {
    Workspace::Neighbourhood& n = work().left[left];
    if (!n.valid) {
        LookUp(*leftTree, left, NeighbourhoodSize(), n);
        n.valid = true;
    }
    return n;
}

StereoCorrespondence::Workspace::Neighbourhood& StereoCorrespondence::RightNeighbourhood(
    unsigned right) {
    Workspace::Neighbourhood& n = work().right[right];
    if (!n.valid) {
        LookUp(*rightTree, right, NeighbourhoodSize(), n);
        n.valid = true;
    }
    return n;
}

const std::vector<TVector<float>>& StereoCorrespondence::PredictedByX() {
    std::vector<TVector<float>>& sorted = work().predictedByX;
    if (!m_predictedSorted) {
        sorted.clear();
        for (const TVector<float>& q : *predicted) {
            if (std::isfinite(q.x)) {
                sorted.push_back(q);
            }
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const TVector<float>& a, const TVector<float>& b) { return a.x < b.x; });
        m_predictedSorted = true;
    }
    return sorted;
}

bool StereoCorrespondence::Predicted(unsigned left, unsigned right) {
    Point3D point;
    if (!pair->Compute3DPoint(static_cast<int>(left), static_cast<int>(right), point)) {
        return false;  // no point in front of the cameras to compare
    }
    const TVector<float>& p = point.position;
    auto near = [&p, this](const TVector<float>& q) {
        const float dx = p.x - q.x;
        const float dy = p.y - q.y;
        const float dz = p.z - q.z;
        // A distance that is not a number never counts.
        return static_cast<double>(dx * dx + dy * dy + dz * dz) < params.predictionDistance2;
    };
    const double limit = params.predictionDistance2;
    if (!(limit >= kSmallestWindowedLimit) || !std::isfinite(limit) || !std::isfinite(p.x)) {
        return std::any_of(predicted->begin(), predicted->end(), near);
    }
    // The squared distance is never below its x term, so only the predicted
    // markers within the prediction distance along x can count; the window
    // is a little wider than that, and `near` decides exactly.
    const double window = std::sqrt(limit) * kPredictionWindowMargin;
    const std::vector<TVector<float>>& sorted = PredictedByX();
    auto first = std::lower_bound(
        sorted.begin(), sorted.end(), static_cast<double>(p.x) - window,
        [](const TVector<float>& q, double x) { return static_cast<double>(q.x) < x; });
    for (auto it = first; it != sorted.end() && static_cast<double>(it->x) <= p.x + window; ++it) {
        if (near(*it)) {
            return true;
        }
    }
    return false;
}

double StereoCorrespondence::CalcCost(unsigned left, unsigned right) {
    const std::vector<TPoint<float>>& l = pair->leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& r = pair->rightCamera->rectifiedPoints;
    if (left >= l.size() || right >= r.size()) {
        return kNoCandidate;
    }
    const double dy = RowDistance(l[left], r[right]);
    // Written so that a row distance that is not a number (a marker at a
    // non-finite position) is no candidate either.
    if (!(dy <= params.epiError) || !Finite(l[left]) || !Finite(r[right])) {
        return kNoCandidate;
    }
    if (!predicted->empty() && Predicted(left, right)) {
        return 0.0;
    }
    if (!leftTree || !rightTree) {
        BuildTrees();
    }
    Workspace::Neighbourhood& ln = LeftNeighbourhood(left);
    Workspace::Neighbourhood& rn = RightNeighbourhood(right);
    if (epiMatch.IsUnique(static_cast<int>(left), static_cast<int>(right))) {
        if (!ln.spreadKnown) {
            ln.spread = CalcSpread(ln.offsets);
            ln.spreadKnown = true;
        }
        bool wide = ln.spread > kWideSpread;
        if (!wide) {
            if (!rn.spreadKnown) {
                rn.spread = CalcSpread(rn.offsets);
                rn.spreadKnown = true;
            }
            wide = rn.spread > kWideSpread;
        }
        if (wide) {
            return kRowDistanceWeight * dy;
        }
    }
    if (skipHopeless_ && ln.quick && rn.quick) {
        // What CalcSimilarityRegions finds, without its bookkeeping; most
        // combinations end at the first test.
        const int required = RequiredPairs(static_cast<size_t>(ln.quickOffsets.count),
                                           static_cast<size_t>(rn.quickOffsets.count));
        const std::uint64_t near =
            RectPointCorrespondence::NearPairs(ln.quickOffsets, rn.quickOffsets, required);
        const double similarity =
            near == 0 ? kNoCandidate : QuickSimilarity(ln, rn, near, required, left, right);
        return similarity + kRowDistanceWeight * dy;
    }
    return CalcSimilarityRegions(ln.offsets, rn.offsets, ln.hits, rn.hits, left, right) +
           kRowDistanceWeight * dy;
}

double StereoCorrespondence::CalcSimilarityRegions(const std::vector<TPoint<float>>& leftOffsets,
                                                   const std::vector<TPoint<float>>& rightOffsets,
                                                   const KDTree2D_result_vector& leftNeighbours,
                                                   const KDTree2D_result_vector& rightNeighbours,
                                                   unsigned left, unsigned right) {
    Workspace::Impl& w = work();
    RectPointCorrespondence correspondence(leftOffsets, rightOffsets, epiMatch, params.epiError);
    if (skipHopeless_) {
        // The run has no use for the neighbour pairs of a combination that
        // pairs too few neighbours.
        correspondence.requiredPairs = RequiredPairs(leftOffsets.size(), rightOffsets.size());
    }
    // The result reuses the workspace's storage and hands it back below.
    correspondence.result.swap(w.neighbourAssignment);
    correspondence.Run();
    const double dissimilarity =
        Dissimilarity(correspondence.result.data(), correspondence.result.size(), leftOffsets,
                      rightOffsets, leftNeighbours, rightNeighbours, left, right);
    correspondence.result.swap(w.neighbourAssignment);
    return dissimilarity;
}

double StereoCorrespondence::QuickSimilarity(const Workspace::Neighbourhood& ln,
                                             const Workspace::Neighbourhood& rn, std::uint64_t near,
                                             int required, unsigned left, unsigned right) {
    // The run has no use for the neighbour pairs of a combination that pairs
    // too few neighbours; an assignment left empty for that costs 1000 and
    // records nothing, as one that pairs nothing.
    const RectPointCorrespondence::QuickOffsets& lq = ln.quickOffsets;
    const RectPointCorrespondence::QuickOffsets& rq = rn.quickOffsets;
    int assignment[RectPointCorrespondence::kQuickSide];
    if (RectPointCorrespondence::AssignNearPairs(lq, rq, near, required, assignment) == 0) {
        return kNoCandidate;
    }
    // Dissimilarity's sum over the same offsets, in the same order; an
    // unpaired offset adds 0, which leaves the sum as it is. Written without
    // branches on which offsets are paired, which follow no pattern.
    double sum = 0;
    int count = 0;
    std::pair<int, int> found[RectPointCorrespondence::kQuickSide];
    for (int p = 0; p < lq.count; ++p) {
        const bool paired = assignment[p] >= 0;
        const int q = paired ? assignment[p] : 0;
        const float dy = std::fabs(lq.y[p] - rq.y[q]);
        const float dx = std::fabs(lq.x[p] - rq.x[q]);
        const double term = kRowDistanceWeight * dy + dx;
        sum += paired ? term : 0.0;
        found[count] = std::make_pair(ln.hits[static_cast<size_t>(p)].idx,
                                      rn.hits[static_cast<size_t>(q)].idx);
        count += paired ? 1 : 0;
    }
    // Every offset has its tree hit, so each pair is recorded.
    Workspace::PairList* pairs = work().PairsFor(static_cast<int>(left), static_cast<int>(right));
    if (pairs != nullptr) {
        pairs->pairs.insert(pairs->pairs.end(), found, found + count);
    }
    const int m = std::min(lq.count, rq.count);
    if ((m >= 3 && count <= 2) || (m >= 2 && count == 1)) {
        return kNoCandidate;
    }
    return sum / (static_cast<double>(count) * count) * (m - count + 1);
}

double StereoCorrespondence::Dissimilarity(const int* assignment, size_t assigned,
                                           const std::vector<TPoint<float>>& leftOffsets,
                                           const std::vector<TPoint<float>>& rightOffsets,
                                           const KDTree2D_result_vector& leftNeighbours,
                                           const KDTree2D_result_vector& rightNeighbours,
                                           unsigned left, unsigned right) {
    Workspace::PairList* pairs = nullptr;
    double sum = 0;
    int count = 0;
    for (size_t p = 0; p < assigned; ++p) {
        const int q = assignment[p];
        if (q < 0) {
            continue;
        }
        ++count;
        const float dy = std::fabs(leftOffsets[p].y - rightOffsets[static_cast<size_t>(q)].y);
        const float dx = std::fabs(leftOffsets[p].x - rightOffsets[static_cast<size_t>(q)].x);
        sum += kRowDistanceWeight * dy + dx;
        if (p < leftNeighbours.size() && static_cast<size_t>(q) < rightNeighbours.size()) {
            if (pairs == nullptr) {
                pairs = work().PairsFor(static_cast<int>(left), static_cast<int>(right));
            }
            if (pairs != nullptr) {
                pairs->pairs.emplace_back(leftNeighbours[p].idx,
                                          rightNeighbours[static_cast<size_t>(q)].idx);
            }
        }
    }
    const int m = static_cast<int>(std::min(leftOffsets.size(), rightOffsets.size()));
    if (count == 0 || (m >= 3 && count <= 2) || (m >= 2 && count == 1)) {
        return kNoCandidate;
    }
    return sum / (static_cast<double>(count) * count) * (m - count + 1);
}

const std::vector<std::pair<int, int>>* StereoCorrespondence::NeighbourPairs(int left,
                                                                             int right) const {
    Workspace::PairList* list = workspace_->impl->FindPairs(left, right);
    return list != nullptr && !list->pairs.empty() ? &list->pairs : nullptr;
}

float StereoCorrespondence::FillCandidates() {
    Workspace::Impl& w = work();
    const size_t rows = pair->leftCamera->rectifiedPoints.size();
    // Compared in double, as the auction compares its table.
    const double minimum = static_cast<double>(MinimumBenefit());
    // Normally a combination that is no candidate (cost 1000, also every
    // one outside the band) stays out of the auction; only a maximum cost of
    // 1000 or more lets it in, and then every combination takes part.
    const bool outsideBids = Benefit(kNoCandidate) > minimum;
    skipHopeless_ = !outsideBids;
    w.finalCandidates.clear();
    w.finalRowStart.resize(rows + 1);

    // Only the right markers whose rows lie within the tolerance of a left
    // marker's row (its band) can be candidates; the others cost 1000.
    if (!RightRowsFromUniqueness(w.rightByRow, w.rightRows)) {
        SortRightRows(w.rightByRow, w.rightRows);
    }
    FindBandStarts();
    w.firstCosting = true;
    const double largest =
        outsideBids ? FillEveryCombination(minimum) : FillBandCandidates(minimum);
    w.firstCosting = false;
    w.finalRowStart[rows] = static_cast<int>(w.finalCandidates.size());
    skipHopeless_ = false;
    return static_cast<float>(largest);
}

double StereoCorrespondence::Benefit(double cost) const {
    if (cost > params.maxCost) {
        cost = kNoCandidate;
    }
    return cost < params.minCost ? 1.0 : 1.0 / (cost + 1.0);
}

double StereoCorrespondence::FillBandCandidates(double minimum) {
    Workspace::Impl& w = work();
    const std::vector<TPoint<float>>& l = pair->leftCamera->rectifiedPoints;
    // Plain pointers: the compiler cannot tell that CalcCost leaves these
    // vectors alone.
    const int* order = w.rightByRow.data();
    const float* rowOf = w.rightRows.data();
    const size_t ordered = w.rightByRow.size();
    const int* bandStart = w.bandStart.data();
    const double tolerance = params.epiError;
    std::vector<Auction::Candidate>& kept = w.finalCandidates;
    double largest = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < l.size(); ++i) {
        const size_t rowStart = kept.size();
        w.finalRowStart[i] = static_cast<int>(rowStart);
        const TPoint<float> p = l[i];
        if (!Finite(p) || !(tolerance >= 0)) {
            continue;
        }
        for (size_t k = static_cast<size_t>(bandStart[i]); k < ordered; ++k) {
            // CalcCost's first test, which would end it without any other
            // effect: combinations outside the band are not costed at all.
            if (!WithinTolerance(p.y, rowOf[k], tolerance)) {
                break;
            }
            const int j = order[k];
            // A combination's cost does not depend on which were costed
            // before it (neighbourhoods and their pairs are kept per marker
            // and per combination), so the band is costed in row order.
            const double cost = CalcCost(static_cast<unsigned>(i), static_cast<unsigned>(j));
            if (cost > params.maxCost) {
                continue;  // counts as 1000, whose benefit is below the minimum
            }
            const double benefit = Benefit(cost);
            if (!(benefit > minimum)) {
                continue;
            }
            largest = std::max(largest, benefit);
            // Kept in column order, as the auction takes them: the few of a
            // row are placed by moving the larger columns up.
            const Auction::Candidate candidate{j, static_cast<float>(benefit)};
            kept.push_back(candidate);
            size_t at = kept.size() - 1;
            for (; at > rowStart && kept[at - 1].column > j; --at) {
                kept[at] = kept[at - 1];
            }
            kept[at] = candidate;
        }
    }
    return largest;
}

double StereoCorrespondence::FillEveryCombination(double minimum) {
    Workspace::Impl& w = work();
    const std::vector<TPoint<float>>& l = pair->leftCamera->rectifiedPoints;
    const int columns = static_cast<int>(pair->rightCamera->rectifiedPoints.size());
    const double outside = Benefit(kNoCandidate);
    double largest = -std::numeric_limits<double>::infinity();
    auto add = [&](int j, double benefit) {
        if (benefit > minimum) {
            w.finalCandidates.push_back(Auction::Candidate{j, static_cast<float>(benefit)});
            largest = std::max(largest, benefit);
        }
    };
    std::vector<int>& candidates = w.candidates;
    std::vector<double>& benefits = w.bandBenefits;
    for (size_t i = 0; i < l.size(); ++i) {
        w.finalRowStart[i] = static_cast<int>(w.finalCandidates.size());
        const TPoint<float>& p = l[i];
        candidates.clear();
        if (Finite(p) && params.epiError >= 0) {
            for (size_t k = static_cast<size_t>(w.bandStart[i]);
                 k < w.rightByRow.size() && WithinTolerance(p.y, w.rightRows[k], params.epiError);
                 ++k) {
                candidates.push_back(w.rightByRow[k]);
            }
        }
        std::sort(candidates.begin(), candidates.end());
        benefits.clear();
        for (int j : candidates) {
            benefits.push_back(
                Benefit(CalcCost(static_cast<unsigned>(i), static_cast<unsigned>(j))));
        }
        size_t k = 0;
        for (int j = 0; j < columns; ++j) {
            const bool inBand = k < candidates.size() && candidates[k] == j;
            add(j, inBand ? benefits[k++] : outside);
        }
    }
    return largest;
}

bool StereoCorrespondence::RightRowsFromUniqueness(std::vector<int>& order,
                                                   std::vector<float>& rows) const {
    // The uniqueness run sorted the right markers with a finite row by row
    // and index; without those whose column is not finite that is the order
    // wanted. It is taken only while it still describes the rectified points
    // (they are not expected to change after construction).
    const std::vector<TPoint<float>>& r = pair->rightCamera->rectifiedPoints;
    order.clear();
    rows.clear();
    for (const std::pair<float, int>& row : epiMatch.rightByRow) {
        const size_t j = static_cast<size_t>(row.second);
        if (j >= r.size() || !(r[j].y == row.first)) {
            return false;
        }
        if (std::isfinite(r[j].x)) {
            order.push_back(row.second);
            rows.push_back(r[j].y);
        }
    }
    const size_t finiteRows = static_cast<size_t>(std::count_if(
        r.begin(), r.end(), [](const TPoint<float>& p) { return std::isfinite(p.y); }));
    return finiteRows == epiMatch.rightByRow.size();
}

void StereoCorrespondence::SortRightRows(std::vector<int>& order, std::vector<float>& rows) const {
    const std::vector<TPoint<float>>& r = pair->rightCamera->rectifiedPoints;
    auto rowOf = [&r](int j) { return r[static_cast<size_t>(j)].y; };
    order.clear();
    for (size_t j = 0; j < r.size(); ++j) {
        if (Finite(r[j])) {
            order.push_back(static_cast<int>(j));
        }
    }
    std::sort(order.begin(), order.end(), [&rowOf](int a, int b) {
        return rowOf(a) < rowOf(b) || (rowOf(a) == rowOf(b) && a < b);
    });
    rows.clear();
    for (int j : order) {
        rows.push_back(rowOf(j));
    }
}

void StereoCorrespondence::FindBandStarts() {
    // For each left marker with a finite row, the first right row in order
    // that does not come before its band; the band's rows follow from there.
    // In the left markers' row order the bands only move up, so one sweep
    // finds them all; the uniqueness run's left order serves while it still
    // describes the rectified points, otherwise each start is searched for.
    Workspace::Impl& w = work();
    const std::vector<TPoint<float>>& l = pair->leftCamera->rectifiedPoints;
    const std::vector<float>& rows = w.rightRows;
    const double tolerance = params.epiError;
    w.bandStart.assign(l.size(), 0);
    if (LeftRowsFitUniqueness()) {
        size_t k = 0;
        for (const std::pair<float, int>& left : epiMatch.leftByRow) {
            while (k < rows.size() && BeforeBand(left.first, rows[k], tolerance)) {
                ++k;
            }
            w.bandStart[static_cast<size_t>(left.second)] = static_cast<int>(k);
        }
        return;
    }
    for (size_t i = 0; i < l.size(); ++i) {
        if (std::isfinite(l[i].y)) {
            const float y = l[i].y;
            w.bandStart[i] =
                static_cast<int>(std::partition_point(rows.begin(), rows.end(),
                                                      [y, tolerance](float row) {
                                                          return BeforeBand(y, row, tolerance);
                                                      }) -
                                 rows.begin());
        }
    }
}

bool StereoCorrespondence::LeftRowsFitUniqueness() const {
    const std::vector<TPoint<float>>& l = pair->leftCamera->rectifiedPoints;
    size_t finiteRows = 0;
    for (const TPoint<float>& p : l) {
        finiteRows += std::isfinite(p.y) ? 1 : 0;
    }
    if (finiteRows != epiMatch.leftByRow.size()) {
        return false;
    }
    for (const std::pair<float, int>& row : epiMatch.leftByRow) {
        const size_t i = static_cast<size_t>(row.second);
        if (i >= l.size() || !(l[i].y == row.first)) {
            return false;
        }
    }
    return true;
}

float StereoCorrespondence::MinimumBenefit() const {
    return static_cast<float>(1.0 / (params.maxCost + 1.0));
}

float StereoCorrespondence::FinalBenefit(int left, int right) const {
    const Workspace::Impl& w = *workspace_->impl;
    const int end = w.finalRowStart[static_cast<size_t>(left) + 1];
    for (int k = w.finalRowStart[static_cast<size_t>(left)]; k < end; ++k) {
        if (w.finalCandidates[static_cast<size_t>(k)].column == right) {
            return w.finalCandidates[static_cast<size_t>(k)].benefit;
        }
    }
    return 0.0f;  // not reached: the auction assigns candidates only
}

void StereoCorrespondence::WithdrawUnsupported() {
    scores.clear();
    scores.reserve(matches.size());
    for (size_t i = 0; i < matches.size(); ++i) {
        const int j = matches[i];
        scores.push_back(j == -1 ? kNoMatchScore : FinalBenefit(static_cast<int>(i), j));
        if (j == -1) {
            continue;
        }
        const std::vector<std::pair<int, int>>* pairs = NeighbourPairs(static_cast<int>(i), j);
        if (pairs == nullptr) {
            continue;
        }
        // Counted against the matches as changed so far: a match withdrawn
        // for a smaller left marker no longer supports a larger one.
        int agreeing = 0;
        for (const std::pair<int, int>& ab : *pairs) {
            if (ab.first >= 0 && static_cast<size_t>(ab.first) < matches.size() &&
                matches[static_cast<size_t>(ab.first)] == ab.second) {
                ++agreeing;
            }
        }
        const float third =
            static_cast<float>(static_cast<int>(static_cast<float>(pairs->size()) / 3.0f));
        if (third + 0.5f >= static_cast<float>(agreeing)) {
            matches[i] = -1;
        }
    }
}

void StereoCorrespondence::Run() {
    matches.clear();
    scores.clear();
    // The rectified lists index every table below; the raw counts tell
    // whether this pass delivered markers at all.
    if (pair->leftCamera->rawPoints.empty() || pair->rightCamera->rawPoints.empty() ||
        pair->leftCamera->rectifiedPoints.empty() || pair->rightCamera->rectifiedPoints.empty()) {
        return;
    }
    BuildTrees();
    Prepare();

    // The auction sees only the candidates: the largest benefit of the whole
    // table is theirs whenever there is one.
    const float largest = FillCandidates();
    Workspace::Impl& w = work();
    Auction::AssignCandidates(w.finalCandidates.data(), w.finalRowStart.data(),
                              static_cast<int>(pair->leftCamera->rectifiedPoints.size()),
                              static_cast<int>(pair->rightCamera->rectifiedPoints.size()), largest,
                              matches);
    WithdrawUnsupported();

    leftTree.reset();
    rightTree.reset();
}

float CalcSpread(const std::vector<TPoint<float>>& offsets) {
    if (offsets.empty()) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    double sum = 0;
    double sumSquares = 0;
    for (const TPoint<float>& o : offsets) {
        const float length = std::sqrt(o.x * o.x + o.y * o.y);
        sum += length;
        sumSquares += length * length;
    }
    const float n = static_cast<float>(offsets.size());
    const float mean = static_cast<float>(sum) / n;
    const float meanSquare = static_cast<float>(sumSquares) / n;
    return std::sqrt(meanSquare - mean * mean);
}
