#pragma once
// Merges the 3D points of several camera pairs into one point per marker.
//
// A marker that several pairs see shows up in each of them, and pairs that
// share a camera use the same 2D point of that camera for it. A pair point
// therefore joins the nearest earlier merged point that one of its two 2D
// points already belongs to, when the two positions lie closer than 0.028 m.
// When its left 2D point leads to one merged point and its right 2D point to
// another, the pair point shows that both are the same marker and they become
// one, unless a camera sees the two at different 2D points or the two lie
// 0.028 m or more apart (then they are two markers, and the pair point joins
// the nearer). A pair point that shares no 2D point with any merged point
// (the pairs that would link it missed the marker) still joins a merged point
// within 0.028 m that was seen through other cameras (or that several pairs
// confirm), when that merged point, seen through the pair point's two
// cameras, falls on the pair point's own 2D points. Every merged point is
// triangulated from the two views of the pair that created it (the first pair
// in the given order that saw it), unless another pair point behind it uses a
// different 2D point in one of those two cameras. Then the creating pair may
// have taken two markers on one epipolar row for each other, and the point
// takes the two views of the pair point whose 2D points the most pair points
// behind it share (the creating one when none is shared more): a wrong match
// shares only one of its 2D points with the others, so the point is not
// reported where the wrong match put it while the other pairs agree on the
// marker's images. Only pair points within 0.028 m of the creating one take
// its place.
//
// When several merged points use one 2D point, one that lies within 0.028 m
// of a point that more pair points support is the same marker again and is
// left out; so is one that lies within 0.028 m of another point that more
// pair points support (a wrong stereo match that took one 2D point from a
// marker farther away and landed next to a third one). A point is never left
// out for a point 0.028 m or more away, even when only its own pair saw it:
// two markers on one ray of a camera share its 2D point. A wrong stereo match
// far from every marker (two markers on one epipolar row taken for each
// other) is therefore reported too.

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "cameras/CameraImageSet.h"
#include "cameras/Point3D.h"
#include "cameras/Triangulation.h"
#include "foundation/TMatrix.h"

// One view of a point while the points of several pairs are merged: the
// camera, the point's corrected image position in it and its projection
// matrix.
struct CameraProjectionData {
    int camera = -1;
    Eigen::Vector2d position = Eigen::Vector2d::Zero();
    ProjectionMatrix projection = ProjectionMatrix::Zero();

    EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// True when the view belongs to camera `camera`.
bool operator==(const CameraProjectionData& data, int camera);

using CameraProjectionList =
    std::vector<CameraProjectionData, Eigen::aligned_allocator<CameraProjectionData>>;

// One merged point: the pair point that created it and its views, at most one
// per camera.
struct PointProjectionData {
    Point3D point;
    CameraProjectionList projections;
};

// Adds the views of pair point `p` in the pair's left and then right camera
// to `data`, skipping a camera that already has a view. Nothing is added for
// a camera whose point index is outside its corrected points.
void AddProjectionData(CameraImageSet* set, const Point3D& p, PointProjectionData& data);
// The same, taking each camera's projection matrix from `projections`
// (indexed by camera index) where it holds one.
void AddProjectionData(CameraImageSet* set, const Point3D& p, PointProjectionData& data,
                       const ProjectionMatrixList* projections);

class PointMerger {
public:
    // Merges the points of the pairs, taken in the given order, and appends
    // one point per marker to `out`: the creating pair point with its
    // position triangulated from its views, in unit coordinates, and moved by
    // `inverseReference`. Views that give no point in front of the cameras
    // give no point.
    void Merge(const std::vector<CameraImageSet*>& sets, const TMatrix<float>& inverseReference,
               std::vector<Point3D>& out);

private:
    void PrepareTable(const std::vector<CameraImageSet*>& sets);
    std::vector<int>* Entry(const ProcessedCameraImage* camera, int index);
    std::vector<int>* Entry(int camera, int index);
    int Root(int k);
    // Whether the pair points that created merged points a and b lie closer
    // than the merge distance: the same marker when they share a 2D point.
    bool Near(int a, int b) const;
    int FindNear(const std::vector<int>* entry, const Point3D& p);
    int Join(int a, int b);
    void Use(int k, const ProcessedCameraImage* camera, int index);
    void Use(int k, int camera, int index);
    bool Compatible(int a, int b) const;
    bool UsesCamera(int k, const ProcessedCameraImage* camera) const;
    int FindConsistent(const CameraImageSet& set, const Point3D& p);
    // The position of the pair point that created merged point k, from the
    // packed copy (merged_[k] holds the same until FollowMajority).
    TVector<float> CreatedAt(int k) const;
    // The first merged point from k on (any, joined or not) whose creating
    // pair point is not surely the merge distance or more away from p, or
    // count_.
    std::size_t NextNotSurelyApart(const TVector<float>& p, std::size_t k) const;
    bool UnitPosition(int k, Eigen::Vector3d& out);
    bool Triangulate(const PointProjectionData& data, Eigen::Vector3d& out);
    static void SetViews(const PointProjectionData& data, TwoViewTriangulation& item);
    // Whether merged point k is a root still to be triangulated from two
    // views, which a batch can do.
    bool Batchable(std::size_t k) const;
    void AddToBatch(std::size_t k);
    // Triangulates the points of the batch together and empties it.
    void RunBatch();
    // Triangulates every point that will be reported and is not yet, in
    // batches.
    void TriangulateReported();
    int Create(CameraImageSet* set, const Point3D& p);
    // Leaves out every merged point that shares a 2D point with a merged
    // point that more pair points support and lies within 0.028 m of a point
    // that more pair points support (that one or another): the same marker
    // again.
    void DropConflicts();
    bool DuplicateOfStronger(int k);
    // Moves merged point k to the views of the pair point that most of its
    // pair points agree with, when another one contradicts the creating one.
    void FollowMajority(int k);
    void Report(const TMatrix<float>& inverseReference, std::vector<Point3D>& out);

    // Per camera index and 2D point: the merged points that use it. The
    // storage is kept from pass to pass.
    std::vector<std::vector<std::vector<int>>> table_;
    std::vector<std::size_t> tableSize_;
    // The merged points of this pass are the first count_ entries.
    std::vector<PointProjectionData> merged_;
    std::vector<int> parent_;   // union of merged points found to be one marker
    std::vector<int> support_;  // pair points behind each merged point
    std::vector<char> dropped_;
    std::vector<int> order_;                 // scratch of DropConflicts
    std::vector<std::size_t> supportStart_;  // scratch of DropConflicts
    // The 2D points (camera, index) of the pair points behind each merged
    // point.
    struct Use2D {
        int camera;
        int index;
    };
    std::vector<std::vector<Use2D>> uses_;
    // The pair points behind each merged point, the creating one first.
    struct Supporter {
        CameraImageSet* set;
        std::size_t point;
    };
    std::vector<std::vector<Supporter>> supporters_;
    // Per camera, how many of one merged point's pair points use each of its
    // 2D points; scratch of FollowMajority.
    std::vector<Use2D> voteKeys_;
    std::vector<int> votes_;
    // Unit coordinates of merged points, triangulated when first needed.
    std::vector<Eigen::Vector3d> unitPosition_;
    std::vector<signed char> unitPositionState_;  // 0 not yet, 1 known, -1 none
    // The position of each merged point's creating pair point, one list per
    // coordinate: compact for the distance tests, and four at a time for
    // the scan.
    std::vector<float> positionsX_;
    std::vector<float> positionsY_;
    std::vector<float> positionsZ_;
    std::size_t count_ = 0;
    // Per camera index: its projection matrix, made once per pass.
    ProjectionMatrixList projections_;
    Eigen::Matrix2Xd viewPositions_;
    ProjectionMatrixList viewProjections_;
    // The two-view triangulations of one batch and their merged points.
    std::vector<TwoViewTriangulation> batch_;
    std::vector<std::size_t> batchOwners_;
    // Merged points below this one have been considered for going along in
    // a batch during this pass.
    std::size_t speculate_ = 0;
};
