// The JSON model file: its exact text, round trips, the defaults for missing
// members, the refusal of text that is no model, and the choice of format by
// extension.

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFileTestSupport.h"
#include "TestSupport.h"
#include "views/ModelFile.h"

namespace {

using zavtest::ReadFile;
using zavtest::TempDir;
using zavtest::WriteFile;

// Reads `text` as a JSON model file into a new record.
bool ReadJsonText(const TempDir& dir, const std::string& text, ModelData& model,
                  std::string* problem = nullptr) {
    const std::string path = dir.file("model.json");
    WriteFile(path, text);
    return ReadModelJson(path, model, problem);
}

// What a read says of an id or status (`key`) that is no whole number
// within 32 bits, with the number as the reason prints it.
std::string NoWholeNumber(const std::string& key, const std::string& number) {
    return "\"" + key + "\" " + number + " is not a whole number from -2147483648 to 2147483647";
}

TEST(ModelFileJsonTest, WritesSortedMembersIndentedByFour) {
    ModelData model;
    model.name = "ab \"quoted\"";
    model.uuid = "5f0c-77";
    model.id = 7;
    model.status = 1;
    model.points = {TVector<float>(1, 0, -0.5f, 1)};
    model.edges = {{0.0f}};
    TempDir dir;
    ASSERT_TRUE(WriteModelJson(dir.file("ab.json"), model));
    EXPECT_EQ(
        "{\n"
        "    \"ModelData\": {\n"
        "        \"edges\": [\n"
        "            [\n"
        "                0\n"
        "            ]\n"
        "        ],\n"
        "        \"id\": 7,\n"
        "        \"name\": \"ab \\\"quoted\\\"\",\n"
        "        \"points\": [\n"
        "            {\n"
        "                \"w\": 1,\n"
        "                \"x\": 1,\n"
        "                \"y\": 0,\n"
        "                \"z\": -0.5\n"
        "            }\n"
        "        ],\n"
        "        \"status\": 1,\n"
        "        \"uuid\": \"5f0c-77\"\n"
        "    }\n"
        "}",
        ReadFile(dir.file("ab.json")));
}

TEST(ModelFileJsonTest, RoundTripKeepsEveryField) {
    ModelData model = zavtest::SampleModel();
    model.uuid = "0b9c6c1e-uuid";
    model.status = 1;
    model.points[1].w = 0.5f;
    model.edges[2].pop_back();  // rows of unequal length are kept as they are
    const std::vector<std::string> names = {model.name, "_ReachBaton_C", std::string(60, 'q'),
                                            "Z\xC3\xBCrich \\ \"x\"\n\t\x01 end"};
    TempDir dir;
    for (const std::string& name : names) {
        model.name = name;
        ASSERT_TRUE(WriteModelJson(dir.file("m.json"), model)) << name;
        ModelData read;
        ASSERT_TRUE(ReadModelJson(dir.file("m.json"), read)) << name;
        EXPECT_EQ(model.name, read.name);
        EXPECT_EQ(model.uuid, read.uuid);
        EXPECT_EQ(model.id, read.id);
        EXPECT_EQ(model.status, read.status);
        EXPECT_EQ(model.points, read.points);
        EXPECT_EQ(model.edges, read.edges);
    }
}

// JSON text is UTF-8, and the writer puts texts in as they are: a name or
// uuid that is not UTF-8 (possible in a binary file) is refused before the
// file is touched rather than written as a file that does not read back.
TEST(ModelFileJsonTest, TextsThatAreNotUtf8AreRefused) {
    struct Case {
        const char* what;
        std::string name, uuid;
    };
    const std::vector<Case> cases = {
        {"Latin-1 byte in the name", "Z\xFCrich", ""},
        {"lone continuation byte",
         "a\x80"
         "b",
         ""},
        {"truncated sequence at the end", "ab\xC3", ""},
        {"overlong encoding", "\xC0\xAF", ""},
        {"surrogate", "\xED\xA0\x80", ""},
        {"uuid", "fine", "\xFF\xFE"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        ModelData model = zavtest::SampleModel();
        model.name = c.name;
        model.uuid = c.uuid;
        const std::string path = dir.file("refused.json");
        EXPECT_FALSE(WriteModelJson(path, model)) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
        EXPECT_FALSE(WriteModelFile("json", path, model)) << c.what;
    }
    // The same name from a binary file: it reads, but cannot go to JSON.
    ModelData model = zavtest::SampleModel();
    model.name = "tool\xE9";
    ASSERT_TRUE(WriteModelBinary(dir.file("latin.nrm"), model));
    ModelData read;
    ASSERT_TRUE(ReadModelBinary(dir.file("latin.nrm"), read));
    EXPECT_EQ(model.name, read.name);
    EXPECT_FALSE(WriteModelJson(dir.file("latin.json"), read));
}

TEST(ModelFileJsonTest, MissingMembersTakeTheirDefaults) {
    TempDir dir;
    ModelData read;
    read.name = "kept name";
    read.uuid = "kept uuid";
    ASSERT_TRUE(ReadJsonText(
        dir, R"({"ModelData": {"points": [{"x": 0, "y": 0, "z": 0}, {"x": 3, "y": 4, "z": 0}]}})",
        read));
    EXPECT_EQ("kept name", read.name);
    EXPECT_EQ("kept uuid", read.uuid);
    EXPECT_EQ(1, read.id);
    EXPECT_EQ(0, read.status);
    EXPECT_EQ((std::vector<TVector<float>>{TVector<float>(0, 0, 0, 1), TVector<float>(3, 4, 0, 1)}),
              read.points);
    // No edges: every pair of points is joined by its distance.
    EXPECT_EQ((std::vector<std::vector<float>>{{0.0f, 5.0f}, {5.0f, 0.0f}}), read.edges);

    ModelData empty;
    ASSERT_TRUE(ReadJsonText(
        dir, R"({"ModelData": {"edges": [], "points": [{"x": 1, "y": 2, "z": 2, "w": 0}]}})",
        empty));
    EXPECT_EQ(TVector<float>(1, 2, 2, 0), empty.points[0]);
    EXPECT_EQ(std::vector<std::vector<float>>{{0.0f}}, empty.edges);

    ModelData none;
    ASSERT_TRUE(ReadJsonText(dir, R"({"ModelData": {"points": []}})", none));
    EXPECT_TRUE(none.points.empty());
    EXPECT_TRUE(none.edges.empty());
}

TEST(ModelFileJsonTest, WholeNumbersWithin32BitsAreTakenAsIdAndStatus) {
    TempDir dir;
    for (const auto& [text, id] :
         std::vector<std::pair<std::string, int>>{{"2147483647", 2147483647},
                                                  {"-2147483648", -2147483647 - 1},
                                                  {"7.0", 7},
                                                  {"1e3", 1000}}) {
        ModelData read;
        ASSERT_TRUE(ReadJsonText(
            dir,
            R"({"ModelData": {"id": )" + text + R"(, "status": )" + text + R"(, "points": []}})",
            read))
            << text;
        EXPECT_EQ(id, read.id) << text;
        EXPECT_EQ(id, read.status) << text;
    }
}

TEST(ModelFileJsonTest, NonStringNamesReadInTheirTextForm) {
    TempDir dir;
    ModelData read;
    ASSERT_TRUE(
        ReadJsonText(dir, R"({"ModelData": {"name": 42, "uuid": true, "points": []}})", read));
    EXPECT_EQ("42", read.name);
    EXPECT_EQ("true", read.uuid);
}

TEST(ModelFileJsonTest, TextThatIsNoModelFails) {
    struct Case {
        const char* what;
        const char* text;
        std::string problem = "";  // what the read says it failed for
    };
    const std::vector<Case> cases = {
        {"empty file", ""},
        {"blanks only", "  \n"},
        {"syntax error", R"({"ModelData": {"points": [})"},
        {"array at the root", R"([{"ModelData": {"points": []}}])"},
        {"number at the root", "42"},
        {"null at the root", "null"},
        {"no ModelData", R"({"points": []})"},
        {"ModelData not an object", R"({"ModelData": [1, 2]})"},
        {"ModelData null", R"({"ModelData": null})"},
        {"no points", R"({"ModelData": {"name": "a", "edges": []}})"},
        {"points not an array", R"({"ModelData": {"points": {"x": 1, "y": 2, "z": 3}}})"},
        {"points null", R"({"ModelData": {"points": null}})"},
        {"point not an object", R"({"ModelData": {"points": [[1, 2, 3]]}})"},
        {"point without z", R"({"ModelData": {"points": [{"x": 1, "y": 2}]}})"},
        {"coordinate null", R"({"ModelData": {"points": [{"x": null, "y": 2, "z": 3}]}})"},
        {"coordinate text", R"({"ModelData": {"points": [{"x": "one", "y": 2, "z": 3}]}})"},
        // Numbers beyond the float range are refused with the reason.
        {"x beyond the float range", R"({"ModelData": {"points": [{"x": 1e39, "y": 2, "z": 3}]}})",
         kNonFiniteProblem},
        // Beyond a double's range the JSON parser itself refuses the text.
        {"y beyond double", R"({"ModelData": {"points": [{"x": 1, "y": -1e400, "z": 3}]}})"},
        {"z beyond double", R"({"ModelData": {"points": [{"x": 1, "y": 2, "z": 1e400}]}})"},
        {"w beyond the float range",
         R"({"ModelData": {"points": [{"x": 1, "y": 2, "z": 3, "w": -4e38}]}})", kNonFiniteProblem},
        {"edge beyond the float range",
         R"({"ModelData": {"points": [{"x": 1, "y": 2, "z": 3}], "edges": [[1e39]]}})",
         kNonFiniteProblem},
        {"id text", R"({"ModelData": {"id": "seven", "points": []}})"},
        // An id or status that is no whole number within 32 bits is refused
        // with the reason, never stored as another number.
        {"id beyond 32 bits", R"({"ModelData": {"id": 4294967296, "points": []}})",
         NoWholeNumber("id", "4294967296")},
        {"id 1e10", R"({"ModelData": {"id": 1e10, "points": []}})",
         NoWholeNumber("id", "10000000000")},
        {"id 1e39", R"({"ModelData": {"id": 1e39, "points": []}})", NoWholeNumber("id", "1e+39")},
        {"id with a fraction", R"({"ModelData": {"id": 7.5, "points": []}})",
         NoWholeNumber("id", "7.5")},
        {"id below 32 bits", R"({"ModelData": {"id": -2147483649, "points": []}})",
         NoWholeNumber("id", "-2147483649")},
        {"status 1e10", R"({"ModelData": {"status": -1e10, "points": []}})",
         NoWholeNumber("status", "-10000000000")},
        {"status null", R"({"ModelData": {"status": null, "points": []}})"},
        {"name null", R"({"ModelData": {"name": null, "points": []}})"},
        {"edges not an array", R"({"ModelData": {"edges": 0, "points": []}})"},
        {"edge row not an array", R"({"ModelData": {"edges": [0], "points": []}})"},
        {"edge value text", R"({"ModelData": {"edges": [["none"]], "points": []}})"},
        {"nested too deep", nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const std::string text = c.text != nullptr ? c.text
                                                   : R"({"ModelData": {"points": [], "edges": )" +
                                                         std::string(100000, '[') +
                                                         std::string(100000, ']') + "}}";
        ModelData read;
        std::string problem;
        EXPECT_FALSE(ReadJsonText(dir, text, read, &problem)) << c.what;
        EXPECT_EQ(c.problem, problem) << c.what;
    }
    ModelData read;
    EXPECT_FALSE(ReadModelJson(dir.file("missing.json"), read));
    EXPECT_FALSE(ReadModelJson(dir.path(), read)) << "a folder";
}

// Edges are generated only for a plausible number of points; beyond that the
// read fails instead of building a table that grows with the square.
TEST(ModelFileJsonTest, TooManyPointsForGeneratedEdgesFails) {
    std::string text = R"({"ModelData": {"points": [)";
    for (int i = 0; i < 5000; ++i) {
        text +=
            (i > 0 ? "," : "") + std::string(R"({"x": 0, "y": 0, "z": )") + std::to_string(i) + "}";
    }
    text += "]}}";
    TempDir dir;
    ModelData read;
    EXPECT_FALSE(ReadJsonText(dir, text, read));
}

// The caller passes the extension lower-cased and without its dot; only
// exactly "json" selects JSON.
TEST(ModelFileJsonTest, ExtensionSelectsTheFormat) {
    struct Case {
        const char* extension;
        bool json;
    };
    const std::vector<Case> cases = {{"json", true}, {"nrm", false},  {"bin", false},
                                     {"", false},    {"JSON", false}, {".json", false}};
    TempDir dir;
    const ModelData model = zavtest::SampleModel();
    for (const Case& c : cases) {
        const std::string path = dir.file("model");
        ASSERT_TRUE(WriteModelFile(c.extension, path, model)) << c.extension;
        EXPECT_EQ(c.json ? "{" : "ZAVM", ReadFile(path).substr(0, c.json ? 1 : 4)) << c.extension;
        ModelData read;
        ASSERT_TRUE(ReadModelFile(c.extension, path, read)) << c.extension;
        EXPECT_TRUE(zavtest::SameStoredFields(model, read)) << c.extension;
        // The other format's reader refuses the file.
        ModelData other;
        EXPECT_FALSE(ReadModelFile(c.json ? "nrm" : "json", path, other)) << c.extension;
    }
}

}  // namespace
