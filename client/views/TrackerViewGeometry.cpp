/*
 * Turns a camera pair's poses and optics into the closed solid the view draws as tracking volume,
 * and answers small questions about housings and picking. BuildVolumeSolid derives each camera's
 * opening angles, places the camera in the scene and has CameraPyramid build its solid, then cuts
 * the first solid with the second. It expects a reference that is already inverted, so a caller
 * using InvertMatrix must check its result first. The functions keep no state between calls.
 */
#include "views/TrackerViewGeometry.h"

#include <cmath>
#include <cstdio>

#include "views/HousingModel.h"

namespace zavclient {

namespace {

// Determinant of the 3 x 3 minor of `a` without row `skipRow` and column
// `skipCol`.
double Minor(const double a[4][4], int skipRow, int skipCol) {
    double m[3][3];
    for (int r = 0, i = 0; r < 4; ++r) {
        if (r == skipRow) continue;
        for (int c = 0, j = 0; c < 4; ++c) {
            if (c == skipCol) continue;
            m[i][j++] = a[r][c];
        }
        // Reached only for kept rows, so the minor stays packed: with skipRow 1, rows 0, 2 and 3
        // land in 0, 1 and 2.
        ++i;
    }
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

using Vec3 = std::array<float, 3>;

// Leaves out the translation column, because the corner vectors are directions and not places.
Vec3 Rotate(const TMatrix<float>& pose, const Vec3& v) {
    Vec3 out{};
    for (int r = 0; r < 3; ++r) out[r] = pose(r, 0) * v[0] + pose(r, 1) * v[1] + pose(r, 2) * v[2];
    return out;
}

Vec3 Normalised(const Vec3& v) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated test so that a NaN length is caught along with zero; such a vector
    // comes back undivided.
    if (!(length > 0.0f)) return v;
    return {v[0] / length, v[1] / length, v[2] / length};
}

ConvexPoint Point(const Vec3& v) {
    return {v[0], v[1], v[2], 1.0f};
}

// Reverses the face's corners when its normal points towards `inside`, so
// that every face of the pyramid faces outwards whatever the handedness of
// the pose.
void FaceAwayFrom(ConvexPolygon& face, const Vec3& inside) {
    // One corner is enough, since all corners of a flat face give the same sign against its
    // normal.
    const ConvexPoint& v = face.vertices[0];
    const float dot = face.normal[0] * (v[0] - inside[0]) + face.normal[1] * (v[1] - inside[1]) +
                      face.normal[2] * (v[2] - inside[2]);
    if (dot < 0.0f) {
        std::vector<ConvexPoint> reversed(face.vertices.rbegin(), face.vertices.rend());
        face.vertices.swap(reversed);
        // The normal follows the corner order, so it must be computed again after the swap.
        face.ComputeNormal();
    }
}

// Full opening angle of a sensor extent (pixels x pixel size) at focal f.
float OpeningAngle(int pixels, float pixelSize, float focal) {
    // Doubles the half angle: an extent of 0.006 at focal 0.003 gives atan2(0.006, 0.006), 45
    // degrees, so 90 in full.
    return 2.0f * std::atan2(static_cast<float>(pixels) * pixelSize, 2.0f * focal);
}

}  // namespace

bool InvertMatrix(TMatrix<float>& matrix) {
    // A full copy is taken first because the result overwrites the input; the cofactors need the
    // original entries, in double precision.
    double a[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) a[r][c] = matrix(r, c);
    }
    double cofactor[4][4];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            cofactor[r][c] = ((r + c) % 2 == 0 ? 1.0 : -1.0) * Minor(a, r, c);
    }
    double determinant = 0.0;
    for (int c = 0; c < 4; ++c) determinant += a[0][c] * cofactor[0][c];
    if (determinant == 0.0) {
        std::fputs("Singular matrix in Matrix::Inverse()\n", stdout);
        std::fflush(stdout);
        return false;
    }
    // The inverse is the transposed cofactor matrix over the determinant.
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) matrix(r, c) = static_cast<float>(cofactor[c][r] / determinant);
    }
    return true;
}

// Takes x to y and y to -x; z, the viewing axis, stays put.
TMatrix<float> RotationZ90() {
    TMatrix<float> turn = TMatrix<float>::Identity();
    turn(0, 0) = 0.0f;
    turn(0, 1) = -1.0f;
    turn(1, 0) = 1.0f;
    turn(1, 1) = 0.0f;
    return turn;
}

ConvexSolid CameraPyramid(const TMatrix<float>& displayPose, float fullWidth, float fullHeight) {
    const Vec3 apex{displayPose(0, 3), displayPose(1, 3), displayPose(2, 3)};
    const float sw = std::sin(fullWidth / 2.0f);
    const float sh = std::sin(fullHeight / 2.0f);
    const float cw = std::cos(fullWidth / 2.0f);
    // Corners in order around the viewing axis.
    const Vec3 corners[4] = {{sw, sh, cw}, {-sw, sh, cw}, {-sw, -sh, cw}, {sw, -sh, cw}};
    Vec3 far[4];
    for (int i = 0; i < 4; ++i) {
        // Unit length puts each far corner 3 m from the apex along its edge, so the far face is
        // nearer on the axis. With both angles 90 degrees the axial share is 0.577, about 1.73 m.
        const Vec3 d = Normalised(Rotate(displayPose, corners[i]));
        far[i] = {apex[0] + kVolumeDepth * d[0], apex[1] + kVolumeDepth * d[1],
                  apex[2] + kVolumeDepth * d[2]};
    }
    // A point inside the pyramid: the mean of the apex and the far corners.
    Vec3 inside = apex;
    for (const Vec3& f : far) {
        for (int k = 0; k < 3; ++k) inside[k] += f[k];
    }
    // Five points were summed: the apex and four far corners.
    for (float& k : inside) k /= 5.0f;

    ConvexSolid pyramid;
    for (int i = 0; i < 4; ++i) {
        pyramid.faces.emplace_back(Point(apex), Point(far[i]), Point(far[(i + 1) % 4]),
                                   kVolumeColour);
    }
    pyramid.faces.emplace_back(Point(far[3]), Point(far[2]), Point(far[1]), Point(far[0]),
                               kVolumeColour);
    for (ConvexPolygon& face : pyramid.faces) FaceAwayFrom(face, inside);
    return pyramid;
}

ConvexSolid BuildVolumeSolid(const TMatrix<float>& inverseReference, const TMatrix<float>& poseA,
                             const TMatrix<float>& poseB, const KOA_CAMERA& cameraA,
                             const KOA_CAMERA& cameraB) {
    const TMatrix<float> turn = RotationZ90();
    ConvexSolid solids[2];
    const TMatrix<float>* poses[2] = {&poseA, &poseB};
    const KOA_CAMERA* cameras[2] = {&cameraA, &cameraB};
    for (int k = 0; k < 2; ++k) {
        // Read from the right: the turn acts in the camera's own frame, then the pose, then the
        // inverted reference.
        const TMatrix<float> display = inverseReference * *poses[k] * turn;
        const float width = OpeningAngle(cameraA.width, cameraA.pixelsize, cameras[k]->focal);
        const float height = OpeningAngle(cameraA.height, cameraA.pixelsize, cameras[k]->focal);
        solids[k] = CameraPyramid(display, width, height);
    }
    // Changes solids[0] in place, which is why that one is returned.
    solids[0].Intersect(solids[1]);
    return solids[0];
}

std::array<float, 4> HousingColour(bool unitSelection, int index, int selectedIndex,
                                   std::size_t pairCount) {
    if (unitSelection && index == selectedIndex && pairCount > 1) return {{1.f, 0.f, 0.f, 1.f}};
    return {{0.8f, 0.8f, 0.8f, 1.f}};
}

// Gives 0.05 for large, 0.095 for middle and 0.02 for every other value, unknown types included.
float HousingLift(int type) {
    switch (type) {
        case HousingModel::kLarge:
            return 0.025f + 0.025f;
        case HousingModel::kMiddle:
            return 0.025f + 0.045f + 0.025f;
        default:
            return 0.025f - 0.005f;
    }
}

int NearestPair(const std::array<float, 3>& point, const std::vector<TMatrix<float>>& poses) {
    // Starting at the radius makes one strict comparison serve as limit and minimum search.
    // Distances 0.15, 0.12, 0.12 lower it to 0.15, then 0.12, and index 1 is kept; exactly 0.2 is
    // refused.
    float best = kPickRadius;
    int chosen = -1;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        const float dx = point[0] - poses[i](0, 3);
        const float dy = point[1] - poses[i](1, 3);
        const float dz = point[2] - poses[i](2, 3);
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (best > distance) {
            best = distance;
            chosen = static_cast<int>(i);
        }
    }
    return chosen;
}

}  // namespace zavclient
