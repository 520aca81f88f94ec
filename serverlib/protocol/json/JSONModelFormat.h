#pragma once
// The JSON form of a target model: the writer for the tracking server's JSON
// model export and the REST model answer, and the reader for the JSON model
// import.
//
// The model object has the members "name", "uuid", "id", "status", "points"
// (objects with "x", "y", "z" and "w") and "edges" (rows of edge lengths).
// The writer puts it under the wrapper key "ModelData"; the reader accepts
// the wrapped and the bare form, and generates a fully connected edge table
// from the points when the text gives no edges.

#include <Poco/JSON/Object.h>

#include "protocol/ModelData.h"
#include "protocol/json/JSONDeserialization.h"
#include "protocol/json/JSONSerialization.h"

namespace JSONSerialization {

// Wrapper "ModelData"; all six members are always written.
Poco::JSON::Object ObjectToJson(const ModelData& model);

}  // namespace JSONSerialization

namespace JSONDeserialization {

// Fills `model` from a wrapped or bare model object. "id", "name", "points",
// "status" and "uuid" are required; "edges" is optional. The edge rows are
// stored as given; when the edge list is empty afterwards (no "edges", or an
// empty one) it is generated from the points. `model` is expected to be
// freshly made and may be left partly filled when reading fails.
void JsonToObject(const Poco::JSON::Object::Ptr& object, ModelData& model);

// Reads one bare model object whose required members were checked.
void JsonToModelData(const Poco::JSON::Object::Ptr& object, ModelData& model);

// The most points for which edges are generated: the table grows with the
// square of the count, and no real target comes near this many markers.
constexpr int kMaxGeneratedEdgePoints = 4096;

// Sets the edge list to the n by n table of distances (x, y and z, single
// precision) between the model's first n points. A count below 0, above the
// model's point count or above kMaxGeneratedEdgePoints raises a
// Norvek::JSONException and leaves the model unchanged.
void GenerateFullyConnectedEdges(ModelData& model, int n);

}  // namespace JSONDeserialization
