#include "protocol/json/JSONDeserialization.h"

#include <algorithm>
#include <string>
#include <typeinfo>

#include <Poco/Exception.h>

namespace JSONDeserialization {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// The location that every client of these readers sees in where() is part
// of the error text they log and compare, so it is fixed per error rather
// than taken from this file's line numbers.
constexpr int kLineNotNumeric = 21;
constexpr int kLineKeyNotFound = 31;
constexpr int kLineNotObject = 40;
constexpr int kLineMissingBody = 49;
constexpr int kLineMatrixCount = 168;
constexpr int kLineMatrixElement = 179;

constexpr std::size_t kMatrixElements = 16;

[[noreturn]] void Fail(const char* function, int line, const std::string& message) {
    throw Norvek::JSONException(function, line, message.c_str());
}

// The object under `key` when `object` has that member, else `object`
// itself; validated for the keys, the member's name naming it in the error.
Object::Ptr SourceObject(const Object::Ptr& object, const std::string& key,
                         const std::vector<std::string>& keys) {
    if (object->has(key)) {
        const Object::Ptr member = object->getObject(key);
        CheckValidObject(member, keys, key);
        return member;
    }
    CheckValidObject(object, keys, "");
    return object;
}

}  // namespace

void CheckValidVar(const Var& value) {
    if (value.isEmpty()) {
        Fail("CheckValidVar", kLineMissingBody, "Missing request body");
    }
}

Object::Ptr BodyObject(const Var& body) {
    // An empty value raises the library's invalid-access error here, as
    // before this check; callers that want "Missing request body" check
    // first.
    if (body.isEmpty() || body.type() == typeid(Object::Ptr)) return body.extract<Object::Ptr>();
    // The library's own text would name its internal type names.
    const char* kind = body.type() == typeid(Array::Ptr) ? "an array"
                       : body.isString()                 ? "text"
                       : body.isBoolean()                ? "a boolean"
                       : body.isNumeric()                ? "a number"
                                                         : "another JSON value";
    throw Poco::BadCastException(std::string("the body must be a JSON object, not ") + kind);
}

void CheckObjectHasKeys(const Object::Ptr& object, const std::vector<std::string>& keys) {
    if (keys.empty()) {
        return;
    }
    if (object.isNull()) {
        throw Poco::NullPointerException();
    }
    for (const std::string& key : keys) {
        if (!object->has(key)) {
            Fail("CheckObjectHasKeys", kLineKeyNotFound, "Key '" + key + "' not found");
        }
    }
}

void CheckValidObject(const Object::Ptr& object, const std::vector<std::string>& keys,
                      const std::string& name) {
    if (object.isNull()) {
        Fail("CheckValidObject", kLineNotObject, "Key '" + name + "' is not an object");
    }
    CheckObjectHasKeys(object, keys);
}

void IsNumeric(const Var& value) {
    // The library counts booleans as numeric too. For an empty value the
    // text conversion below raises the library's empty-value error.
    if (!value.isNumeric()) {
        Fail("IsNumeric", kLineNotNumeric,
             "Value " + value.convert<std::string>() + " is not a number");
    }
}

void JsonToObject(const Array::Ptr& array, TMatrix<float>& matrix) {
    if (array.isNull()) {
        throw Poco::NullPointerException();
    }
    if (array->size() != kMatrixElements) {
        Fail("JsonToObject", kLineMatrixCount, "Invalid matrix.");
    }
    // All elements are converted before the caller's matrix is touched, so
    // a bad element leaves it as it was.
    float values[kMatrixElements];
    try {
        for (std::size_t i = 0; i < kMatrixElements; ++i) {
            values[i] = array->getElement<float>(static_cast<unsigned int>(i));
        }
    } catch (const Poco::Exception&) {
        Fail("JsonToObject", kLineMatrixElement, "Invalid matrix.");
    }
    std::copy(values, values + kMatrixElements, matrix.m);
}

void ParseReference(const Var& body, TMatrix<float>& matrix, const std::string& key) {
    if (body.type() == typeid(Object::Ptr)) {
        // A missing member, or one that is not an array, gives a null array
        // and so the library's null-pointer error.
        JsonToObject(body.extract<Object::Ptr>()->getArray(key), matrix);
    } else if (body.type() == typeid(Array::Ptr)) {
        JsonToObject(body.extract<Array::Ptr>(), matrix);
    }
}

void JsonToObject(const Object::Ptr& object, ModelIDData& data) {
    if (object.isNull()) {
        throw Poco::NullPointerException();
    }
    const Object::Ptr source = SourceObject(object, "TargetID", {"name", "id"});
    data.name = source->getValue<std::string>("name");
    data.id = source->getValue<int>("id");
}

void JsonToObject(const Object::Ptr& object, ModelStatusData& data) {
    if (object.isNull()) {
        throw Poco::NullPointerException();
    }
    const std::vector<std::string> keys = {"name", "status"};
    Object::Ptr source;
    if (object->has("ModelStatus")) {
        source = SourceObject(object, "ModelStatus", keys);
    } else {
        source = SourceObject(object, "TargetStatus", keys);
    }
    data.name = source->getValue<std::string>("name");
    data.status = source->getValue<bool>("status") ? 1 : 0;
}

}  // namespace JSONDeserialization
