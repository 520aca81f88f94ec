#pragma once
// The client's reading of the JSON model object, for its model files. It is
// more lenient than the tracking server's JSON model import: only "points"
// is required, and the other members have defaults, so that hand-written
// model files need only their points.

#include <Poco/JSON/Object.h>

#include "protocol/ModelData.h"

namespace zavclient {
namespace JSONDeserialization {

// Fills `model` from `root`, which must hold the member "ModelData" (false
// when it does not). In that object: "name" and "uuid" replace the record's
// texts when present (any value in its text form); "id" is taken when
// present, else 1; "status" likewise, else 0; "points" is required (false
// when absent): an array of objects with "x", "y" and "z" (false when one
// is missing) and an optional "w" (1 without it), all finite as floats
// (false otherwise); "edges", when present and
// not empty, is an array of arrays of numbers, taken row by row as given;
// without it, or with an empty one, the edge matrix is generated fully
// connected from the points.
//
// Values of the wrong kind (null, a string for a number, a "points" that is
// no array) raise the JSON library's exceptions, and generating the edges of
// an implausibly large model raises Norvek::JSONException; the callers turn
// them into a failed read.
bool JsonToModelData(const Poco::JSON::Object::Ptr& root, ModelData& model);

}  // namespace JSONDeserialization
}  // namespace zavclient
