/*
 * Finds the three-marker device in one stereo frame. FindReferenceDevice has both marker lists
 * paired into 3D candidates by FindDeviceCandidates, then tries triples of them: first the
 * distances in space through IsReferenceDevice, then the straightness in each image through
 * IsCollinear. Candidates carry the indices of their two markers, which lead a triple in space
 * back to its image points. IsInsideImage is a separate border test that the search does not use.
 */
#include "pool/registration/DeviceDetection.h"

#include <algorithm>
#include <cmath>

#include "cameras/StereoRectification.h"
#include "pool/registration/CenteredPointSvd.h"

namespace {

constexpr float kLengthTolerance = 0.0075f;  // metres
constexpr float kRowTolerance = 3.0f;        // pixels
constexpr double kCollinearRatio = 0.03;
constexpr float kBorder = 10.0f;  // pixels

float Distance(const TVector<float>& a, const TVector<float>& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// One side of a triple: its length and the positions of its two ends.
struct Side {
    float length;
    int from;
    int to;
};

// Whether a distance can be any side of the device at all: a cheap test that
// lets the search skip whole rows of triples without changing which triple
// is found first.
bool NearSomeLength(float distance, const DeviceLengths& lengths) {
    for (float length : lengths) {
        if (std::fabs(distance - length) < kLengthTolerance) return true;
    }
    return false;
}

}  // namespace

std::vector<DeviceCandidate> FindDeviceCandidates(const KOA_PAR_CAMERA& pair,
                                                  const std::vector<TPoint<float>>& first,
                                                  const std::vector<TPoint<float>>& second) {
    std::vector<TPoint<float>> rectFirst;
    std::vector<TPoint<float>> rectSecond;
    koa_rectify_points(&pair, 0, first, rectFirst);
    koa_rectify_points(&pair, 1, second, rectSecond);
    std::vector<DeviceCandidate> candidates;
    for (std::size_t i = 0; i < rectFirst.size(); ++i) {
        for (std::size_t j = 0; j < rectSecond.size(); ++j) {
            // The comparison is negated so that a row that is not a number is rejected too; the
            // length test in IsReferenceDevice has the same form.
            if (!(std::fabs(rectFirst[i].y - rectSecond[j].y) < kRowTolerance)) continue;
            DeviceCandidate candidate;
            candidate.point = TVector<float>(0, 0, 0, 1);
            // Two markers that meet behind the cameras are no point at all.
            if (!koa_compute_3Dpoint(&pair, rectFirst[i], rectSecond[j], candidate.point)) continue;
            // The indices are later applied to the lists as passed in, so the rectified lists must
            // keep their order.
            candidate.first = static_cast<int>(i);
            candidate.second = static_cast<int>(j);
            candidates.push_back(candidate);
            // A result of 257 tells FindReferenceDevice that the frame is overfull, while exactly
            // 256 candidates are still searched.
            if (candidates.size() > kMaxDeviceCandidates) return candidates;
        }
    }
    return candidates;
}

namespace {

bool MatchesInBothImages(const DeviceTriple& triple, const std::vector<TPoint<float>>& first,
                         const std::vector<TPoint<float>>& second) {
    return IsCollinear(first[triple[0].first], first[triple[1].first], first[triple[2].first]) &&
           IsCollinear(second[triple[0].second], second[triple[1].second],
                       second[triple[2].second]);
}

}  // namespace

bool IsReferenceDevice(DeviceTriple& triple, const DeviceLengths& lengths) {
    std::array<Side, 3> sides = {{
        {Distance(triple[0].point, triple[1].point), 0, 1},
        {Distance(triple[1].point, triple[2].point), 1, 2},
        {Distance(triple[0].point, triple[2].point), 0, 2},
    }};
    std::stable_sort(sides.begin(), sides.end(),
                     [](const Side& a, const Side& b) { return a.length < b.length; });
    // Side k is compared with length k alone, so the lengths must be in ascending order. A
    // mismatch returns before the triple is touched.
    for (int k = 0; k < 3; ++k) {
        if (!(std::fabs(sides[k].length - lengths[k]) < kLengthTolerance)) return false;
    }
    const Side& shortest = sides[0];
    const Side& middle = sides[1];
    // With lengths 0.1435, 0.2 and 0.3435, take markers 0, 1 and 2 at 0, 0.3435 and 0.1435 m along
    // a line. The shortest side is 0-2 and the middle one 1-2, so the shared marker is 2, p0 is 0,
    // p2 is 1, and the triple becomes markers 0, 2, 1.
    const int shared =
        (shortest.from == middle.from || shortest.from == middle.to) ? shortest.from : shortest.to;
    const int p0 = shortest.from == shared ? shortest.to : shortest.from;
    const int p2 = middle.from == shared ? middle.to : middle.from;
    const DeviceTriple original = triple;
    triple = {original[p0], original[shared], original[p2]};
    return true;
}

bool IsCollinear(const TPoint<float>& a, const TPoint<float>& b, const TPoint<float>& c) {
    try {
        // For (0, 0), (10, 0.5), (20, 0) the singular values are about 14.14 and 0.41, a share of
        // 0.028, which passes as a line. With 1 in place of 0.5 the share is 0.055 and it does
        // not.
        const CenteredPointSvd svd(std::vector<TPoint<float>>{a, b, c});
        if (svd.normalizedSingularValues.size() < 2) return false;
        // Three equal points give 0 / 0, which compares false.
        return svd.normalizedSingularValues[1] < kCollinearRatio;
    } catch (...) {
        // A decomposition that does not converge shows no line.
        return false;
    }
}

bool IsInsideImage(const TPoint<float>& point, int width, int height) {
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return point.x >= kBorder && point.x <= w - kBorder && point.y >= kBorder &&
           point.y <= h - kBorder;
}

bool FindReferenceDevice(const KOA_PAR_CAMERA& pair, const std::vector<TPoint<float>>& first,
                         const std::vector<TPoint<float>>& second, const DeviceLengths& lengths,
                         DeviceTriple* found) {
    const std::vector<DeviceCandidate> candidates = FindDeviceCandidates(pair, first, second);
    const std::size_t n = candidates.size();
    if (n < 3 || n > kMaxDeviceCandidates) return false;
    // Colexicographic order: the largest position grows slowest.
    for (std::size_t c2 = 2; c2 < n; ++c2) {
        for (std::size_t c1 = 1; c1 < c2; ++c1) {
            // In a matching triple every side lies near one of the lengths, so a pair near none of
            // them rules out its whole c0 loop. With 256 candidates there are 32640 pairs but
            // 2763520 triples.
            if (!NearSomeLength(Distance(candidates[c1].point, candidates[c2].point), lengths)) {
                continue;
            }
            for (std::size_t c0 = 0; c0 < c1; ++c0) {
                // Built afresh for each try, because IsReferenceDevice reorders a triple it
                // accepts even when the image test then rejects it.
                DeviceTriple triple = {candidates[c0], candidates[c1], candidates[c2]};
                if (IsReferenceDevice(triple, lengths) &&
                    MatchesInBothImages(triple, first, second)) {
                    *found = triple;
                    return true;
                }
            }
        }
    }
    return false;
}
