#pragma once
// The client's reading of the JSON model object, for its model files. It is
// more lenient than the tracking server's JSON model import: only "points"
// is required, and the other members have defaults, so that hand-written
// model files need only their points.

#include <stdexcept>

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
// connected from the points. An "id" or "status" that is a number but no
// whole number within 32 bits raises ModelValueError.
//
// Values of the wrong kind (null, a string for a number, a "points" that is
// no array) raise the JSON library's exceptions, and generating the edges of
// an implausibly large model raises Norvek::JSONException; the callers turn
// them into a failed read.
bool JsonToModelData(const Poco::JSON::Object::Ptr& root, ModelData& model);

// Raised for a member whose number the model cannot take ("id" or "status"
// beyond 32 bits or with a fraction); what() is the reason, for the user.
class ModelValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace JSONDeserialization
}  // namespace zavclient
