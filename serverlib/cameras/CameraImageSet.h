#pragma once
// One stereo pair of two calibrated cameras. Per frame it rectifies the
// corrected 2D markers of both cameras, matches left with right markers,
// triangulates every accepted match into a Point3D in the reference system
// and, when asked, keeps only the points that lie in groups. It also maps a
// 3D point back to both images and gives the rectified row of a marker as a
// line in its image.
//
// Camera number 0 is the left camera, 1 the right camera, wherever an
// operation takes one. The pair does not own its cameras; it writes their
// rectifiedPoints.

#include <utility>
#include <vector>

#include "cameras/Point3D.h"
#include "cameras/ProcessedCameraImage.h"
#include "cameras/RowTableMatcher.h"
#include "cameras/StereoCorrespondence.h"
#include "cameras/StereoRectification.h"
#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

class CameraImageSet {
public:
    // A pair with stereo method 0, no points and the identity as reference.
    // The cameras are not owned and must outlive the pair. Reads the
    // "StereoEpiError" setting for the epipolar uniqueness test.
    CameraImageSet(int setIndex, ProcessedCameraImage* left, ProcessedCameraImage* right);
    CameraImageSet(const CameraImageSet&) = delete;
    CameraImageSet& operator=(const CameraImageSet&) = delete;

    // Builds the rectified pair geometry from both camera models (and their
    // correction maps when the left camera holds none).
    void InitPair();

    // Stores the reference system and its inverse. A singular matrix prints
    // the singular-matrix line; the inverse then equals the reference.
    void SetReference(const TMatrix<float>& reference);

    // Rectified position of corrected point `index` of camera `camera`; out is
    // left untouched for a camera other than 0 and 1 or an index outside the
    // camera's corrected points.
    void RectifyPoint(int camera, int index, TPoint<float>& out) const;
    // From rectified back to corrected pixel coordinates of camera `camera`.
    void DeRectifyPoint(int camera, TPoint<float>& in, TPoint<float>& out) const;
    // Rectifies every corrected point of both cameras into their
    // rectifiedPoints.
    void RectifyPoints();

    // Triangulates left rectified point `left` with right rectified point
    // `right` into the point's position (reference system), row distance and
    // 2D indices. False, with the point unchanged, when an index lies outside
    // the rectified points or the two points give no point in front of the
    // cameras.
    bool Compute3DPoint(int left, int right, Point3D& point) const;
    // Corrected image positions of a 3D point given in the pair's calibration
    // frame (without the reference).
    void Compute2DPoint(TVector<float>& point, TPoint<float>& left, TPoint<float>& right) const;

    // End points of the rectified row through marker `index` of camera
    // `camera`, in that camera's corrected image, moved onto the image
    // borders. a and b are left untouched for an invalid camera or index.
    void EpiLine(int camera, int index, TPoint<float>& a, TPoint<float>& b);
    // Moves the two points of a line onto two opposite borders of the left
    // camera's image: the vertical borders unless the line is vertical, else
    // the horizontal ones. The image size is that of the left camera's image,
    // or of its camera model while no image is attached.
    void AdjustToImage(TPoint<float>& a, TPoint<float>& b);

    // One frame: rectification, matching and triangulation, then clustering
    // when `cluster` is true. Replaces the points.
    void Find3DPoints(const std::vector<TVector<float>>& predicted,
                      const StereoCorrespondence::Params& params, bool cluster);
    // Stereo method 0: DoStereoMatching; otherwise the row-table matcher.
    void DoEpiMatch(const std::vector<TVector<float>>& predicted,
                    const StereoCorrespondence::Params& params);
    // Matching by cost and triangulation of the matches.
    void DoStereoMatching(const std::vector<TVector<float>>& predicted,
                          const StereoCorrespondence::Params& params);
    // Row-table matching: every left marker with every right marker near its
    // row, triangulated.
    void DoSimpleEpiMatch();
    // Keeps only the points that have another point within 0.3 m, directly or
    // through a chain of such neighbours.
    void ClusterPoints();

    int setIndex;
    ProcessedCameraImage* leftCamera;
    ProcessedCameraImage* rightCamera;
    KOA_PAR_CAMERA parCamera;
    // 0: stereo correspondence by cost; any other value: row-table matcher.
    int stereoMethod = 0;
    // Tolerance (pixels) of the stereo correspondence's epipolar uniqueness
    // test: the "StereoEpiError" setting when the pair was made, 4.0 without
    // it. Unlike the matching tolerance in the parameters of each frame, it
    // does not depend on the camera image size.
    double uniquenessTolerance;
    std::vector<Point3D> points;
    TMatrix<float> reference;
    TMatrix<float> inverseReference;

private:
    const ProcessedCameraImage* Camera(int camera) const;

    StereoCorrespondence::Workspace stereoWorkspace_;
    RowTableMatcher rowMatcher_;
    std::vector<std::pair<int, int>> rowPairs_;
    std::vector<Point3D> clustered_;
};

// Intersection of the line p + s d with the line q + t e: 1 with `out` set,
// or 0 with `out` untouched when the lines are parallel. `out` may be p.
int IntersectLineLine(const TPoint<float>& p, const TPoint<float>& d, const TPoint<float>& q,
                      const TPoint<float>& e, TPoint<float>& out);
