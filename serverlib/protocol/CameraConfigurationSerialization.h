#pragma once
// How a CameraConfiguration travels in the archives: every field in
// declaration order.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/CameraConfiguration.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

template <class Archive>
void serialize(Archive& ar, CameraConfiguration& c, const unsigned int /*version*/) {
    ar& c.interface;
    ar& c.sharpness;
    ar& c.exposure;
    ar& c.shutter;
    ar& c.brightness;
    ar& c.gain;
    ar& c.sensor_shift;
    ar& c.resolution;
    ar& c.shutter_range;
    ar& c.trigger_frequency;
    ar& c.trigger_duration;
    ar& c.illumination_intensity;
    ar& c.illumination_range;
    ar& c.supported_framerates;
}

ZAV_PROTOCOL_RECORD(CameraConfiguration)
