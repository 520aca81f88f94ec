#pragma once
// The tracker's status as a client sees it.

#include <cstdint>

#include "protocol/RecordTraits.h"

struct TrackerStatus {
    // The tracking server always reports 2.
    std::uint8_t mode = 0;
    // Low 8 bits of the camera plug-in's status code: 0 ok, 8 waiting for
    // cameras, other values an error.
    std::uint8_t status = 0;
};

template <class Archive>
void serialize(Archive& ar, TrackerStatus& s, const unsigned int /*version*/) {
    ar& s.mode;
    ar& s.status;
}

ZAV_PROTOCOL_RECORD(TrackerStatus)
