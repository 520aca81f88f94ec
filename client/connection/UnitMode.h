#pragma once
// The mode the client's pool keeps for each unit.

#include <cstdint>

enum UnitMode : std::int32_t {
    UNIT_MODE_TRACKING = 0,
    UNIT_MODE_TRAINING = 1,
    // The server sends camera images for the registration.
    UNIT_MODE_REGISTRATION = 2,
    // The server sends camera images.
    UNIT_MODE_IMAGE = 3,
};
