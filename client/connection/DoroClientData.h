#pragma once
// The event record that the client's units and pool hand to their
// listeners: a frame of one unit (or the merged frame of all units) or a
// unit event. Passed by const reference; whoever keeps it copies it.

#include <cstdint>
#include <string>

#include "protocol/ImageData.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"

// Kinds of a DoroClientData. The three frame kinds match the stream
// message kinds of ReadStreamMessage.
enum DoroClientEvent : std::int32_t {
    DORO_EVENT_TRAINER_DATA = 0,
    DORO_EVENT_TRACKER_DATA = 1,
    DORO_EVENT_IMAGE_DATA = 2,
    DORO_EVENT_UNIT_DISCONNECTED = 50,
    DORO_EVENT_UNIT_CHANGED = 51,
    DORO_EVENT_UNIT_FOUND = 52,
    DORO_EVENT_UNIT_LOST = 53,
    DORO_EVENT_DISCOVERY_ERROR = 54,
};

struct DoroClientData {
    // The unit's id; all bits set for the merged frame.
    std::uint32_t unitId = 0;
    DoroClientEvent event = DORO_EVENT_TRAINER_DATA;
    TrackerData trackerData;      // kind 1
    TrainerData trainerData;      // kind 0
    ImageData imageData;          // kind 2
    std::string unitName;         // kinds 50, 52, 53
    std::string unitAddress;      // kinds 50, 52, 53
    std::int32_t errorValue = 0;  // kind 54
};
