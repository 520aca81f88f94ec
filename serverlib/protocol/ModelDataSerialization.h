#pragma once
// How the model records travel in the archives: every field in declaration
// order.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/GeometrySerialization.h"
#include "protocol/ModelData.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, ModelData& m, const unsigned int /*version*/) {
    ar& m.name;
    ar& m.uuid;
    ar& m.id;
    ar& m.status;
    ar& m.points;
    ar& m.edges;
}

template <class Archive>
void serialize(Archive& ar, ModelList& l, const unsigned int /*version*/) {
    ar& l.names;
}

template <class Archive>
void serialize(Archive& ar, ExtendedModelList& l, const unsigned int /*version*/) {
    ar& l.names;
    ar& l.uuids;
    ar& l.statuses;
    ar& l.ids;
}

template <class Archive>
void serialize(Archive& ar, ModelIDData& d, const unsigned int /*version*/) {
    ar& d.name;
    ar& d.id;
}

template <class Archive>
void serialize(Archive& ar, ModelStatusData& d, const unsigned int /*version*/) {
    ar& d.name;
    ar& d.status;
}

template <class Archive>
void serialize(Archive& ar, ModelModificationData& d, const unsigned int /*version*/) {
    ar& d.name;
    ar& d.model;
}

ZAV_PROTOCOL_RECORD(ModelData)
ZAV_PROTOCOL_RECORD(ModelList)
ZAV_PROTOCOL_RECORD(ExtendedModelList)
ZAV_PROTOCOL_RECORD(ModelIDData)
ZAV_PROTOCOL_RECORD(ModelStatusData)
ZAV_PROTOCOL_RECORD(ModelModificationData)

// Name and status.
template <>
struct Norvek::Protocol::MinimumEncodedSize<ModelStatusData>
    : std::integral_constant<std::uint64_t, 2> {};
