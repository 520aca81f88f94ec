#pragma once
// The tracker pool's registration operations over its one registration
// engine. The pool forwards each of its registration operations to the
// method of the same name and passes every image frame of a unit in
// registration mode to AddFrame.
//
// Locks, in the order of the pool: pool mutex, unit mutex, then this
// class's unit-operation mutex, then its registration mutex. Neither of this
// class's mutexes is held while it calls the units (RegistrationUnits) or
// while a computation runs, so a unit event raised by those calls may query
// the registration, and a long Register blocks nobody:
// - StartRegistration, StopRegistrationRecording, ApplyRegistration and
//   StopRegistration talk to the units: the pool calls them with its unit
//   mutex held (they take the unit-operation mutex, which serialises them).
// - Register takes no pool lock: the pool calls it with none held. It
//   copies the engine under the registration mutex, computes on the copy
//   without any lock, and takes the registration mutex again to install the
//   result. Runs are serialised among themselves by their own mutex, taken
//   before the registration mutex.
// - The queries, SetReferenceDeviceLengths and AddFrame take only the
//   registration mutex, briefly; the pool may hold any of its locks.
// - CancelRegistration takes no lock at all.
// Every operation returns the pool's result code.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/TVector.h"
#include "pool/registration/RegistrationUnits.h"
#include "pool/registration/UnitRegistration.h"
#include "protocol/ImageData.h"

// Every unit of the pool must be in registration mode.
constexpr int kNotAllUnitsRegistering = 14;
// Reference-device lengths that are not finite and positive.
constexpr int kInvalidDeviceLengths = 7;

class PoolRegistration {
public:
    explicit PoolRegistration(RegistrationUnits& units);
    // Drops the engine without talking to the units: the pool has ended the
    // registration (StopRegistration) before it goes.
    ~PoolRegistration();
    PoolRegistration(const PoolRegistration&) = delete;
    PoolRegistration& operator=(const PoolRegistration&) = delete;

    // 14 unless every unit is in registration mode (the current engine then
    // goes on). Otherwise ends the current engine (its recording stopped,
    // the units' references given back) and starts a new one; 0 even when it
    // could not start recording.
    int StartRegistration();
    int StopRegistrationRecording();
    int IsRegistrationRecording(bool* recording) const;
    int GetRegistrationCount(int unitId, unsigned index, int* count) const;
    int GetRegistrationPoints(unsigned unitId, unsigned index,
                              std::vector<TVector<float>>* points) const;
    // With an engine, the process-wide device lengths become a, b and c in
    // ascending order; without one nothing changes. 7, and nothing changes,
    // unless all three are finite and positive.
    int SetReferenceDeviceLengths(float a, float b, float c);
    int CancelRegistration();
    int GetRegistrationError(double* error) const;
    // 0 on success, 15 without an engine or when the units could not be
    // registered, 36 when cancelled or when the engine ended during the run.
    int Register();
    int ApplyRegistration();

    // Ends the registration: a recording is stopped and the units get their
    // references back, then the engine goes. The pool calls it when a unit
    // leaves registration mode, before it drops a dead unit, and before it
    // disconnects one or all units (while their connections still stand, so
    // that no unit is left at its default reference).
    void StopRegistration();

    // One image frame of a unit, from the pool's frame handler.
    void AddFrame(unsigned unitId, const ImageData& image);

    bool HasRegistration() const;
    // Whether a Register run is computing (it has taken its copy of the
    // engine and not yet installed the result).
    bool IsRegistering() const { return m_registering.load(); }

private:
    // StopRegistration with the unit-operation mutex held.
    void EndEngine();
    void SendReferences(const std::vector<UnitReference>& references);

    RegistrationUnits& m_units;
    // Shared by every engine and the copies they compute on.
    const std::shared_ptr<std::atomic<bool>> m_cancel;
    std::mutex m_unitOperationMutex;  // serialises the operations that talk to the units
    std::mutex m_computeMutex;        // serialises Register runs
    mutable std::mutex m_mutex;       // the registration mutex: m_engine, m_generation
    std::unique_ptr<UnitRegistration> m_engine;
    // Counts the engines ended or replaced, so that a run's result goes only
    // into the engine it was computed from.
    std::uint64_t m_generation = 0;
    std::atomic<bool> m_registering{false};
};
