#pragma once
// How a DataPoint travels in the archives: position and id, then the
// residual for peers that know it.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/DataPoint.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/PeerVersion.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, DataPoint& p, const unsigned int /*version*/) {
    ar& p.position;
    ar& p.id;
    if (Norvek::Protocol::CarriesResidual(ar)) ar& p.residual;
}

ZAV_PROTOCOL_RECORD(DataPoint)

// Position (three numbers) and id.
template <>
struct Norvek::Protocol::MinimumEncodedSize<DataPoint> : std::integral_constant<std::uint64_t, 4> {
};
