/*
 * Keeps the camera structs in a vector and manages by hand the correction map each may point to:
 * copying drops the map, moving hands it over, and FreeMaps releases it. Each pose is held in both
 * directions, so SetPose and CopyPosesFrom always write the two matrices together.
 */
#include "pool/registration/CameraSlots.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cameras/DistortionMap.h"
#include "pool/registration/BundleCamera.h"
#include "pool/registration/RigidTransform.h"

namespace {

// Zero bytes leave the pixel size at 0, so MakeBundleIntrinsics gives such a slot fx = fy = 0.
KOA_CAMERA ZeroCamera() {
    KOA_CAMERA camera;
    std::memset(&camera, 0, sizeof(camera));
    return camera;
}

}  // namespace

CameraSlots::CameraSlots(std::size_t count) : m_cameras(count, ZeroCamera()) {}

CameraSlots::~CameraSlots() {
    FreeMaps();
}

CameraSlots::CameraSlots(const CameraSlots& other) : m_cameras(other.m_cameras) {
    // The vector copy duplicated the pointers; left in place, both objects would free the same
    // map.
    for (KOA_CAMERA& camera : m_cameras) camera.dist2cormap = nullptr;
}

CameraSlots& CameraSlots::operator=(const CameraSlots& other) {
    if (this != &other) {
        // Copying comes first, so if it throws, this object still has its slots and maps.
        CameraSlots copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CameraSlots::CameraSlots(CameraSlots&& other) noexcept : m_cameras(std::move(other.m_cameras)) {
    other.m_cameras.clear();
}

CameraSlots& CameraSlots::operator=(CameraSlots&& other) noexcept {
    if (this != &other) {
        // Must precede the move, which overwrites the only pointers to these maps.
        FreeMaps();
        m_cameras = std::move(other.m_cameras);
        // Makes sure the destructor of other finds no map that now belongs here.
        other.m_cameras.clear();
    }
    return *this;
}

void CameraSlots::Clear() {
    FreeMaps();
    m_cameras.clear();
}

void CameraSlots::FreeMaps() {
    for (KOA_CAMERA& camera : m_cameras) koad_destroy_dist2cormap(&camera);
}

TMatrix<float> CameraSlots::Pose(std::size_t slot) const {
    return TMatrix<float>::FromColumnMajor(m_cameras[slot].cam2world);
}

TMatrix<float> CameraSlots::UnitToCamera(std::size_t slot) const {
    return MakeBundleExtrinsic(m_cameras[slot]);
}

bool CameraSlots::SetPose(std::size_t slot, const TMatrix<float>& pose) {
    if (!IsRigidTransform(pose)) return false;
    // The store takes unit-to-camera, hence the inversion: an unrotated camera at (0, 0, 2) is
    // passed on with translation (0, 0, -2).
    return StoreBundleExtrinsic(m_cameras[slot], InvertRigidTransform(pose));
}

void CameraSlots::CopyPosesFrom(const CameraSlots& other) {
    const std::size_t n = std::min(m_cameras.size(), other.m_cameras.size());
    for (std::size_t slot = 0; slot < n; ++slot) {
        std::copy(other.m_cameras[slot].world2cam, other.m_cameras[slot].world2cam + 16,
                  m_cameras[slot].world2cam);
        std::copy(other.m_cameras[slot].cam2world, other.m_cameras[slot].cam2world + 16,
                  m_cameras[slot].cam2world);
    }
}
