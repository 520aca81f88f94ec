#pragma once
// The client's events for extension plug-ins: the events of
// IDoroClientListener in the same slot order, each also given the whole
// event record. Every callback has an empty default body. Extension
// listeners receive every record before the client listeners.

#include <string>

#include "connection/DoroClientData.h"

class IDoroClientExtensionListener {
public:
    virtual void OnTrackerData(const DoroClientData& /*record*/, const TrackerData& /*data*/) {}
    virtual void OnTrainerData(const DoroClientData& /*record*/, const TrainerData& /*data*/) {}
    virtual void OnImageData(const DoroClientData& /*record*/, const ImageData& /*data*/) {}
    virtual void OnUnitChanged(const DoroClientData& /*record*/) {}
    virtual void OnUnitDisconnected(const DoroClientData& /*record*/, const std::string& /*name*/,
                                    const std::string& /*address*/) {}
    // Never called by the pool.
    virtual void OnUnitConnected(const DoroClientData& /*record*/) {}
    virtual void OnUnitDiscovered(const std::string& /*name*/, const std::string& /*address*/,
                                  bool /*found*/) {}
    virtual void OnDiscoveryError(int& /*error*/) {}

protected:
    // Not deleted through this interface.
    ~IDoroClientExtensionListener() = default;
};
