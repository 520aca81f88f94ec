#pragma once
// How ExtrinsicParameters travel in the archives: the list of matrices.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/ExtrinsicParameters.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, ExtrinsicParameters& e, const unsigned int /*version*/) {
    ar& e.matrices;
}

ZAV_PROTOCOL_RECORD(ExtrinsicParameters)
