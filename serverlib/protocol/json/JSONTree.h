#pragma once
// Small helpers of the JSON encoders for building trees.
//
// Nested objects and arrays are stored as shared pointers, the form the
// JSON library's parser produces, so that the readers (which look members up
// as pointers) read an encoder's tree as they read parsed text.

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace JSONTree {

inline Poco::JSON::Object::Ptr Shared(Poco::JSON::Object&& object) {
    return new Poco::JSON::Object(std::move(object));
}

inline Poco::JSON::Array::Ptr Shared(Poco::JSON::Array&& array) {
    return new Poco::JSON::Array(std::move(array));
}

// A value for the tree. JSON has no text for a number that is not finite, so
// NaN and the infinities become null (written "null") rather than the
// "nan" or "inf" that would make the whole answer unreadable; every other
// value, floats kept in single precision, goes in unchanged.
template <typename T>
Poco::Dynamic::Var Value(const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(value)) return Poco::Dynamic::Var();
    }
    return Poco::Dynamic::Var(value);
}

// A fresh object whose only member `key` holds `inner`.
inline Poco::JSON::Object Wrap(const std::string& key, Poco::JSON::Object&& inner) {
    Poco::JSON::Object outer;
    outer.set(key, Shared(std::move(inner)));
    return outer;
}

}  // namespace JSONTree
