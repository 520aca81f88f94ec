#include "views/ModelJson.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "protocol/json/JSONModelFormat.h"

namespace zavclient {
namespace JSONDeserialization {

namespace {

using Poco::JSON::Array;
using Poco::JSON::Object;

// The library returns a null pointer for a member of another kind; using it
// raises the library's own exception, as for any other value of the wrong
// kind.
template <typename Pointer>
const Pointer& Require(const Pointer& pointer) {
    if (pointer.isNull()) throw Poco::NullPointerException();
    return pointer;
}

// A number of the file as a float. One beyond the float range becomes an
// infinity of its sign rather than the library's range error, so that the
// reader refuses the model with the reason for non-finite values.
float ToFloat(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity()
                         : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

float Member(const Object::Ptr& object, const char* key) {
    return ToFloat(object->getValue<double>(key));
}

bool ReadPoints(const Array::Ptr& array, std::vector<TVector<float>>& points) {
    points.resize(array->size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Object::Ptr point = Require(array->getObject(static_cast<unsigned int>(i)));
        if (!point->has("x") || !point->has("y") || !point->has("z")) return false;
        const float w = point->has("w") ? Member(point, "w") : 1.0f;
        points[i] = TVector<float>(Member(point, "x"), Member(point, "y"), Member(point, "z"), w);
    }
    return true;
}

void ReadEdges(const Array::Ptr& array, std::vector<std::vector<float>>& edges) {
    edges.assign(array->size(), std::vector<float>());
    for (std::size_t r = 0; r < edges.size(); ++r) {
        const Array::Ptr row = Require(array->getArray(static_cast<unsigned int>(r)));
        edges[r].resize(row->size());
        for (std::size_t k = 0; k < edges[r].size(); ++k) {
            edges[r][k] = ToFloat(row->getElement<double>(static_cast<unsigned int>(k)));
        }
    }
}

// A number for the reason of a refusal: whole numbers in full, others as
// "%g" writes them.
std::string NumberText(const Poco::Dynamic::Var& value, double number) {
    if (value.isInteger()) return value.toString();
    if (std::floor(number) == number && std::fabs(number) < 1e18)
        return std::to_string(static_cast<long long>(number));
    char text[32];
    std::snprintf(text, sizeof text, "%g", number);
    return text;
}

// An integer member, `fallback` when it is absent. A number that is no
// whole number within 32 bits is refused with the reason, rather than cut
// or wrapped into another number; values of other kinds go through the
// library's conversion (and its exceptions).
int WholeMember(const Object::Ptr& object, const char* key, int fallback) {
    if (!object->has(key)) return fallback;
    const Poco::Dynamic::Var value = object->get(key);
    if (!value.isNumeric()) return value.convert<int>();
    const double number = value.convert<double>();
    if (std::floor(number) == number && number >= std::numeric_limits<int>::min() &&
        number <= std::numeric_limits<int>::max())
        return static_cast<int>(number);
    throw ModelValueError("\"" + std::string(key) + "\" " + NumberText(value, number) +
                          " is not a whole number from " +
                          std::to_string(std::numeric_limits<int>::min()) + " to " +
                          std::to_string(std::numeric_limits<int>::max()));
}

}  // namespace

bool JsonToModelData(const Object::Ptr& root, ModelData& model) {
    if (!Require(root)->has("ModelData")) return false;
    const Object::Ptr object = Require(root->getObject("ModelData"));
    if (object->has("name")) model.name = object->get("name").convert<std::string>();
    if (object->has("uuid")) model.uuid = object->get("uuid").convert<std::string>();
    model.id = WholeMember(object, "id", 1);
    model.status = WholeMember(object, "status", 0);
    if (!object->has("points")) return false;
    if (!ReadPoints(Require(object->getArray("points")), model.points)) return false;
    const Array::Ptr edges = object->has("edges") ? Require(object->getArray("edges")) : nullptr;
    if (edges.isNull() || edges->size() == 0) {
        ::JSONDeserialization::GenerateFullyConnectedEdges(model,
                                                           static_cast<int>(model.points.size()));
        return true;
    }
    ReadEdges(edges, model.edges);
    return true;
}

}  // namespace JSONDeserialization
}  // namespace zavclient
