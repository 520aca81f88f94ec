#pragma once
// One command of the shared-memory channel: the command id and its argument
// bytes (an encoded value or raw text; empty when the command has none).

#include <string>

#include "protocol/RecordTraits.h"

struct DoroCommandData {
    int id = 0;
    std::string payload;
};

template <class Archive>
void serialize(Archive& ar, DoroCommandData& c, const unsigned int /*version*/) {
    ar& c.id;
    ar& c.payload;
}

ZAV_PROTOCOL_RECORD(DoroCommandData)
