/*
 * Converts target models between ModelData records and JSON trees. The writer builds the edge and
 * point arrays first and then moves them into one wrapped object. The reader, JsonToObject, finds
 * the model object, checks its required keys and passes it to JsonToModelData, which fills the
 * caller's record in place. Points are read before edges because a generated edge table is
 * computed from them. An exception part way leaves the members read so far in the record.
 */
#include "protocol/json/JSONModelFormat.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>

#include "foundation/ZAVException.h"
#include "protocol/json/JSONTree.h"

namespace JSONSerialization {

// Edge lengths and coordinates pass through JSONTree::Value, so a NaN length becomes null in its
// row and later entries keep their index.
Poco::JSON::Object ObjectToJson(const ModelData& model) {
    Poco::JSON::Array edges;
    for (const std::vector<float>& row : model.edges) {
        edges.add(JSONTree::Shared(ContainerToJson(row)));
    }
    Poco::JSON::Array points;
    for (const TVector<float>& point : model.points) {
        points.add(JSONTree::Shared(ObjectToJson(point)));
    }
    Poco::JSON::Object inner;
    inner.set("edges", JSONTree::Shared(std::move(edges)));
    inner.set("points", JSONTree::Shared(std::move(points)));
    inner.set("name", model.name);
    inner.set("uuid", model.uuid);
    inner.set("id", model.id);
    inner.set("status", model.status);
    return JSONTree::Wrap("ModelData", std::move(inner));
}

}  // namespace JSONSerialization

namespace JSONDeserialization {

using Poco::JSON::Array;
using Poco::JSON::Object;

namespace {

// The list order decides which missing key is reported: an object lacking both "name" and "uuid"
// fails on "name". "edges" is left out because it is optional.
const std::vector<std::string> kModelKeys = {"id", "name", "points", "status", "uuid"};
const std::vector<std::string> kPointKeys = {"w", "x", "y", "z"};

// The library's own error for a member used as an array that is none.
Array::Ptr RequireArray(const Array::Ptr& array) {
    if (array.isNull()) {
        throw Poco::NullPointerException();
    }
    return array;
}

void ReadPoints(const Array::Ptr& array, std::vector<TVector<float>>& points) {
    points.resize(array->size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Object::Ptr point = array->getObject(static_cast<unsigned int>(i));
        // An element that is not an object comes back as a null pointer, reported here as "Key
        // 'point' is not an object".
        CheckValidObject(point, kPointKeys, "point");
        points[i].x = point->getValue<float>("x");
        points[i].y = point->getValue<float>("y");
        points[i].z = point->getValue<float>("z");
        points[i].w = point->getValue<float>("w");
    }
}

void ReadEdges(const Array::Ptr& array, std::vector<std::vector<float>>& edges) {
    edges.resize(array->size());
    for (std::size_t r = 0; r < edges.size(); ++r) {
        const Array::Ptr row = RequireArray(array->getArray(static_cast<unsigned int>(r)));
        // Each row takes its length from the text, so rows may differ in length and need not match
        // the point count.
        edges[r].resize(row->size());
        for (std::size_t k = 0; k < edges[r].size(); ++k) {
            edges[r][k] = row->getElement<float>(static_cast<unsigned int>(k));
        }
    }
}

}  // namespace

void JsonToObject(const Object::Ptr& object, ModelData& model) {
    if (object.isNull()) {
        throw Poco::NullPointerException();
    }
    if (!object->has("ModelData")) {
        CheckValidObject(object, kModelKeys, "");
        JsonToModelData(object, model);
        return;
    }
    const Object::Ptr inner = object->getObject("ModelData");
    CheckValidObject(inner, kModelKeys, "ModelData");
    JsonToModelData(inner, model);
}

void JsonToModelData(const Object::Ptr& object, ModelData& model) {
    model.name = object->getValue<std::string>("name");
    model.id = object->getValue<int>("id");
    model.status = object->getValue<int>("status");
    model.uuid = object->getValue<std::string>("uuid");
    ReadPoints(RequireArray(object->getArray("points")), model.points);
    // An "edges" member that is null or not an array fails with the null-pointer error; only a
    // missing or empty one leads to generation.
    if (object->has("edges")) {
        ReadEdges(RequireArray(object->getArray("edges")), model.edges);
    }
    if (model.edges.empty()) {
        GenerateFullyConnectedEdges(model, static_cast<int>(model.points.size()));
    }
}

void GenerateFullyConnectedEdges(ModelData& model, int n) {
    // The negative test must come first, since the cast would turn -1 into a huge unsigned value.
    if (n < 0 || static_cast<std::size_t>(n) > model.points.size()) {
        throw Norvek::JSONException("GenerateFullyConnectedEdges", __LINE__,
                                    "Point count out of range.");
    }
    // Checked before any resize, so the model stays unchanged; 4096 points pass and 4097 fail.
    if (n > kMaxGeneratedEdgePoints) {
        throw Norvek::JSONException("GenerateFullyConnectedEdges", __LINE__,
                                    "Too many points to generate edges.");
    }
    const std::size_t count = static_cast<std::size_t>(n);
    model.edges.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        model.edges[j].resize(count);
        const TVector<float>& from = model.points[j];
        for (std::size_t k = 0; k < count; ++k) {
            const TVector<float>& to = model.points[k];
            const float dx = from.x - to.x;
            const float dy = from.y - to.y;
            const float dz = from.z - to.z;
            // Points (0,0,0) and (3,4,0) give sqrt(9 + 16 + 0) = 5 in both [0][1] and [1][0]; the
            // diagonal is 0 for finite coordinates.
            model.edges[j][k] = std::sqrt((dx * dx + dy * dy) + dz * dz);
        }
    }
}

}  // namespace JSONDeserialization
