#pragma once
// How a DoroCommandData travels in the archives: the id, then the payload
// as one string.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/DoroCommandData.h"
#include "protocol/RecordTraits.h"

template <class Archive>
void serialize(Archive& ar, DoroCommandData& c, const unsigned int /*version*/) {
    ar& c.id;
    ar& c.payload;
}

ZAV_PROTOCOL_RECORD(DoroCommandData)
