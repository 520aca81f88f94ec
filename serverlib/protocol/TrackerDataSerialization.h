#pragma once
// How a TrackerData and its parts travel in the archives. A DevicePose
// leaves its points behind; the identified points of a frame go only to
// peers that know them.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/DataPointSerialization.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/PeerVersion.h"
#include "protocol/RecordTraits.h"
#include "protocol/TrackerData.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, CameraPoint& p, const unsigned int /*version*/) {
    ar& p.flag;
    ar& p.first_point;
    ar& p.second_point;
}

template <class Archive>
void serialize(Archive& ar, IdentifiedDataPoints& d, const unsigned int /*version*/) {
    ar& d.name;
    ar& d.camera_points;
}

template <class Archive>
void serialize(Archive& ar, DevicePose& p, const unsigned int /*version*/) {
    ar& p.name;
    ar& p.uuid;
    ar& p.id;
    ar& p.transformation_matrix;
}

template <class Archive>
void serialize(Archive& ar, TrackerData& d, const unsigned int /*version*/) {
    ar& d.timestamp;
    ar& d.seqnumber;
    ar& d.target_poses;
    ar& d.data_points;
    if (Norvek::Protocol::CarriesIdentifiedPoints(ar)) ar& d.identified_points;
}

ZAV_PROTOCOL_RECORD(CameraPoint)
ZAV_PROTOCOL_RECORD(IdentifiedDataPoints)
ZAV_PROTOCOL_RECORD(DevicePose)
ZAV_PROTOCOL_RECORD(TrackerData)

// Flag and two points; name and list count; two texts, id and 16 numbers.
template <>
struct Norvek::Protocol::MinimumEncodedSize<CameraPoint>
    : std::integral_constant<std::uint64_t, 5> {};
template <>
struct Norvek::Protocol::MinimumEncodedSize<IdentifiedDataPoints>
    : std::integral_constant<std::uint64_t, 2> {};
template <>
struct Norvek::Protocol::MinimumEncodedSize<DevicePose>
    : std::integral_constant<std::uint64_t, 19> {};
