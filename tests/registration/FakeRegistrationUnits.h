/*
 * Keeps a list of FakeUnit records and answers the RegistrationUnits interface from them. Calls
 * for a single unit go through WithUnit, which locks the mutex, finds the unit by id, runs a small
 * action on it and passes on the action's result code, 0 meaning success. Setters write into the
 * same record the getters read, so a reference that was set is returned by the next GetReference.
 * Tests fill the public fields first, then run the registration, then inspect copies and counters.
 */
#pragma once
// The pool's side of the registration, faked: units with modes, calibration
// texts, camera groups, references and camera poses, and a record of what
// the registration sent them. Thread-safe, so that tests may drive the
// registration from several threads.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pool/registration/RegistrationUnits.h"
#include "registration/RegistrationScene.h"

namespace regtest {

// The state of one unit plus the result codes it should answer with; a test makes a call fail by
// setting a nonzero result.
struct FakeUnit {
    unsigned id = 0;
    int mode = 2;  // registration
    int cameras = 2;
    std::vector<std::string> calibration;
    std::vector<CameraGroup> groups;
    TMatrix<float> reference = TMatrix<float>::Identity();
    TMatrix<float> defaultReference = TMatrix<float>::Identity();
    // Empty until SetExtrinsicParameters is called for this unit; later calls overwrite it.
    std::optional<ExtrinsicParameters> extrinsics;  // the last poses received
    int downloadResult = 0;
    int referenceResult = 0;  // result of GetReference
};

class FakeRegistrationUnits : public RegistrationUnits {
public:
    FakeRegistrationUnits() = default;
    // Copies the scene's data into the fakes. Mode, default reference and result codes keep their
    // defaults.
    explicit FakeRegistrationUnits(const RegistrationScene& scene) {
        for (const SceneUnit& unit : scene.units) {
            FakeUnit fake;
            fake.id = unit.id;
            fake.cameras = static_cast<int>(unit.calibration.size());
            fake.calibration = unit.calibration;
            fake.groups = unit.groups;
            fake.reference = unit.reference;
            units.push_back(fake);
        }
    }

    std::vector<unsigned> GetUnitIds() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<unsigned> ids;
        for (const FakeUnit& unit : units) ids.push_back(unit.id);
        return ids;
    }
    int GetMode(unsigned id, int& mode) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            mode = unit.mode;
            return 0;
        });
    }
    int GetNumCameras(unsigned id, int& count) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            count = unit.cameras;
            return 0;
        });
    }
    int DownloadCalibrationData(unsigned id, std::vector<std::string>& texts) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            // The texts are handed over even when the result reports a failure, unlike
            // GetReference, which then leaves its output untouched.
            texts = unit.calibration;
            return unit.downloadResult;
        });
    }
    int GetCameraGroups(unsigned id, std::vector<CameraGroup>& groups) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            groups = unit.groups;
            return 0;
        });
    }
    int GetReference(unsigned id, TMatrix<float>& reference) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            if (unit.referenceResult == 0) reference = unit.reference;
            return unit.referenceResult;
        });
    }
    int SetReferenceDefault(unsigned id) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            // Does not count in referencesSet, which counts absolute references.
            unit.reference = unit.defaultReference;
            return 0;
        });
    }
    int SetReferenceAbsolute(unsigned id, const TMatrix<float>& reference) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            unit.reference = reference;
            ++referencesSet;
            return 0;
        });
    }
    int SetExtrinsicParameters(unsigned id, const ExtrinsicParameters& parameters) override {
        return WithUnit(id, [&](FakeUnit& unit) {
            unit.extrinsics = parameters;
            ++extrinsicsSet;
            return 0;
        });
    }

    // Returns a copy, so the caller can read it after the lock is released. The index is not
    // checked.
    FakeUnit Unit(std::size_t index) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return units[index];
    }

    // Set up before the registration runs; read back through Unit().
    std::vector<FakeUnit> units;
    // Totals over all units, raised under the lock but read directly, so read them once the
    // registration's threads are done.
    int referencesSet = 0;
    int extrinsicsSet = 0;

private:
    // The action runs with the lock held and the mutex is not recursive, so it must not call other
    // locking methods of this class. If ids repeat, the first unit wins.
    int WithUnit(unsigned id, const std::function<int(FakeUnit&)>& action) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (FakeUnit& unit : units) {
            if (unit.id == id) return action(unit);
        }
        return 13;  // not in the pool
    }

    // Mutable so that the const Unit() can lock it.
    mutable std::mutex m_mutex;
};

}  // namespace regtest
