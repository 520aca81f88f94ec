/*
 * Compares, moves, rotates and trims the point list of a model record, and finds the point under a
 * position. The functions keep no state between calls: those that edit change the caller's record
 * in place, while the comparison, the drag transform and the pick only read. Both centring
 * functions and the translation go through one shared shift, which leaves w alone. Functions that
 * take a point index check it first and do nothing when it is out of range, so the -1 that
 * EditView::GetSelectedPoint returns for no selection is harmless.
 */
#include "views/EditModel.h"

#include <cmath>

namespace zavclient {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Distance(const TVector<float>& p, double x, double y, double z) {
    const double dx = static_cast<double>(p.x) - x;
    const double dy = static_cast<double>(p.y) - y;
    const double dz = static_cast<double>(p.z) - z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool IsPoint(const ModelData& model, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < model.points.size();
}

// Moves every point by the offset (metres), in double precision.
void Shift(ModelData& model, double dx, double dy, double dz) {
    for (TVector<float>& p : model.points) {
        p.x = static_cast<float>(p.x + dx);
        p.y = static_cast<float>(p.y + dy);
        p.z = static_cast<float>(p.z + dz);
    }
}

}  // namespace

bool SameModel(const ModelData& a, const ModelData& b) {
    if (a.name != b.name || a.uuid != b.uuid || a.status != b.status || a.id != b.id) return false;
    if (a.points.size() != b.points.size()) return false;
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        const TVector<float>& q = b.points[i];
        // Written as a negated <= so that a NaN distance counts as a difference; a plain > test
        // would let NaN coordinates pass as unchanged.
        if (!(Distance(a.points[i], q.x, q.y, q.z) <= kModelPointTolerance)) return false;
    }
    return true;
}

void CenterPoints(ModelData& model) {
    if (model.points.empty()) return;
    double sx = 0.0, sy = 0.0, sz = 0.0;
    for (const TVector<float>& p : model.points) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const double n = static_cast<double>(model.points.size());
    // Points with x of 1 and 3 give a sum of 4 and a shift of -2, so they end at -1 and 1.
    Shift(model, -sx / n, -sy / n, -sz / n);
}

void CenterOnPointOf(ModelData& model, int index) {
    if (!IsPoint(model, index)) return;
    const TVector<float> origin = model.points[static_cast<std::size_t>(index)];
    Shift(model, -origin.x, -origin.y, -origin.z);
}

void RemovePointOf(ModelData& model, int index) {
    if (!IsPoint(model, index)) return;
    const std::size_t k = static_cast<std::size_t>(index);
    // Column k goes from each row, then row k itself, then the point, so matrix and point indices
    // stay aligned. Removing point 1 of 3 turns a 3 x 3 matrix into 2 x 2, and old point 2 becomes
    // point 1.
    for (std::vector<float>& row : model.edges) {
        if (k < row.size()) row.erase(row.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (k < model.edges.size())
        model.edges.erase(model.edges.begin() + static_cast<std::ptrdiff_t>(k));
    model.points.erase(model.points.begin() + static_cast<std::ptrdiff_t>(k));
}

void TranslatePoints(ModelData& model, double dx, double dy, double dz) {
    Shift(model, dx, dy, dz);
}

void RotatePoints(ModelData& model, double ax, double ay, double az) {
    const double cx = std::cos(ax * kPi / 180.0), sx = std::sin(ax * kPi / 180.0);
    const double cy = std::cos(ay * kPi / 180.0), sy = std::sin(ay * kPi / 180.0);
    const double cz = std::cos(az * kPi / 180.0), sz = std::sin(az * kPi / 180.0);
    // Rx * Ry * Rz, written out.
    const double m[3][3] = {
        {cy * cz, -cy * sz, sy},
        {sx * sy * cz + cx * sz, -sx * sy * sz + cx * cz, -sx * cy},
        {-cx * sy * cz + sx * sz, cx * sy * sz + sx * cz, cx * cy},
    };
    float f[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) f[r][c] = static_cast<float>(m[r][c]);
    for (TVector<float>& p : model.points) {
        // Copies are needed because p.x is overwritten before the y and z sums read it.
        const float x = p.x, y = p.y, z = p.z;
        p.x = f[0][0] * x + f[0][1] * y + f[0][2] * z;
        p.y = f[1][0] * x + f[1][1] * y + f[1][2] * z;
        p.z = f[2][0] * x + f[2][1] * y + f[2][2] * z;
        p.w = 1.0f;
    }
}

TVector<float> PlaneTransformPoint(int projection, double angle, double u, double v,
                                   const TVector<float>& saved) {
    const double c = std::cos(angle * kPi / 180.0);
    const double s = std::sin(angle * kPi / 180.0);
    const double x = saved.x, y = saved.y, z = saved.z;
    double nx = x, ny = y, nz = z;
    // Offsets that run along z are subtracted: with projection 1, angle 0 and v = 0.01, z drops by
    // 0.01. An unknown projection ignores angle and offsets and keeps the position.
    switch (projection) {
        case 0:
            nx = x * c - y * s + u;
            ny = x * s + y * c + v;
            break;
        case 1:
            nx = x * c + z * s + u;
            nz = -x * s + z * c - v;
            break;
        case 2:
            ny = y * c - z * s + v;
            nz = y * s + z * c - u;
            break;
        default:
            break;
    }
    return TVector<float>(static_cast<float>(nx), static_cast<float>(ny), static_cast<float>(nz),
                          1.0f);
}

int PickPoint(const ModelData& model, double x, double y, double z) {
    for (std::size_t i = 0; i < model.points.size(); ++i) {
        // The lowest index wins, not the nearest point: distances of 0.006 and 0.001 pick the
        // first.
        if (Distance(model.points[i], x, y, z) < kPickDistance) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace zavclient
