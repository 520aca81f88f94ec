#pragma once
// How a TrackerStatus travels in the archives: mode, then status, each as
// an 8-bit number.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/RecordTraits.h"
#include "protocol/TrackerStatus.h"

template <class Archive>
void serialize(Archive& ar, TrackerStatus& s, const unsigned int /*version*/) {
    ar& s.mode;
    ar& s.status;
}

ZAV_PROTOCOL_RECORD(TrackerStatus)
