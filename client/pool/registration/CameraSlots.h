#pragma once
// The camera models of all registered cameras, one slot per camera of a
// camera pair. Each slot owns its distortion correction map. A copy takes
// the models without their maps: a computation on the copy moves poses and
// never undistorts.

#include <cstddef>
#include <vector>

#include "cameras/CameraModel.h"
#include "foundation/TMatrix.h"

class CameraSlots {
public:
    CameraSlots() = default;
    // `count` zero-filled slots (no focal length, no map).
    explicit CameraSlots(std::size_t count);
    ~CameraSlots();
    CameraSlots(const CameraSlots& other);
    CameraSlots& operator=(const CameraSlots& other);
    CameraSlots(CameraSlots&& other) noexcept;
    CameraSlots& operator=(CameraSlots&& other) noexcept;

    std::size_t size() const { return m_cameras.size(); }
    KOA_CAMERA& operator[](std::size_t slot) { return m_cameras[slot]; }
    const KOA_CAMERA& operator[](std::size_t slot) const { return m_cameras[slot]; }

    // Frees every map and removes every slot.
    void Clear();

    // The camera-to-unit pose and the unit-to-camera transform of a slot.
    TMatrix<float> Pose(std::size_t slot) const;
    TMatrix<float> UnitToCamera(std::size_t slot) const;

    // Stores a new pose and its inverse. False, with the slot unchanged, when
    // the matrix is no rotation and translation (a singular matrix has no
    // inverse to store).
    bool SetPose(std::size_t slot, const TMatrix<float>& pose);

    // Takes every slot's pose from `other` (same slot count); maps and
    // intrinsics stay.
    void CopyPosesFrom(const CameraSlots& other);

private:
    void FreeMaps();

    std::vector<KOA_CAMERA> m_cameras;
};
