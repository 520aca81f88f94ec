#pragma once
// Matches two lists of 3D markers, for example the predicted positions of
// the merge's marker tracks (left) against the markers of a new frame
// (right). The proximity of two markers is a Gaussian of their distance; an
// assignment pairs each left marker with at most one right marker and the
// other way round. Only x, y and z of the records are read.

#include <vector>

#include "cameras/SVDCorrespondence.h"
#include "pool/MarkerTrack.h"

class PointCorrespondence : public SVDCorrespondence {
public:
    struct Params {
        // 0: the proximity-matrix method of the base class; any other value:
        // an auction over the pairs above the threshold.
        int mode;
        double sigma;      // metres
        double threshold;  // proximity a pair must exceed
    };

    // Keeps references to both lists: they must outlive Run. Starts with
    // mode 1, sigma 0.004 and threshold 0.1, so only markers closer than
    // about 8.58 mm can be paired.
    PointCorrespondence(const std::vector<MarkerTrack>& left,
                        const std::vector<MarkerTrack>& right);

    void SetParams(const Params& params);

    // Proximity in [0, 1]: 0 beyond 0.2 m, 1 for (nearly) equal positions,
    // else exp(-d^2 / (2 sigma^2)); 0 when a position is not finite.
    double CalcCost(unsigned left, unsigned right) override;

    // Fills the assignment; it stays empty when either list is.
    void Run();

    int GetSize() const { return static_cast<int>(result.size()); }
    // The right index paired with left marker `i`, or -1.
    int get(int i) const { return result[static_cast<size_t>(i)]; }

private:
    // The auction over the candidate pairs; right markers are searched in
    // the grid cells around each left marker, so the work grows with the
    // number of markers times its logarithm rather than with their product.
    void RunAuction();
    // Squared distance beyond which no pair can exceed the threshold, or a
    // negative value when every pair is a candidate.
    double CandidateRadiusSquared() const;

    const std::vector<MarkerTrack>& m_left;
    const std::vector<MarkerTrack>& m_right;
    Params m_params{1, 0.004, 0.1};
    float m_k = 31250.0f;  // 1 / (2 sigma^2)
};
