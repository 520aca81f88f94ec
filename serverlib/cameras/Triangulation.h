#pragma once
// Linear triangulation and pinhole projection for calibrated cameras.
//
// A projection matrix is P = K * W with K the camera's intrinsic matrix and W
// its unit-to-camera transform (world2cam). Image positions are ideal
// (undistorted) pixels; 3D points are in the unit's calibration frame,
// metres. The linear algebra runs in double precision on small Eigen
// matrices.

#include <cstddef>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "cameras/CameraModel.h"
#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

// Rows 0 to 2 of a projection matrix, in double precision.
using ProjectionMatrix = Eigen::Matrix<double, 3, 4>;
using ProjectionMatrixList =
    std::vector<ProjectionMatrix, Eigen::aligned_allocator<ProjectionMatrix>>;

// K * W in float: rows 0 to 2 are the 3x4 projection, row 3 is W's last row.
TMatrix<float> ConstructProjectionMatrix(const KOA_CAMERA& camera);

// Pixel position of `point` in the camera, without lens distortion. There is
// no guard for points on the camera plane or behind the camera.
void CalculateProjection(const KOA_CAMERA& camera, const TVector<float>& point, TPoint<float>& out);

// out = (X / w, Y / w, Z / w).
void HomogeneousToEuclidean(const Eigen::Vector4d& x, Eigen::Vector3d* out);

// Two-view linear triangulation (DLT). True when the point is finite and lies
// in front of both cameras; otherwise `out` is left untouched and the result
// is false, so a degenerate pair of views yields no point.
bool TriangulateDLT(const ProjectionMatrix& p1, const Eigen::Vector2d& x1,
                    const ProjectionMatrix& p2, const Eigen::Vector2d& x2, Eigen::Vector3d* out);

// N-view linear triangulation: column i of `points` is the image position in
// the camera of projections[i] (which must hold at least as many matrices).
// True when the point is finite and lies in front of every camera; otherwise
// `out` is left untouched and the result is false.
bool NViewTriangulateAlgebraic(const Eigen::Matrix2Xd& points,
                               const ProjectionMatrixList& projections, Eigen::Vector3d* out);

// One point of a batch for TriangulateTwoViews: its image positions in two
// cameras and their projection matrices (not owned), and the result.
struct TwoViewTriangulation {
    const Eigen::Vector2d* positions[2] = {nullptr, nullptr};
    const ProjectionMatrix* projections[2] = {nullptr, nullptr};
    bool found = false;
    Eigen::Vector3d point = Eigen::Vector3d::Zero();  // set only when found
};

// Triangulates every item as NViewTriangulateAlgebraic does with its two
// views, with the same results bit for bit; the decompositions of several
// items run together, which takes far less time than one after the other.
void TriangulateTwoViews(TwoViewTriangulation* items, std::size_t count);

// x = unit direction of the (approximate) null space of A: the right singular
// vector of the smallest singular value. Returns that singular value when A
// has at least 4 rows, otherwise 0. A matrix with a non-finite element has
// no solution: x and the result are NaN.
double Solve(Eigen::Matrix<double, Eigen::Dynamic, 4>* a, Eigen::Vector4d* x);
