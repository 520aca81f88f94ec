#include "cameras/Triangulation.h"

#include <limits>

#include <Eigen/SVD>

#include "cameras/JacobiNullVectors.h"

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
void FillViewRows(double u, double v, const ProjectionMatrix& p, Eigen::Index i, Matrix& a) {
    a.row(2 * i) = v * p.row(2) - p.row(1);
    a.row(2 * i + 1) = p.row(0) - u * p.row(2);
}

template <typename Matrix>
void FillDesignRows(const Eigen::Matrix2Xd& points, const ProjectionMatrixList& projections,
                    Matrix& a) {
    for (Eigen::Index i = 0; i < points.cols(); ++i)
        FillViewRows(points(0, i), points(1, i), projections[static_cast<size_t>(i)], i, a);
}

// The point of homogeneous x when it is finite and in front of every one of
// the n cameras.
bool AcceptPoint(const Eigen::Vector4d& x, const ProjectionMatrix* const projections[],
                 Eigen::Index n, Eigen::Vector3d* out) {
    Eigen::Vector3d point;
    HomogeneousToEuclidean(x, &point);
    if (!Finite(point)) return false;
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!InFront(*projections[i], point)) return false;
    }
    *out = point;
    return true;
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
    const Eigen::Matrix4d* system = &a;
    Eigen::Vector4d x;
    Eigen::Vector4d* null = &x;
    JacobiNullVectors(&system, &null, 1);
    const ProjectionMatrix* projections[2] = {&p1, &p2};
    return AcceptPoint(x, projections, 2, out);
}

bool NViewTriangulateAlgebraic(const Eigen::Matrix2Xd& points,
                               const ProjectionMatrixList& projections, Eigen::Vector3d* out) {
    const Eigen::Index n = points.cols();
    if (n < 1 || static_cast<size_t>(n) > projections.size()) return false;
    if (n == 2) {
        // The usual case, two views: the same decomposition on a matrix of
        // fixed size, which needs no heap and no preconditioning (the matrix
        // is square).
        const Eigen::Vector2d positions[2] = {points.col(0), points.col(1)};
        TwoViewTriangulation item;
        for (int v = 0; v < 2; ++v) {
            item.positions[v] = &positions[v];
            item.projections[v] = &projections[static_cast<size_t>(v)];
        }
        TriangulateTwoViews(&item, 1);
        if (item.found) *out = item.point;
        return item.found;
    }
    Eigen::Matrix<double, Eigen::Dynamic, 4> a(2 * n, 4);
    FillDesignRows(points, projections, a);
    if (!a.allFinite()) return false;
    Eigen::Vector4d x;
    Solve(&a, &x);
    Eigen::Vector3d point;
    HomogeneousToEuclidean(x, &point);
    if (!Finite(point)) return false;
    for (Eigen::Index i = 0; i < n; ++i) {
        if (!InFront(projections[static_cast<size_t>(i)], point)) return false;
    }
    *out = point;
    return true;
}

void TriangulateTwoViews(TwoViewTriangulation* items, std::size_t count) {
    std::size_t next = 0;
    while (next < count) {
        // Up to one batch of finite design matrices; the others find no point.
        Eigen::Matrix4d systems[kJacobiBatch];
        const Eigen::Matrix4d* a[kJacobiBatch];
        Eigen::Vector4d nulls[kJacobiBatch];
        Eigen::Vector4d* x[kJacobiBatch];
        TwoViewTriangulation* owners[kJacobiBatch];
        std::size_t n = 0;
        for (; next < count && n < kJacobiBatch; ++next) {
            TwoViewTriangulation& item = items[next];
            item.found = false;
            Eigen::Matrix4d& system = systems[n];
            for (Eigen::Index v = 0; v < 2; ++v) {
                const Eigen::Vector2d& position = *item.positions[v];
                FillViewRows(position.x(), position.y(), *item.projections[v], v, system);
            }
            if (!system.allFinite()) continue;
            a[n] = &system;
            x[n] = &nulls[n];
            owners[n] = &item;
            ++n;
        }
        JacobiNullVectors(a, x, n);
        for (std::size_t i = 0; i < n; ++i)
            owners[i]->found = AcceptPoint(nulls[i], owners[i]->projections, 2, &owners[i]->point);
    }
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
