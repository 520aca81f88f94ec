#pragma once
// How an ImageData travels in the archives: time stamp, sequence number,
// then one list of points per camera.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/GeometrySerialization.h"
#include "protocol/ImageData.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, ImageData& d, const unsigned int /*version*/) {
    ar& d.timestamp;
    ar& d.seqnumber;
    ar& d.image_points;
}

ZAV_PROTOCOL_RECORD(ImageData)
