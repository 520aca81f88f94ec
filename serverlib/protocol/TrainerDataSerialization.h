#pragma once
// How a TrainerData travels in the archives: every field in declaration
// order.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/DataPointSerialization.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/ModelDataSerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/TrainerData.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, TrainerData& d, const unsigned int /*version*/) {
    ar& d.seqnumber;
    ar& d.state;
    ar& d.transformation_matrix;
    ar& d.model;
    ar& d.data_points;
    ar& d.data_indices;
}

ZAV_PROTOCOL_RECORD(TrainerData)
