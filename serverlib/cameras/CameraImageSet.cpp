/*
 * Turns the 2D markers of two cameras into 3D points, one frame at a time. Find3DPoints drives a
 * frame: corrected points are rectified into each camera's rectifiedPoints, one of two matchers
 * pairs left with right indices, and Compute3DPoint triangulates each pair into the shared points
 * list, which clustering may then thin out. The geometry in parCamera is zero until InitPair fills
 * it, so InitPair must run before anything that rectifies, triangulates or projects. The reference
 * system enters only at triangulation, through its inverse.
 */
#include "cameras/CameraImageSet.h"

#include <cmath>
#include <cstring>

#include "cameras/Cluster.h"
#include "foundation/TrackerConfig.h"

namespace {

// Join distance and smallest group of the clustering, metres and points.
constexpr float kClusterJoinDistance = 0.3f;
constexpr int kClusterMinSize = 2;

// The rectified row is drawn from this far left of the marker (pixels).
constexpr float kEpiLineLength = 1280.0f;

// Epipolar uniqueness tolerance without a "StereoEpiError" setting, pixels.
constexpr float kDefaultUniquenessTolerance = 4.0f;

double UniquenessToleranceSetting() {
    float value = kDefaultUniquenessTolerance;
    TrackerConfig::Inst().GetStereoEpiError(value);
    return value;
}

// The sign is tested before the size, so -1 is refused, and an empty list refuses every index.
bool ValidIndex(const std::vector<TPoint<float>>& list, int index) {
    return index >= 0 && index < static_cast<int>(list.size());
}

}  // namespace

CameraImageSet::CameraImageSet(int index, ProcessedCameraImage* left, ProcessedCameraImage* right)
    : setIndex(index),
      leftCamera(left),
      rightCamera(right),
      uniquenessTolerance(UniquenessToleranceSetting()) {
    std::memset(&parCamera, 0, sizeof parCamera);
    reference.SetIdentity();
    inverseReference.SetIdentity();
}

const ProcessedCameraImage* CameraImageSet::Camera(int camera) const {
    if (camera == 0) {
        return leftCamera;
    }
    if (camera == 1) {
        return rightCamera;
    }
    return nullptr;
}

void CameraImageSet::InitPair() {
    koa_get_parcam(&leftCamera->camera, &rightCamera->camera, &parCamera);
}

// Points already triangulated keep their old coordinates; only later calls of Compute3DPoint use
// the new inverse.
void CameraImageSet::SetReference(const TMatrix<float>& m) {
    reference = m;
    inverseReference = m;
    inverseReference.Inverse();
}

// Works from correctedPoints directly, so it needs no earlier RectifyPoints, unlike
// Compute3DPoint, which reads the stored rectified lists.
void CameraImageSet::RectifyPoint(int camera, int index, TPoint<float>& out) const {
    const ProcessedCameraImage* cam = Camera(camera);
    if (cam == nullptr || !ValidIndex(cam->correctedPoints, index)) {
        return;
    }
    koa_rectify_point(&parCamera, camera, cam->correctedPoints[static_cast<size_t>(index)], out);
}

void CameraImageSet::DeRectifyPoint(int camera, TPoint<float>& in, TPoint<float>& out) const {
    koa_derectify_point(&parCamera, camera, in, out);
}

void CameraImageSet::RectifyPoints() {
    koa_rectify_points(&parCamera, 0, leftCamera->correctedPoints, leftCamera->rectifiedPoints);
    koa_rectify_points(&parCamera, 1, rightCamera->correctedPoints, rightCamera->rectifiedPoints);
}

bool CameraImageSet::Compute3DPoint(int left, int right, Point3D& point) const {
    const std::vector<TPoint<float>>& l = leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& r = rightCamera->rectifiedPoints;
    if (!ValidIndex(l, left) || !ValidIndex(r, right)) {
        return false;
    }
    const TPoint<float>& a = l[static_cast<size_t>(left)];
    const TPoint<float>& b = r[static_cast<size_t>(right)];
    TVector<float> x;
    if (koa_compute_3Dpoint(&parCamera, a, b, x) != 1) {
        return false;  // not in front of both cameras
    }
    // Moves the point from the calibration frame into the reference system, with the translation
    // in column 3. For a reference that is a pure shift of 1 along x, the inverse holds -1 there,
    // so x = 3 becomes 2.
    const TMatrix<float>& m = inverseReference;
    point.position.x = m(0, 0) * x.x + m(0, 1) * x.y + m(0, 2) * x.z + m(0, 3);
    point.position.y = m(1, 0) * x.x + m(1, 1) * x.y + m(1, 2) * x.z + m(1, 3);
    point.position.z = m(2, 0) * x.x + m(2, 1) * x.y + m(2, 2) * x.z + m(2, 3);
    point.position.w = 1.0f;
    point.leftIndex = left;
    point.rightIndex = right;
    point.rowDistance = std::fabs(a.y - b.y);
    return true;
}

// The projection yields rectified coordinates, one point per camera, so each must be mapped back
// with its own camera number.
void CameraImageSet::Compute2DPoint(TVector<float>& point, TPoint<float>& left,
                                    TPoint<float>& right) const {
    TPoint<float> l(0, 0);
    TPoint<float> r(0, 0);
    koa_compute_2Dpoint(&parCamera, point, l, r);
    DeRectifyPoint(0, l, left);
    DeRectifyPoint(1, r, right);
}

void CameraImageSet::EpiLine(int camera, int index, TPoint<float>& a, TPoint<float>& b) {
    const ProcessedCameraImage* cam = Camera(camera);
    if (cam == nullptr || !ValidIndex(cam->correctedPoints, index)) {
        return;
    }
    TPoint<float> t(0, 0);
    RectifyPoint(camera, index, t);
    // A row is horizontal only in rectified coordinates, so the second point is taken there and
    // both are mapped back separately. A marker at (300, 120) gives a start of (-980, 120), which
    // may lie outside the image because AdjustToImage moves both ends afterwards.
    TPoint<float> start(t.x - kEpiLineLength, t.y);
    DeRectifyPoint(camera, start, a);
    DeRectifyPoint(camera, t, b);
    AdjustToImage(a, b);
}

void CameraImageSet::AdjustToImage(TPoint<float>& a, TPoint<float>& b) {
    // No camera image is attached in the tracking core, so the size then
    // comes from the left camera's model, which describes the same image.
    float w = static_cast<float>(leftCamera->camera.width);
    float h = static_cast<float>(leftCamera->camera.height);
    if (leftCamera->image != nullptr && leftCamera->image->width > 0 &&
        leftCamera->image->height > 0) {
        w = static_cast<float>(leftCamera->image->width);
        h = static_cast<float>(leftCamera->image->height);
    }
    // The direction is copied before a is overwritten, so both intersections use the original
    // line.
    const TPoint<float> d = a - b;
    // With w = 640, a = (-1180, 100) and b = (100, 100), a lands on (640, 100) and b on (0, 100):
    // a goes to the right border, b to the left. If a and b coincide, all intersections fail and
    // both stay as they were.
    if (IntersectLineLine(a, d, TPoint<float>(w, 0), TPoint<float>(0, h), a) == 1) {
        IntersectLineLine(b, d, TPoint<float>(0, 0), TPoint<float>(0, h), b);
    } else {
        IntersectLineLine(a, d, TPoint<float>(0, 0), TPoint<float>(w, 0), a);
        IntersectLineLine(b, d, TPoint<float>(0, h), TPoint<float>(w, 0), b);
    }
}

void CameraImageSet::Find3DPoints(const std::vector<TVector<float>>& predicted,
                                  const StereoCorrespondence::Params& params, bool cluster) {
    // Must precede matching, since triangulation reads the rectified lists written here.
    RectifyPoints();
    DoEpiMatch(predicted, params);
    if (cluster) {
        ClusterPoints();
    }
}

void CameraImageSet::DoEpiMatch(const std::vector<TVector<float>>& predicted,
                                const StereoCorrespondence::Params& params) {
    if (stereoMethod == 0) {
        DoStereoMatching(predicted, params);
    } else {
        DoSimpleEpiMatch();
    }
}

// Match i belongs to left marker i and holds the right index, negative when there is none. Scores
// run parallel to the matches and supply each point's cost.
void CameraImageSet::DoStereoMatching(const std::vector<TVector<float>>& predicted,
                                      const StereoCorrespondence::Params& params) {
    points.clear();
    StereoCorrespondence correspondence(*this, predicted, uniquenessTolerance, &stereoWorkspace_);
    correspondence.params = params;
    correspondence.Run();

    const std::vector<TPoint<float>>& l = leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& r = rightCamera->rectifiedPoints;
    for (size_t i = 0; i < correspondence.matches.size(); ++i) {
        const int j = correspondence.matches[i];
        if (j < 0 || i >= l.size() || static_cast<size_t>(j) >= r.size()) {
            continue;
        }
        const double rowDistance = std::fabs(l[i].y - r[static_cast<size_t>(j)].y);
        // Written as a negated comparison so that a NaN row distance is rejected too. The limit
        // itself is excluded: with epiError 2, a distance of 2.0 is dropped and 1.9 passes.
        if (!(params.epiError > rowDistance)) {
            continue;
        }
        Point3D point;
        if (!Compute3DPoint(static_cast<int>(i), j, point)) {
            continue;
        }
        point.matchCost = correspondence.scores[i];
        points.push_back(point);
    }
}

void CameraImageSet::DoSimpleEpiMatch() {
    points.clear();
    // A camera without markers in this frame takes part with no points, so
    // rectified points kept from an earlier frame are not matched again.
    static const std::vector<TPoint<float>> kNone;
    const std::vector<TPoint<float>>& l =
        leftCamera->rawPoints.empty() ? kNone : leftCamera->rectifiedPoints;
    const std::vector<TPoint<float>>& r =
        rightCamera->rawPoints.empty() ? kNone : rightCamera->rectifiedPoints;
    // The pairs index the rectified lists, so they can go straight to Compute3DPoint, which drops
    // those without a valid point. No matchCost is assigned on this path.
    rowMatcher_.Run(l, r, rowPairs_);
    for (const std::pair<int, int>& match : rowPairs_) {
        Point3D point;
        if (Compute3DPoint(match.first, match.second, point)) {
            points.push_back(point);
        }
    }
}

// Cluster members are indices into points, so the list must stay unchanged until the copy is
// complete. Points come out ordered cluster by cluster, and those in no cluster are lost: groups
// of 3 and 2 among 6 points leave 5.
void CameraImageSet::ClusterPoints() {
    Cluster cluster(kClusterJoinDistance, kClusterMinSize);
    cluster.Cluster3DPoints(points);
    clustered_.clear();
    for (int c = 0; c < cluster.numClusters; ++c) {
        for (int k = 0; k < cluster.sizes[static_cast<size_t>(c)]; ++k) {
            clustered_.push_back(points[static_cast<size_t>(cluster.members[c][k])]);
        }
    }
    // Swapping hands over the result without copying and keeps the old buffer for the next frame.
    points.swap(clustered_);
}

int IntersectLineLine(const TPoint<float>& p, const TPoint<float>& d, const TPoint<float>& q,
                      const TPoint<float>& e, TPoint<float>& out) {
    const float denominator = e.y * d.x - d.y * e.x;
    // The limit is absolute, so it depends on the lengths of d and e as well as on their angle. A
    // zero direction also counts as parallel.
    if (std::fabs(static_cast<double>(denominator)) < 1e-6) {
        return 0;
    }
    // Solves p + s d = q + t e for s by eliminating t. For p = (2, 3), d = (1, 0), q = (0, 0), e =
    // (0, 5), the denominator is 5, s is -10 / 5 = -2 and out is (0, 3).
    const float s = ((p.y - q.y) * e.x - e.y * (p.x - q.x)) / denominator;
    out = p + d * s;
    return 1;
}
