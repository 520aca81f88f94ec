#pragma once
// How a CameraGroup travels in the archives: the two texts, then the three
// lists.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/CameraGroup.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, CameraGroup& g, const unsigned int /*version*/) {
    ar& g.name;
    ar& g.info;
    ar& g.camera_indices;
    ar& g.camera_keys;
    ar& g.camera_infos;
}

ZAV_PROTOCOL_RECORD(CameraGroup)

// Two texts and three list counts.
template <>
struct Norvek::Protocol::MinimumEncodedSize<CameraGroup>
    : std::integral_constant<std::uint64_t, 5> {};
