#pragma once
// How a TrackerConfiguration travels in the archives: every field in
// declaration order.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/RecordTraits.h"
#include "protocol/TrackerConfiguration.h"

template <class Archive>
void serialize(Archive& ar, TrackerConfiguration& c, const unsigned int /*version*/) {
    ar& c.blobdetect_method;
    ar& c.distance_eps;
    ar& c.stereo_epi_eps;
    ar& c.frame_distance_eps;
    ar& c.devpoints_to_match;
    ar& c.max_blobs;
}

ZAV_PROTOCOL_RECORD(TrackerConfiguration)
