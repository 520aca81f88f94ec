#pragma once
// Minimal forms of the four 3D views until the views are built: the tracker
// view only notices lost units for the idle tick; the others do nothing.

#include <atomic>
#include <cstdint>
#include <string>

#include "pool/IDoroClientListener.h"

class TrackerView : public IDoroClientListener {
public:
    // Pool thread: remembers that a unit went away.
    void OnUnitDisconnected(std::uint32_t /*unitId*/, const std::string& /*name*/,
                            const std::string& /*address*/) override {
        m_disconnected = true;
    }
    // Main thread: true once per reported loss.
    bool TakeDisconnect() { return m_disconnected.exchange(false); }
    // Forgets what the view knew of the units (nothing yet).
    void ClearUnitCache() {}

private:
    std::atomic<bool> m_disconnected{false};
};

class TrainerView : public IDoroClientListener {};
class SetupView : public IDoroClientListener {};
class RegistrationView : public IDoroClientListener {};
