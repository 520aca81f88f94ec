// The JSON model format: export and import round trips, edge generation, and
// the errors of the reader in the order it meets them.

#include "protocol/json/JSONModelFormat.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

namespace {

using Poco::JSON::Object;

Object::Ptr ParseObject(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text).extract<Object::Ptr>();
}

// The model as the tracking server exports it: indentation 4.
std::string Export(const ModelData& model) {
    std::ostringstream text;
    JSONSerialization::ObjectToJson(model).stringify(text, 4);
    return text.str();
}

ModelData Import(const std::string& text) {
    ModelData model;
    JSONDeserialization::JsonToObject(ParseObject(text), model);
    return model;
}

std::string Outcome(const std::function<void()>& call) {
    try {
        call();
        return "ok";
    } catch (const Norvek::JSONException& e) {
        return std::string("JSON ") + e.full_description();
    } catch (const Poco::Exception& e) {
        return std::string("Poco ") + e.name() + ": " + e.message();
    }
}

void ExpectSameModel(const ModelData& actual, const ModelData& expected) {
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.uuid, expected.uuid);
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.status, expected.status);
    ASSERT_EQ(actual.points.size(), expected.points.size());
    for (std::size_t i = 0; i < expected.points.size(); ++i) {
        EXPECT_EQ(actual.points[i], expected.points[i]) << "point " << i;
    }
    EXPECT_EQ(actual.edges, expected.edges);
}

ModelData TrainedModel() {
    ModelData model;
    model.name = "Wand \"7\"";
    model.uuid = "5e1f0a2-0001";
    model.id = -3;
    model.status = 1;
    model.points = {TVector<float>(0.1f, -0.2f, 1e-7f, 1.0f), TVector<float>(123.456f, 0, 3, 0.5f),
                    TVector<float>(-1e6f, 2.5f, 0, 1)};
    // Rows as a training run leaves them, with -1 for missing edges.
    model.edges = {{0, 0.35f, -1}, {0.35f, 0, 12.5f}, {-1, 12.5f, 0}};
    return model;
}

TEST(JSONModelFormat, ExportImportRoundTrip) {
    const ModelData model = TrainedModel();
    ExpectSameModel(Import(Export(model)), model);

    // Rows are kept as they are, whatever their count and lengths.
    ModelData ragged = model;
    ragged.edges = {{1.5f}, {}, {2, 3, 4, 5}, {0.1f}};
    ExpectSameModel(Import(Export(ragged)), ragged);

    // The encoder's tree reads back without passing through text.
    ModelData fromTree;
    JSONDeserialization::JsonToObject(new Object(JSONSerialization::ObjectToJson(model)), fromTree);
    ExpectSameModel(fromTree, model);
}

TEST(JSONModelFormat, ExportIsWrappedWithSortedKeys) {
    ModelData model;
    model.name = "N";
    const std::string text = Export(model);
    EXPECT_EQ(text.rfind("{\n    \"ModelData\": {\n        \"edges\": [", 0), 0u) << text;
    std::vector<std::size_t> positions;
    for (const char* key :
         {"\"edges\"", "\"id\"", "\"name\"", "\"points\"", "\"status\"", "\"uuid\""}) {
        positions.push_back(text.find(key));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
}

TEST(JSONModelFormat, GeneratesEdgesOfATriangle) {
    // A bare object without "edges": the 3-4-5 triangle gives edge 5.
    const ModelData model = Import(R"({"id": 1, "name": "Tri", "status": 1, "uuid": "",
        "points": [{"x": 0, "y": 0, "z": 0, "w": 1}, {"x": 3, "y": 0, "z": 0, "w": 7},
                   {"x": 0, "y": 4, "z": 0, "w": -2}]})");
    const std::vector<std::vector<float>> expected = {{0, 3, 4}, {3, 0, 5}, {4, 5, 0}};
    EXPECT_EQ(model.edges, expected);
    EXPECT_EQ(model.points[1].w, 7.0f);

    // The wrapped form with an empty "edges" array is generated alike.
    const ModelData wrapped = Import(R"({"ModelData": {"id": 1, "name": "", "status": 0, "uuid": "",
        "edges": [], "points": [{"x": 0, "y": 0, "z": 0, "w": 0}, {"x": 30, "y": 40, "z": 0, "w": 0}]}})");
    EXPECT_EQ(wrapped.edges, (std::vector<std::vector<float>>{{0, 50}, {50, 0}}));
}

TEST(JSONModelFormat, EdgesGivenOrAbsentEdgeCases) {
    // A single empty row is stored unchanged and nothing is generated.
    const ModelData emptyRow =
        Import(R"({"id": 1, "name": "", "status": 0, "uuid": "", "edges": [[]],
        "points": [{"x": 0, "y": 0, "z": 0, "w": 0}, {"x": 1, "y": 0, "z": 0, "w": 0}]})");
    EXPECT_EQ(emptyRow.edges, (std::vector<std::vector<float>>{{}}));

    // No points: empty point and edge lists.
    const ModelData none =
        Import(R"({"id": 1, "name": "", "status": 0, "uuid": "", "points": []})");
    EXPECT_TRUE(none.points.empty());
    EXPECT_TRUE(none.edges.empty());

    // Values of other kinds are converted by the library.
    const ModelData converted = Import(R"({"id": 3.7, "name": 12, "status": true, "uuid": "u",
        "points": [{"x": "1.5", "y": true, "z": -2, "w": 0}]})");
    EXPECT_EQ(converted.id, 3);
    EXPECT_EQ(converted.name, "12");
    EXPECT_EQ(converted.status, 1);
    EXPECT_EQ(converted.points[0], TVector<float>(1.5f, 1.0f, -2.0f, 0.0f));
}

TEST(JSONModelFormat, ReaderErrorsInOrder) {
    const std::string point = R"({"x": 0, "y": 0, "z": 0, "w": 0})";
    const std::string head = R"("id": 1, "name": "n", "status": 0, "uuid": "u")";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"ModelData": 5})", "JSON CheckValidObject(40): Key 'ModelData' is not an object"},
        {R"({"ModelData": {"name": "n"}})", "JSON CheckObjectHasKeys(31): Key 'id' not found"},
        {R"({"name": "n"})", "JSON CheckObjectHasKeys(31): Key 'id' not found"},
        {R"({"id": 1, "points": []})", "JSON CheckObjectHasKeys(31): Key 'name' not found"},
        {R"({"id": 1, "name": "n", "points": [], "status": 0})",
         "JSON CheckObjectHasKeys(31): Key 'uuid' not found"},
        {R"({"id": null, "name": "n", "points": [], "status": 0, "uuid": ""})",
         "Poco Invalid access: Can not convert empty value."},
        {"{" + head + R"(, "points": {}})", "Poco Null pointer: "},
        {"{" + head + R"(, "points": [1]})",
         "JSON CheckValidObject(40): Key 'point' is not an object"},
        {"{" + head + R"(, "points": [{"x": 0, "y": 0, "z": 0}]})",
         "JSON CheckObjectHasKeys(31): Key 'w' not found"},
        {"{" + head + R"(, "points": [{"x": 0, "y": 0, "z": 1e39, "w": 0}]})",
         "Poco Out of range: Value too large."},
        {"{" + head + R"(, "points": [)" + point + R"(], "edges": null})", "Poco Null pointer: "},
        {"{" + head + R"(, "points": [)" + point + R"(], "edges": [[0], 1]})",
         "Poco Null pointer: "},
        {"{" + head + R"(, "points": [)" + point + R"(], "edges": [["x"]]})",
         "Poco Syntax error: Not a valid floating-point number: x"},
    };
    for (const auto& c : cases) {
        ModelData model;
        EXPECT_EQ(Outcome([&] { JSONDeserialization::JsonToObject(ParseObject(c.first), model); }),
                  c.second)
            << c.first;
    }
    ModelData model;
    EXPECT_EQ(Outcome([&] { JSONDeserialization::JsonToObject(Object::Ptr(), model); }),
              "Poco Null pointer: ");
}

TEST(JSONModelFormat, GenerateFullyConnectedEdges) {
    ModelData model;
    model.points = {TVector<float>(0, 0, 0, 9), TVector<float>(30, 40, 0, -9),
                    TVector<float>(1, 2, 2, 0)};
    model.edges = {{1}, {2}, {3}, {4}, {5}};

    // The first n points only; surplus rows are dropped.
    JSONDeserialization::GenerateFullyConnectedEdges(model, 2);
    EXPECT_EQ(model.edges, (std::vector<std::vector<float>>{{0, 50}, {50, 0}}));

    JSONDeserialization::GenerateFullyConnectedEdges(model, 3);
    EXPECT_EQ(model.edges[0][2], 3.0f);
    EXPECT_EQ(model.edges[2][0], 3.0f);

    JSONDeserialization::GenerateFullyConnectedEdges(model, 0);
    EXPECT_TRUE(model.edges.empty());

    // Counts the points cannot serve are refused with the model unchanged.
    model.edges = {{7}};
    for (const int n : {4, -1}) {
        EXPECT_THROW(JSONDeserialization::GenerateFullyConnectedEdges(model, n),
                     Norvek::JSONException)
            << n;
        EXPECT_EQ(model.edges, (std::vector<std::vector<float>>{{7}})) << n;
    }
}

// The generated table grows with the square of the point count; a text of
// a few hundred kilobytes must not make it allocate gigabytes.
TEST(JSONModelFormat, RefusesToGenerateEdgesForHugePointLists) {
    const int count = JSONDeserialization::kMaxGeneratedEdgePoints + 1;
    std::string text = R"({"id": 1, "name": "n", "status": 0, "uuid": "", "points": [)";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + std::string(R"({"x":1,"y":2,"z":3,"w":1})");
    }
    text += "]}";
    ModelData model;
    EXPECT_EQ(Outcome([&] {
                  JSONDeserialization::JsonToObject(ParseObject(text), model);
              }).rfind("JSON GenerateFullyConnectedEdges(", 0),
              0u);
    EXPECT_TRUE(model.edges.empty());

    // Given edges are stored as read, however many points there are.
    text.insert(text.size() - 1, R"(, "edges": [[0]])");
    EXPECT_EQ(Import(text).points.size(), static_cast<std::size_t>(count));
}

}  // namespace
