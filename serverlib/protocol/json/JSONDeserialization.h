#pragma once
// Readers of JSON request bodies: validators that raise Norvek::JSONException
// with fixed messages, a reader of one numeric member, the reader of 4x4
// matrices and the readers of the model identity and model status requests.
//
// Members are read by the JSON library's conversions: a value of another
// kind is converted where the library can (an integer to a float and back
// with the fraction cut, a number to its decimal text, numeric text to a
// number, a boolean to 0 or 1). Where no fixed message is given, the
// library's own exceptions (Poco::Exception family: null pointer, empty
// value, bad cast, out of range, syntax) pass through; callers map them.
//
// The readers of the JSON model format are in protocol/json/JSONModelFormat.h.

#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "foundation/TMatrix.h"
#include "foundation/ZAVException.h"
#include "protocol/ModelData.h"

namespace JSONDeserialization {

// "Missing request body" when `value` is empty (no body, or JSON null).
void CheckValidVar(const Poco::Dynamic::Var& value);

// "Key '<key>' not found" for the first of `keys` that `object` lacks. A
// member holding null counts as present. An empty list returns at once; a
// null object with keys to check fails with the library's null-pointer error.
void CheckObjectHasKeys(const Poco::JSON::Object::Ptr& object,
                        const std::vector<std::string>& keys);

// "Key '<name>' is not an object" for a null `object`; otherwise
// CheckObjectHasKeys.
void CheckValidObject(const Poco::JSON::Object::Ptr& object, const std::vector<std::string>& keys,
                      const std::string& name);

// "Value <text> is not a number" unless `value` holds an integer, a floating
// value or a boolean. A null value fails with the library's empty-value error.
void IsNumeric(const Poco::Dynamic::Var& value);

// The body of a request that must be a JSON object. Any other JSON value
// raises a Poco::BadCastException whose message says that an object was
// expected and what came instead ("an array", "a number", "text", "a
// boolean"), not the library's internal type names; an empty value the
// library's invalid-access error.
Poco::JSON::Object::Ptr BodyObject(const Poco::Dynamic::Var& body);

// The numeric member `key` of the body object (CheckValidVar, then
// BodyObject), as T (float or double).
template <typename T>
T RetrieveNumericKeyFromVar(const Poco::Dynamic::Var& body, const std::string& key) {
    CheckValidVar(body);
    const Poco::JSON::Object::Ptr object = BodyObject(body);
    CheckObjectHasKeys(object, {key});
    const Poco::Dynamic::Var value = object->get(key);
    IsNumeric(value);
    return value.convert<T>();
}

// Reads a matrix from an array of exactly 16 numbers in storage order.
// "Invalid matrix." for another count or an element that does not convert;
// `matrix` is changed only when all 16 elements converted.
void JsonToObject(const Poco::JSON::Array::Ptr& array, TMatrix<float>& matrix);

// Reads a matrix given either as the array member `key` of an object body
// or as a bare array body. Any other body (empty, null, a number, text, a
// boolean) leaves `matrix` as it is and raises nothing.
void ParseReference(const Poco::Dynamic::Var& body, TMatrix<float>& matrix, const std::string& key);

// "name" and "id", from the member "TargetID" when present, otherwise from
// the object itself. The name is set before the id is read.
void JsonToObject(const Poco::JSON::Object::Ptr& object, ModelIDData& data);

// "name" and "status", from the member "ModelStatus", else "TargetStatus",
// else the object itself. The status is read as a boolean and stored as 1
// or 0.
void JsonToObject(const Poco::JSON::Object::Ptr& object, ModelStatusData& data);

}  // namespace JSONDeserialization
