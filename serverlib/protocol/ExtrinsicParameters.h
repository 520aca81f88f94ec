#pragma once
// The cameras' poses in the unit.

#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

struct ExtrinsicParameters {
    // One camera-to-world transformation per camera, in the plug-in's
    // camera index order.
    std::vector<TMatrix<float>> matrices;
};

template <class Archive>
void serialize(Archive& ar, ExtrinsicParameters& e, const unsigned int /*version*/) {
    ar& e.matrices;
}

ZAV_PROTOCOL_RECORD(ExtrinsicParameters)
