#pragma once
// Target models and the requests that change them: the model itself, the
// lists of stored models, and the requests that set a model's id, active
// flag or data.

#include <string>
#include <vector>

#include "foundation/TVector.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

// One target model.
struct ModelData {
    std::string name;  // key of a stored model
    std::string uuid;  // key of an external model
    int id = 0;
    int status = 0;  // non-zero: active
    // One position per model point, in model point order.
    std::vector<TVector<float>> points;
    // n rows of n edge lengths for the n points (-1 where there is no edge).
    std::vector<std::vector<float>> edges;
};

// The names of the stored models, in ascending order.
struct ModelList {
    std::vector<std::string> names;
};

// The stored models with their properties, as four parallel lists.
struct ExtendedModelList {
    std::vector<std::string> names;
    std::vector<std::string> uuids;
    std::vector<int> statuses;  // 1 active, 0 not
    std::vector<int> ids;
};

// Request to set a model's id; `name` is a stored model's name or an
// external model's UUID text.
struct ModelIDData {
    std::string name;
    int id = 0;
};

// Request to set a model's active flag (non-zero: active).
struct ModelStatusData {
    std::string name;
    int status = 0;
};

// Request to replace a model's data.
struct ModelModificationData {
    std::string name;
    ModelData model;
};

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
