#pragma once
// How the image-transfer switches travel in the archives: index, then the
// mode as an int.
//
// Kept apart from the record header so that code that only fills or reads
// records (the camera plug-ins among it) needs no serialization library;
// only the archives and the serialization entry points include it.

#include "protocol/ImageTransferData.h"
#include "protocol/RecordTraits.h"

template <class Archive>
void serialize(Archive& ar, CameraImageTransferData& d, const unsigned int /*version*/) {
    ar& d.index;
    ar& d.mode;
}

template <class Archive>
void serialize(Archive& ar, GroupImageTransferData& d, const unsigned int /*version*/) {
    ar& d.index;
    ar& d.mode;
}

ZAV_PROTOCOL_RECORD(CameraImageTransferData)
ZAV_PROTOCOL_RECORD(GroupImageTransferData)
