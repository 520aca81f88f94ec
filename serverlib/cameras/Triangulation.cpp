#include "cameras/Triangulation.h"

#include <limits>

#include <Eigen/SVD>

namespace {

// Rows of K (extended to 4x4) as used by the projection: fx and fy in float.
void IntrinsicRows(const KOA_CAMERA& camera, float k[4][4]) {
    const float f = camera.focal / camera.pixelsize;
    const float fx = f * camera.sx;
    const float fy = camera.sy * f;
    const float rows[4][4] = {
        {fx, 0, camera.cx, 0}, {0, fy, camera.cy, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) k[r][c] = rows[r][c];
    }
}

// Element (r, c) of the camera's world2cam, stored column by column.
float W(const KOA_CAMERA& camera, int r, int c) {
    return camera.world2cam[4 * c + r];
}

// A homogeneous point is a point when it is finite and in front of the
// camera: its depth along the projection's third row is positive.
bool InFront(const ProjectionMatrix& p, const Eigen::Vector3d& x) {
    return p.row(2).head<3>().dot(x) + p(2, 3) > 0;
}

bool Finite(const Eigen::Vector3d& x) {
    return x.allFinite();
}

// Rows 2i and 2i + 1 of the N-view design matrix: those of the cross product
// of view i's image position (u, v, 1) with P X.
template <typename Matrix>
void FillDesignRows(const Eigen::Matrix2Xd& points, const ProjectionMatrixList& projections,
                    Matrix& a) {
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        const ProjectionMatrix& p = projections[static_cast<size_t>(i)];
        const double u = points(0, i);
        const double v = points(1, i);
        a.row(2 * i) = v * p.row(2) - p.row(1);
        a.row(2 * i + 1) = p.row(0) - u * p.row(2);
    }
}

}  // namespace

TMatrix<float> ConstructProjectionMatrix(const KOA_CAMERA& camera) {
    float k[4][4];
    IntrinsicRows(camera, k);
    TMatrix<float> result;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            for (int i = 0; i < 4; ++i) sum += k[r][i] * W(camera, i, c);
            result(r, c) = sum;
        }
    }
    return result;
}

void CalculateProjection(const KOA_CAMERA& camera, const TVector<float>& point,
                         TPoint<float>& out) {
    float k[4][4];
    IntrinsicRows(camera, k);
    const double x[4] = {point.x, point.y, point.z, 1.0};
    double row[3] = {0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double p = 0;
            for (int i = 0; i < 4; ++i) {
                p += static_cast<double>(k[r][i]) * static_cast<double>(W(camera, i, c));
            }
            row[r] += p * x[c];
        }
    }
    out.x = static_cast<float>(row[0] / row[2]);
    out.y = static_cast<float>(row[1] / row[2]);
}

void HomogeneousToEuclidean(const Eigen::Vector4d& x, Eigen::Vector3d* out) {
    *out = x.head<3>() / x(3);
}

bool TriangulateDLT(const ProjectionMatrix& p1, const Eigen::Vector2d& x1,
                    const ProjectionMatrix& p2, const Eigen::Vector2d& x2, Eigen::Vector3d* out) {
    Eigen::Matrix4d a;
    a.row(0) = x1.x() * p1.row(2) - p1.row(0);
    a.row(1) = x1.y() * p1.row(2) - p1.row(1);
    a.row(2) = x2.x() * p2.row(2) - p2.row(0);
    a.row(3) = x2.y() * p2.row(2) - p2.row(1);
    if (!a.allFinite()) return false;
    Eigen::JacobiSVD<Eigen::Matrix4d> svd(a, Eigen::ComputeFullV);
    Eigen::Vector3d point;
    HomogeneousToEuclidean(svd.matrixV().col(3), &point);
    if (!Finite(point) || !InFront(p1, point) || !InFront(p2, point)) return false;
    *out = point;
    return true;
}

bool NViewTriangulateAlgebraic(const Eigen::Matrix2Xd& points,
                               const ProjectionMatrixList& projections, Eigen::Vector3d* out) {
    const Eigen::Index n = points.cols();
    if (n < 1 || static_cast<size_t>(n) > projections.size()) return false;
    Eigen::Vector4d x;
    if (n == 2) {
        // The usual case, two views: the same decomposition on a matrix of
        // fixed size, which needs no heap and no preconditioning (the matrix
        // is square).
        Eigen::Matrix4d a;
        FillDesignRows(points, projections, a);
        if (!a.allFinite()) return false;
        Eigen::JacobiSVD<Eigen::Matrix4d> svd(a, Eigen::ComputeFullV);
        x = svd.matrixV().col(3);
    } else {
        Eigen::Matrix<double, Eigen::Dynamic, 4> a(2 * n, 4);
        FillDesignRows(points, projections, a);
        if (!a.allFinite()) return false;
        Solve(&a, &x);
    }
    Eigen::Vector3d point;
    HomogeneousToEuclidean(x, &point);
    if (!Finite(point)) return false;
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!InFront(projections[static_cast<size_t>(i)], point)) return false;
    }
    *out = point;
    return true;
}

double Solve(Eigen::Matrix<double, Eigen::Dynamic, 4>* a, Eigen::Vector4d* x) {
    // The decomposition of a matrix holding NaN or infinity is garbage that
    // can look finite; say plainly that there is no solution.
    if (!a->allFinite()) {
        x->setConstant(std::numeric_limits<double>::quiet_NaN());
        return std::numeric_limits<double>::quiet_NaN();
    }
    Eigen::JacobiSVD<Eigen::Matrix<double, Eigen::Dynamic, 4>> svd(*a, Eigen::ComputeFullV);
    *x = svd.matrixV().col(3);
    return a->rows() >= 4 ? svd.singularValues()(3) : 0.0;
}
