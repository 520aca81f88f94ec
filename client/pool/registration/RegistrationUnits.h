#pragma once
// What the registration needs of the tracker pool: the units, their modes,
// cameras, calibrations and camera groups, and reading and setting their
// references and camera poses. The pool implements it over its units.
//
// Locking: the registration calls these operations only from the operations
// of PoolRegistration that talk to the units (StartRegistration,
// StopRegistrationRecording, ApplyRegistration, StopRegistration), which the
// pool calls while it holds its unit mutex. An implementation therefore
// must not take the pool mutex or the unit mutex; it reaches the units
// directly (each unit's connection keeps its own lock). The registration
// holds none of its own locks during these calls, so a listener that the
// pool notifies from here (a unit-changed event) may query the registration.
// Every int result is the pool's result code, 0 for success.

#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"

class RegistrationUnits {
public:
    virtual ~RegistrationUnits() = default;

    // The pool's unit ids in the pool's order.
    virtual std::vector<unsigned> GetUnitIds() = 0;
    // The mode the pool keeps for the unit (UnitMode).
    virtual int GetMode(unsigned unitId, int& mode) = 0;
    virtual int GetNumCameras(unsigned unitId, int& count) = 0;
    // One calibration text per camera (the text form of its calibration
    // file), in camera index order.
    virtual int DownloadCalibrationData(unsigned unitId, std::vector<std::string>& texts) = 0;
    virtual int GetCameraGroups(unsigned unitId, std::vector<CameraGroup>& groups) = 0;
    virtual int GetReference(unsigned unitId, TMatrix<float>& reference) = 0;
    virtual int SetReferenceDefault(unsigned unitId) = 0;
    virtual int SetReferenceAbsolute(unsigned unitId, const TMatrix<float>& reference) = 0;
    virtual int SetExtrinsicParameters(unsigned unitId, const ExtrinsicParameters& parameters) = 0;
};
