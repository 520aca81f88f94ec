#pragma once
// Stereo correspondence of one rectified camera pair and one frame: which
// left marker is the same physical marker as which right marker. Every
// left/right combination gets a cost from the distance between the two
// rectified rows, agreement with a 3D position predicted by tracking, and the
// similarity of the two markers' neighbourhoods of nearby markers; the costs
// become benefits, a one-to-one auction assignment picks the matches, and
// matches whose neighbourhoods disagree with the overall assignment are
// withdrawn.
//
// Combinations whose rows lie farther apart than the epipolar tolerance are
// never costed individually: they get the "no candidate" cost directly. Each
// marker's neighbourhood is looked up once per run and shared by all of its
// combinations.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <newmat.h>

#include "cameras/EpiMatch.h"
#include "cameras/KDTree2D.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

class CameraImageSet;

class StereoCorrespondence {
public:
    struct Params {
        // Largest accepted distance between the rectified rows of a left and
        // a right marker, pixels.
        double epiError = 4.0;
        // Squared distance (m^2) within which a triangulated point counts as
        // a predicted marker.
        double predictionDistance2 = 1.6e-5;
        // A cost below it gives the full benefit 1.
        double minCost = 0.01;
        // A cost above it counts as no candidate.
        double maxCost = 12.5;
    };

    // Buffers that a camera pair keeps from frame to frame, so that a
    // correspondence run allocates next to nothing once they have grown to
    // the usual marker counts. One workspace serves one correspondence at a
    // time.
    class Workspace {
    public:
        Workspace();
        ~Workspace();
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;

    private:
        friend class StereoCorrespondence;
        struct Neighbourhood;
        struct PairList;
        struct Impl;
        std::unique_ptr<Impl> impl;
    };

    // Sets the parameters to their defaults, with the epipolar tolerance from
    // the "StereoEpiError" setting (4.0 when unset), and computes the
    // epipolar uniqueness with it. Neither the pair nor the predicted list is
    // copied; both must outlive the object and stay unchanged while it is
    // used. Without a workspace the object uses buffers of its own.
    StereoCorrespondence(const CameraImageSet& pair, const std::vector<TVector<float>>& predicted,
                         Workspace* workspace = nullptr);
    // The same with the uniqueness tolerance given instead of read from the
    // settings, for callers that read the setting once beforehand (the
    // camera pair, at every frame).
    StereoCorrespondence(const CameraImageSet& pair, const std::vector<TVector<float>>& predicted,
                         double uniquenessTolerance, Workspace* workspace = nullptr);
    // The predicted list is kept by reference, so a temporary would dangle.
    StereoCorrespondence(const CameraImageSet& pair, std::vector<TVector<float>>&& predicted,
                         Workspace* workspace = nullptr) = delete;
    StereoCorrespondence(const CameraImageSet& pair, std::vector<TVector<float>>&& predicted,
                         double uniquenessTolerance, Workspace* workspace = nullptr) = delete;
    virtual ~StereoCorrespondence();
    StereoCorrespondence(const StereoCorrespondence&) = delete;
    StereoCorrespondence& operator=(const StereoCorrespondence&) = delete;

    // The whole matching; fills matches and scores (both stay empty when a
    // camera has no raw points).
    void Run();

    // Cost of matching left marker `left` with right marker `right`: 1000
    // outside the epipolar tolerance, 0 for a predicted marker, otherwise the
    // neighbourhood dissimilarity plus 0.2 times the row distance. Indices
    // outside the rectified lists cost 1000.
    double CalcCost(unsigned left, unsigned right);

    // Neighbourhood dissimilarity of one combination, from the offsets of the
    // two neighbourhoods (relative to markers `left` and `right`) and the
    // tree hits they came from; records the neighbour pairs that the
    // neighbourhood assignment matched. 1000 when too few neighbours pair up.
    double CalcSimilarityRegions(const std::vector<TPoint<float>>& leftOffsets,
                                 const std::vector<TPoint<float>>& rightOffsets,
                                 const KDTree2D_result_vector& leftNeighbours,
                                 const KDTree2D_result_vector& rightNeighbours, unsigned left,
                                 unsigned right);

    // The (left marker, right marker) neighbour pairs recorded for a
    // combination; null when none were recorded.
    const std::vector<std::pair<int, int>>* NeighbourPairs(int left, int right) const;

    const CameraImageSet* pair;
    Params params;
    EpiMatch epiMatch;
    // After Run: per left marker its right marker or -1, and the benefit of
    // the match (2000 for none).
    std::vector<int> matches;
    std::vector<float> scores;
    const std::vector<TVector<float>>* predicted;
    // k-d trees over the left and right rectified points; they exist while a
    // run (or a cost query) needs them.
    std::unique_ptr<KDTree2D> leftTree;
    std::unique_ptr<KDTree2D> rightTree;

private:
    Workspace::Impl& work();
    void Prepare();
    void BuildTrees();
    // Markers per neighbourhood: fewer in dense frames.
    int NeighbourhoodSize() const;
    // The neighbourhood of a marker, looked up in its tree on first use.
    Workspace::Neighbourhood& LeftNeighbourhood(unsigned left);
    Workspace::Neighbourhood& RightNeighbourhood(unsigned right);
    // True when the combination triangulates to within the prediction
    // distance of a predicted marker.
    bool Predicted(unsigned left, unsigned right);
    // The predicted markers with finite x sorted by x, made on first use, so
    // that each combination looks only at those near its own x.
    const std::vector<TVector<float>>& PredictedByX();
    // Costs every combination in a band around each left marker's row and
    // keeps those above the auction's minimum benefit, row by row; returns
    // the largest benefit kept (as float), minus infinity when none is.
    float FillCandidates();
    // The usual case of FillCandidates: only combinations within the
    // tolerance can be candidates. Returns the largest benefit kept.
    double FillBandCandidates(double minimum);
    // FillCandidates when combinations of cost 1000 are candidates too.
    double FillEveryCombination(double minimum);
    // A cost's benefit: 1 below the minimum cost, cost 1000 above the
    // maximum cost.
    double Benefit(double cost) const;
    // The right markers with finite positions in row order (then index
    // order) and their rows, taken from the uniqueness run's sorted rows;
    // false when those no longer fit the rectified points.
    bool RightRowsFromUniqueness(std::vector<int>& order, std::vector<float>& rows) const;
    // The same sorted here.
    void SortRightRows(std::vector<int>& order, std::vector<float>& rows) const;
    // Where each left marker's band (the right rows within the tolerance of
    // its row) begins in the right row order.
    void FindBandStarts();
    // True while the uniqueness run's left row order fits the rectified
    // points.
    bool LeftRowsFitUniqueness() const;
    float MinimumBenefit() const;
    // The benefit of a kept candidate, as the auction saw it.
    float FinalBenefit(int left, int right) const;
    void WithdrawUnsupported();
    // CalcSimilarityRegions while the run fills its candidates, for two
    // neighbourhoods small enough for the quick assignment, given the near
    // pairs that passed its first test.
    double QuickSimilarity(const Workspace::Neighbourhood& ln, const Workspace::Neighbourhood& rn,
                           std::uint64_t near, int required, unsigned left, unsigned right);
    // The dissimilarity of a neighbourhood assignment (right offset per left
    // offset or -1, for the first `assigned` left offsets); records its
    // neighbour pairs.
    double Dissimilarity(const int* assignment, size_t assigned,
                         const std::vector<TPoint<float>>& leftOffsets,
                         const std::vector<TPoint<float>>& rightOffsets,
                         const KDTree2D_result_vector& leftNeighbours,
                         const KDTree2D_result_vector& rightNeighbours, unsigned left,
                         unsigned right);

    std::unique_ptr<Workspace> ownWorkspace_;
    Workspace* workspace_;
    bool m_predictedSorted = false;
    // Set while the run fills its candidates and no combination of cost 1000
    // can take part in the auction: neighbourhood comparisons may then stop
    // as soon as they cannot give a lower cost, without recording pairs.
    bool skipHopeless_ = false;
};

// Population standard deviation of the offsets' lengths; NaN for an empty
// list.
float CalcSpread(const std::vector<TPoint<float>>& offsets);
