#pragma once
// Epipolar uniqueness of a rectified camera pair: which left marker has
// exactly one right marker whose rectified row lies within the tolerance, and
// the other way round. A left/right combination that is unique in both
// directions can be trusted without comparing neighbourhoods when its
// neighbourhood is spread out.

#include <cstddef>
#include <utility>
#include <vector>

class CameraImageSet;

class EpiMatch {
public:
    // Keeps a reference to the pair; its rectified points are read by Run.
    EpiMatch(const CameraImageSet& pair, double tolerance);

    // For each left marker the only right marker strictly within the
    // tolerance of its row, or -1 (none or several); the same for each right
    // marker. Counts the pair's rectified points.
    void Run();

    // True when left marker `left` and right marker `right` are each other's
    // only partner within the tolerance. False for indices outside the lists.
    // Inline: the stereo matcher asks it for most combinations it costs.
    bool IsUnique(int left, int right) const {
        return left >= 0 && right >= 0 && left < static_cast<int>(leftUnique.size()) &&
               right < static_cast<int>(rightUnique.size()) &&
               leftUnique[static_cast<std::size_t>(left)] == right &&
               rightUnique[static_cast<std::size_t>(right)] == left;
    }

    const CameraImageSet* pair;
    std::vector<int> leftUnique;
    std::vector<int> rightUnique;
    double tolerance;
    // After Run: the (row, index) of every left and every right marker whose
    // row is finite, sorted by row and then index. The stereo matcher finds
    // each left marker's band of right rows in the right list, sweeping the
    // left markers in the order of the left list.
    std::vector<std::pair<float, int>> leftByRow;
    std::vector<std::pair<float, int>> rightByRow;
};
