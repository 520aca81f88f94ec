#pragma once
// The tracker's status as a client sees it.

#include <cstdint>

struct TrackerStatus {
    // The tracking server always reports 2.
    std::uint8_t mode = 0;
    // Low 8 bits of the camera plug-in's status code: 0 ok, 8 waiting for
    // cameras, other values an error.
    std::uint8_t status = 0;
};
