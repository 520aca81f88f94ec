#pragma once
// Small helpers of the JSON encoders for building trees.
//
// Nested objects and arrays are stored as shared pointers, the form the
// JSON library's parser produces, so that the readers (which look members up
// as pointers) read an encoder's tree as they read parsed text.

#include <string>
#include <utility>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace JSONTree {

inline Poco::JSON::Object::Ptr Shared(Poco::JSON::Object&& object) {
    return new Poco::JSON::Object(std::move(object));
}

inline Poco::JSON::Array::Ptr Shared(Poco::JSON::Array&& array) {
    return new Poco::JSON::Array(std::move(array));
}

// A fresh object whose only member `key` holds `inner`.
inline Poco::JSON::Object Wrap(const std::string& key, Poco::JSON::Object&& inner) {
    Poco::JSON::Object outer;
    outer.set(key, Shared(std::move(inner)));
    return outer;
}

}  // namespace JSONTree
