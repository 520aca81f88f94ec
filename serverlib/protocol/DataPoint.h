#pragma once
// One 3D marker point of a frame record.

#include "foundation/TVector.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/PeerVersion.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

struct DataPoint {
    // Position in the tracker's reference coordinate system (w = 1).
    TVector<float> position;
    // Frame-to-frame track identifier among a frame's points; the model
    // point index inside a DevicePose.
    int id = 0;
    // Stereo residual of the point in pixels. Only peers of version 2 or
    // later receive it; a reader for an older peer leaves it as it was.
    double residual = 0.0;

    // Points are ordered by identifier alone (DevicePose keeps them in a set).
    bool operator<(const DataPoint& other) const { return id < other.id; }
};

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
