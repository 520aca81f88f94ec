#pragma once
// The plain computations behind the tracker view's drawing and picking: the
// 4 x 4 inverse of a unit's reference, the tracking volume of a camera pair
// (the intersection of the two cameras' viewing pyramids), the housing's
// colour and height offset, and the choice of the camera pair nearest to a
// picked point. No GL and no tracker interface here, so that they can be
// checked and timed on their own.

#include <array>
#include <cstddef>
#include <vector>

#include "cameras/CameraModel.h"
#include "foundation/TMatrix.h"
#include "views/ConvexSolid.h"

namespace zavclient {

// The faces of a tracking volume: bluish and mostly transparent.
constexpr std::array<float, 4> kVolumeColour{{0.4f, 0.4f, 0.7f, 0.2f}};
// Each camera's viewing pyramid ends this far from the camera, in metres.
constexpr float kVolumeDepth = 3.0f;
// A picked point selects a camera pair only when it lies closer than this to
// the pair's position, in metres.
constexpr float kPickRadius = 0.2f;

// Inverts `matrix` in place by cofactors. A zero determinant prints
// "Singular matrix in Matrix::Inverse()" and a line break to standard output,
// leaves the matrix as it was and returns false.
bool InvertMatrix(TMatrix<float>& matrix);

// The rotation by 90 degrees about z.
TMatrix<float> RotationZ90();

// The viewing pyramid of one camera as five outward-facing faces (four side
// triangles and the far quadrilateral), kVolumeDepth deep. `displayPose`
// places the camera in the scene (only its rotation turns the corner
// directions); `fullWidth` and `fullHeight` are the full opening angles in
// radians, with z the viewing direction in the camera's own frame.
ConvexSolid CameraPyramid(const TMatrix<float>& displayPose, float fullWidth, float fullHeight);

// The tracking volume of a camera pair: the pyramid of camera a intersected
// with that of camera b. `inverseReference` is the unit's reference already
// inverted; `poseA` and `poseB` are the cameras' extrinsic matrices. Both
// pyramids use the sensor size (image size times pixel size) of camera a
// and each camera's own focal length.
ConvexSolid BuildVolumeSolid(const TMatrix<float>& inverseReference, const TMatrix<float>& poseA,
                             const TMatrix<float>& poseB, const KOA_CAMERA& cameraA,
                             const KOA_CAMERA& cameraB);

// The colour of a camera pair's housing: red for the selected pair of a unit
// with more than one pair while picking is on, otherwise light grey.
std::array<float, 4> HousingColour(bool unitSelection, int index, int selectedIndex,
                                   std::size_t pairCount);

// How far the housing of each type (HousingModel::Type) is lifted along the
// pair's z axis so that its front sits at the cameras, in metres.
float HousingLift(int type);

// The index of the pose whose translation is nearest to `point` and closer
// than kPickRadius; on equal distances the earlier pose wins. -1 when none
// is that close.
int NearestPair(const std::array<float, 3>& point, const std::vector<TMatrix<float>>& poses);

}  // namespace zavclient
