#pragma once
// Drives a registration over a synthetic scene as the pool would: every
// unit's frames, moment by moment, into the registration's frame intake.

#include "pool/registration/PoolRegistration.h"
#include "registration/RegistrationScene.h"

namespace regtest {

inline void FeedScene(PoolRegistration& registration, const RegistrationScene& scene) {
    const std::size_t moments = scene.units.empty() ? 0 : scene.units[0].frames.size();
    for (std::size_t i = 0; i < moments; ++i) {
        for (const SceneUnit& unit : scene.units) registration.AddFrame(unit.id, unit.frames[i]);
    }
}

inline void FeedScene(UnitRegistration& registration, const RegistrationScene& scene) {
    const std::size_t moments = scene.units.empty() ? 0 : scene.units[0].frames.size();
    for (std::size_t i = 0; i < moments; ++i) {
        for (const SceneUnit& unit : scene.units) registration.AddFrame(unit.id, unit.frames[i]);
    }
}

}  // namespace regtest
