#pragma once
// Decides which 3D point of the current pass continues which point of the
// previous pass, so that point identifiers survive from pass to pass. The
// weight of a pair falls off as a Gaussian of the distance between the
// current position and the previous point's predicted position. Two methods
// share the weights: the proximity-matrix method of the base class, and a
// one-to-one auction assignment with a minimum weight.

#include <vector>

#include "cameras/Point3D.h"
#include "cameras/SVDCorrespondence.h"

class FrameCorrespondence : public SVDCorrespondence {
public:
    struct Params {
        int method = 0;          // 0: proximity method; any other value: auction
        double sigma = 0.004;    // width of the Gaussian weight, metres
        double threshold = 0.1;  // proximity method: threshold; auction: minimum weight
    };

    // Neither list is copied: both must stay alive and unchanged while the
    // correspondence is used. The previous points' `position` is their
    // predicted position. Starts with the proximity method, threshold 0.1
    // and sigma from the "FrameToFrameDistance" setting (0.004 when unset).
    FrameCorrespondence(const std::vector<Point3D>& current, const std::vector<Point3D>& previous);
    // The same, starting with the given parameters (as after SetParams)
    // instead of reading the setting: for callers that hold the parameters
    // already, such as the point detector at every pass.
    FrameCorrespondence(const std::vector<Point3D>& current, const std::vector<Point3D>& previous,
                        const Params& params);
    ~FrameCorrespondence() override;

    // Takes all three parameters; the threshold is also the base's threshold.
    void SetParams(const Params& p);
    const Params& GetParams() const { return params; }

    // Weight between current point i and previous point j: 1 at the same
    // position, exp(-d^2 / (2 sigma^2)) nearer than 0.2 m, 0 beyond (and for
    // positions that are not finite).
    double CalcCost(unsigned i, unsigned j) override;

    // Runs the chosen method; nothing happens when either list is empty.
    void Run();

    // Number of result entries (the number of current points after a run
    // with points on both sides, 0 otherwise).
    int GetSize() const;
    // Index of the previous point matched to current point i, or -1 (also
    // for an i outside the result).
    int get(int i) const;

private:
    // Squared distance between current point i and previous point j.
    double Distance2(unsigned i, unsigned j) const;
    // The weight of a pair at squared distance d2 (see CalcCost).
    double WeightOf(double d2) const;
    void RunAuction();

    const std::vector<Point3D>& currentPoints;
    const std::vector<Point3D>& previousPoints;
    Params params;
    float f;  // 1 / (2 sigma^2)
};
