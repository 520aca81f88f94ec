#pragma once
// The client's event interface: frames of the units (or the merged frame of
// all units, with the id ZAVInterface::kAllUnits) and unit events. Every
// callback has an empty default body, so a listener overrides only what it
// needs. The slot order is fixed (extension plug-ins implement it), and the
// class has no destructor slot: the pool never deletes a listener.
//
// Threads: frame callbacks run on the pool thread; OnUnitDisconnected on the
// pool thread for a unit found dead and otherwise on the thread that took the
// unit out of the pool (Disconnect, DisconnectAll, a Connect that takes its
// id, the pool's destruction), never before the unit's last frame callback
// has returned; OnUnitChanged on the thread of the operation that changed
// the unit, the discovery callbacks on the reporting thread. None of them
// runs under a lock of the pool's listener list, so a callback may add or
// remove listeners.

#include <cstdint>
#include <string>

#include "protocol/ImageData.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"

class IDoroClientListener {
public:
    virtual void OnTrackerData(std::uint32_t /*unitId*/, const TrackerData& /*data*/) {}
    virtual void OnTrainerData(std::uint32_t /*unitId*/, const TrainerData& /*data*/) {}
    virtual void OnImageData(std::uint32_t /*unitId*/, const ImageData& /*data*/) {}
    virtual void OnUnitChanged(std::uint32_t /*unitId*/) {}
    virtual void OnUnitDisconnected(std::uint32_t /*unitId*/, const std::string& /*name*/,
                                    const std::string& /*address*/) {}
    // Never called by the pool.
    virtual void OnUnitConnected(std::uint32_t /*unitId*/) {}
    virtual void OnUnitDiscovered(const std::string& /*name*/, const std::string& /*address*/,
                                  bool /*found*/) {}
    virtual void OnDiscoveryError(int /*error*/) {}

protected:
    // Not deleted through this interface.
    ~IDoroClientListener() = default;
};
