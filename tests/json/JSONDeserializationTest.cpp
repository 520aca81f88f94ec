// The request-body readers: their fixed JSONException messages and
// locations, the library errors they let through, and the all-or-nothing
// matrix reader.

#include "protocol/json/JSONDeserialization.h"

#include <algorithm>
#include <functional>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

namespace {

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

// A new parser for every call keeps state from one text out of the next. Syntax errors leave here
// as Poco exceptions.
Var Parse(const std::string& text) {
    Poco::JSON::Parser parser;
    return parser.parse(text);
}

Object::Ptr ParseObject(const std::string& text) {
    // Fits texts whose top level is an object; extract throws a bad cast for any other type.
    return Parse(text).extract<Object::Ptr>();
}

// How a call ended: "ok", "JSON <where>: <what>" for the readers' own
// errors, or "Poco <kind>: <message>" for the library's.
std::string Outcome(const std::function<void()>& call) {
    // Exceptions of other types are not caught here, so they fail the running test instead of
    // turning into an outcome text.
    try {
        call();
        return "ok";
    } catch (const Norvek::JSONException& e) {
        return std::string("JSON ") + e.full_description();
    } catch (const Poco::Exception& e) {
        return std::string("Poco ") + e.name() + ": " + e.message();
    }
}

// The message part is empty, so this equals both a whole outcome without a message and what Kind
// leaves of a longer one.
const std::string kNullPointer = "Poco Null pointer: ";
const std::string kEmptyValue = "Poco Invalid access: Can not convert empty value.";
const std::string kBadCast = "Poco Bad cast exception: ";
const std::string kTooLarge = "Poco Out of range: Value too large.";

// The library's kind of error alone, for messages that name its internal
// type names.
std::string Kind(const std::string& outcome) {
    // Outcomes that are not the library's stay whole, so a mismatch still shows the full text. For
    // the others the cut falls after the first ": ", and "Poco Null pointer: x" becomes "Poco Null
    // pointer: ".
    if (outcome.rfind("Poco ", 0) != 0) return outcome;
    return outcome.substr(0, outcome.find(": ") + 2);
}

TEST(JSONDeserialization, ValidatorsRaiseFixedMessages) {
    EXPECT_EQ(Outcome([] { JSONDeserialization::CheckValidVar(Var()); }),
              "JSON CheckValidVar(49): Missing request body");
    // A zero is a value; what counts as a missing body is a Var that holds nothing.
    EXPECT_EQ(Outcome([] { JSONDeserialization::CheckValidVar(Var(0)); }), "ok");

    const Object::Ptr object = ParseObject(R"({"a": null, "b": 1})");
    EXPECT_EQ(Outcome([&] {
                  JSONDeserialization::CheckObjectHasKeys(object, {"a", "b"});
              }),
              "ok")
        << "a member holding null counts as present";
    EXPECT_EQ(Outcome([&] {
                  // Both "c" and "d" are absent, and the message names the first one in the order
                  // of the list.
                  JSONDeserialization::CheckObjectHasKeys(object, {"b", "c", "d"});
              }),
              "JSON CheckObjectHasKeys(31): Key 'c' not found");
    // With no keys to look up the null pointer is not touched, so the call passes; one key is
    // enough to raise the library's null pointer error.
    EXPECT_EQ(Outcome([] { JSONDeserialization::CheckObjectHasKeys(nullptr, {}); }), "ok");
    EXPECT_EQ(Kind(Outcome([] { JSONDeserialization::CheckObjectHasKeys(nullptr, {"a"}); })),
              kNullPointer);
    // Here null is caught before the key check and reported under the wrapper's name. A valid
    // object goes on to CheckObjectHasKeys, which is why the next error carries that method's
    // name.
    EXPECT_EQ(Outcome([] { JSONDeserialization::CheckValidObject(nullptr, {"a"}, "Wrapper"); }),
              "JSON CheckValidObject(40): Key 'Wrapper' is not an object");
    EXPECT_EQ(Outcome([&] { JSONDeserialization::CheckValidObject(object, {"x"}, "Wrapper"); }),
              "JSON CheckObjectHasKeys(31): Key 'x' not found");
}

TEST(JSONDeserialization, IsNumericAcceptsNumbersAndBooleansOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[5]", "ok"},
        {"[-2.5]", "ok"},
        {"[true]", "ok"},
        {R"(["5"])", "JSON IsNumeric(21): Value 5 is not a number"},
        // Arrays and objects appear as the library writes them.
        {"[[1, 2]]", "JSON IsNumeric(21): Value [\n  1,\n  2\n] is not a number"},
        {"[null]", kEmptyValue},
    };
    for (const auto& c : cases) {
        // Wrapping the value in an array gives it the type the parser would give it inside a
        // request. A JSON null comes out as an empty Var, hence the library's error for empty
        // values.
        const Var value = Parse(c.first).extract<Array::Ptr>()->get(0);
        EXPECT_EQ(Outcome([&] { JSONDeserialization::IsNumeric(value); }), c.second) << c.first;
    }
}

TEST(JSONDeserialization, RetrieveNumericKeyFromVar) {
    struct Case {
        Var body;
        std::string outcome;
        float value;
    };
    // Text is refused even when it spells a number, while a boolean counts as 1 or 0. The value
    // 1e39 is valid JSON but exceeds the float limit of about 3.4e38, and the library's range
    // error passes through unchanged.
    const std::vector<Case> cases = {
        {Parse(R"({"Exposure": 5})"), "ok", 5.0f},
        {Parse(R"({"Exposure": 0.1})"), "ok", 0.1f},
        {Parse(R"({"Exposure": true})"), "ok", 1.0f},
        {Parse(R"({"Exposure": "5"})"), "JSON IsNumeric(21): Value 5 is not a number", 0},
        {Parse(R"({"Exposure": null})"), kEmptyValue, 0},
        {Parse(R"({})"), "JSON CheckObjectHasKeys(31): Key 'Exposure' not found", 0},
        {Var(), "JSON CheckValidVar(49): Missing request body", 0},
        // The library's own text would name its internal type names.
        {Parse("[1]"), kBadCast + "the body must be a JSON object, not an array", 0},
        {Var(7), kBadCast + "the body must be a JSON object, not a number", 0},
        {Var(true), kBadCast + "the body must be a JSON object, not a boolean", 0},
        {Var(std::string("text")), kBadCast + "the body must be a JSON object, not text", 0},
        {Parse(R"({"Exposure": 1e39})"), kTooLarge, 0},
        {Parse(R"({"Exposure": -1e39})"), "Poco Out of range: Value too small.", 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // No accepted case expects -1, so a call that returned without a result could not pass by
        // chance.
        float value = -1.0f;
        const std::string outcome = Outcome([&] {
            value = JSONDeserialization::RetrieveNumericKeyFromVar<float>(c.body, "Exposure");
        });
        EXPECT_EQ(outcome, c.outcome) << "case " << i;
        // The value column of a failing case is a filler and is not compared.
        if (c.outcome == "ok") {
            EXPECT_EQ(value, c.value) << "case " << i;
        }
    }
    // The range depends on the type asked for: the 1e39 refused as float above fits a double.
    EXPECT_EQ(JSONDeserialization::RetrieveNumericKeyFromVar<double>(
                  Parse(R"({"Framerate": 1e39})"), "Framerate"),
              1e39);
}

// The elements are 100 to 115, values that none of the matrix texts in these tests contain, so
// even one element written by a reader shows up in Same.
TMatrix<float> Marked() {
    TMatrix<float> matrix;
    for (int i = 0; i < 16; ++i) matrix.m[i] = 100.0f + static_cast<float>(i);
    return matrix;
}

bool Same(const TMatrix<float>& a, const TMatrix<float>& b) {
    return std::equal(a.m, a.m + 16, b.m);
}

// Builds an array of the numbers 0, 1, 2 and so on, putting the replacement at index 5, counted
// from zero. Elements("null") gives [0, 1, 2, 3, 4, null, 6, ..., 15]; an empty replacement leaves
// the 5 in place.
std::string Elements(const std::string& replaceFifth, int count = 16) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += i == 5 && !replaceFifth.empty() ? replaceFifth : std::to_string(i);
    }
    return text + "]";
}

// A matrix is read completely or not at all.
TEST(JSONDeserialization, MatrixReaderAllOrNothing) {
    // A wrong element count and an unreadable element are told apart by the number in the message.
    // The bad element has five good ones before it, so a reader that stored elements as it went
    // would have changed the matrix by then.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {Elements("", 15), "JSON JsonToObject(168): Invalid matrix."},
        {Elements("", 17), "JSON JsonToObject(168): Invalid matrix."},
        {"[]", "JSON JsonToObject(168): Invalid matrix."},
        {Elements(R"("abc")"), "JSON JsonToObject(179): Invalid matrix."},
        {Elements("null"), "JSON JsonToObject(179): Invalid matrix."},
        {Elements("[1]"), "JSON JsonToObject(179): Invalid matrix."},
        {Elements(R"({"a": 1})"), "JSON JsonToObject(179): Invalid matrix."},
        {Elements("1e39"), "JSON JsonToObject(179): Invalid matrix."},
    };
    for (const auto& c : failures) {
        TMatrix<float> matrix = Marked();
        const Array::Ptr array = Parse(c.first).extract<Array::Ptr>();
        EXPECT_EQ(Outcome([&] { JSONDeserialization::JsonToObject(array, matrix); }), c.second)
            << c.first;
        EXPECT_TRUE(Same(matrix, Marked())) << c.first << " changed the matrix";
    }
    TMatrix<float> matrix = Marked();
    // A null array is the library's error, not "Invalid matrix.", and only its kind is compared.
    EXPECT_EQ(Kind(Outcome([&] { JSONDeserialization::JsonToObject(Array::Ptr(), matrix); })),
              kNullPointer);

    // The matrix reader is more lenient than IsNumeric: the text "2.5" is converted here, whereas
    // a numeric key given as text is refused.
    const std::vector<std::pair<std::string, float>> accepted = {
        {R"("2.5")", 2.5f}, {"true", 1.0f}, {"false", 0.0f}, {"-0.1", -0.1f}};
    for (const auto& c : accepted) {
        TMatrix<float> read = Marked();
        JSONDeserialization::JsonToObject(Parse(Elements(c.first)).extract<Array::Ptr>(), read);
        for (int i = 0; i < 16; ++i) {
            // The remaining elements must equal their own index, which also proves that the
            // array's order is the order of m.
            EXPECT_EQ(read.m[i], i == 5 ? c.second : static_cast<float>(i))
                << c.first << " at " << i;
        }
    }
}

TEST(JSONDeserialization, ParseReference) {
    // The identity reads the same by rows and by columns, so this test says nothing about element
    // order; the test above covers that.
    const std::string identity = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
    TMatrix<float> matrix = Marked();
    JSONDeserialization::ParseReference(Parse(R"({"ReferenceMatrix": )" + identity + "}"), matrix,
                                        "ReferenceMatrix");
    EXPECT_TRUE(Same(matrix, TMatrix<float>::Identity()));

    // A bare array is read whatever the key.
    matrix = Marked();
    JSONDeserialization::ParseReference(Parse(identity), matrix, "TransformationMatrix");
    EXPECT_TRUE(Same(matrix, TMatrix<float>::Identity()));

    // An object without the key, or with a member that is no array.
    for (const char* body : {R"({"ReferenceMatrix": [1]})", R"({"Other": [1]})",
                             R"({"TransformationMatrix": {"a": 1}})"}) {
        // Filled anew for each body, so a change made by one cannot be blamed on the next.
        matrix = Marked();
        const std::string outcome = Outcome([&] {
            JSONDeserialization::ParseReference(Parse(body), matrix, "TransformationMatrix");
        });
        // In the first two bodies the array [1] sits under another key. Had it been read anyway,
        // its length would have given "Invalid matrix."; the null pointer error shows that only
        // the requested key is looked up.
        EXPECT_EQ(Kind(outcome), kNullPointer) << body;
        EXPECT_TRUE(Same(matrix, Marked())) << body;
    }

    // Bodies that hold no matrix pass without error and leave it untouched.
    for (const Var& body : {Var(), Var(3), Var(std::string("text")), Var(true)}) {
        matrix = Marked();
        EXPECT_EQ(
            Outcome([&] { JSONDeserialization::ParseReference(body, matrix, "ReferenceMatrix"); }),
            "ok");
        EXPECT_TRUE(Same(matrix, Marked()));
    }
}

TEST(JSONDeserialization, ModelIdentity) {
    // For a failing case, name and id are what the data must hold after the error.
    struct Case {
        std::string body;
        std::string outcome;
        std::string name;
        int id;
    };
    // Members inside "TargetID" win over those beside it, and a "TargetID" that is no object is an
    // error, not a reason to use the outer ones. Conversion is loose: 3.7 is cut to 3, 12 becomes
    // "12" and "8" becomes 8. The value 5e9 is above the int limit of 2147483647. A missing key is
    // found before anything is stored, so the name stays "old".
    const std::vector<Case> cases = {
        {R"({"name": "Wand", "id": 3})", "ok", "Wand", 3},
        {R"({"TargetID": {"name": "Inner", "id": 4}, "name": "Outer", "id": 5})", "ok", "Inner", 4},
        {R"({"name": "Wand", "id": 3.7})", "ok", "Wand", 3},
        {R"({"name": 12, "id": "8"})", "ok", "12", 8},
        {R"({"TargetID": 7, "name": "Outer", "id": 5})",
         "JSON CheckValidObject(40): Key 'TargetID' is not an object", "old", 0},
        {R"({"id": 3})", "JSON CheckObjectHasKeys(31): Key 'name' not found", "old", 0},
        {R"({"TargetID": {"name": "Inner"}})", "JSON CheckObjectHasKeys(31): Key 'id' not found",
         "old", 0},
        // The name is set before the id fails.
        {R"({"name": "New", "id": null})", kEmptyValue, "New", 0},
        {R"({"name": "New", "id": 5e9})", kTooLarge, "New", 0},
    };
    for (const Case& c : cases) {
        // The starting values differ from those of every accepted case, so a reader that stored
        // nothing would be noticed.
        ModelIDData data{"old", 0};
        EXPECT_EQ(Outcome([&] { JSONDeserialization::JsonToObject(ParseObject(c.body), data); }),
                  c.outcome)
            << c.body;
        EXPECT_EQ(data.name, c.name) << c.body;
        EXPECT_EQ(data.id, c.id) << c.body;
    }
    ModelIDData data;
    EXPECT_EQ(Kind(Outcome([&] { JSONDeserialization::JsonToObject(Object::Ptr(), data); })),
              kNullPointer);
}

TEST(JSONDeserialization, ModelStatus) {
    struct Case {
        std::string body;
        std::string outcome;
        std::string name;
        int status;
    };
    // The status is read as a boolean, so 2 is stored as 1. When both wrappers are present
    // "ModelStatus" is used, and either one fails the call if it is not an object, an empty array
    // included. With a null status the name has already been stored when the error comes.
    const std::vector<Case> cases = {
        {R"({"name": "Wand", "status": true})", "ok", "Wand", 1},
        {R"({"name": "Wand", "status": false})", "ok", "Wand", 0},
        {R"({"name": "Wand", "status": 2})", "ok", "Wand", 1},
        {R"({"name": "Wand", "status": 0})", "ok", "Wand", 0},
        {R"({"TargetStatus": {"name": "T", "status": true}})", "ok", "T", 1},
        {R"({"ModelStatus": {"name": "M", "status": true}, "TargetStatus": {"name": "T", "status": false}})",
         "ok", "M", 1},
        {R"({"ModelStatus": 5, "name": "Wand", "status": true})",
         "JSON CheckValidObject(40): Key 'ModelStatus' is not an object", "old", 7},
        {R"({"TargetStatus": [], "name": "Wand", "status": true})",
         "JSON CheckValidObject(40): Key 'TargetStatus' is not an object", "old", 7},
        {R"({})", "JSON CheckObjectHasKeys(31): Key 'name' not found", "old", 7},
        {R"({"ModelStatus": {"status": true}})",
         "JSON CheckObjectHasKeys(31): Key 'name' not found", "old", 7},
        {R"({"name": "New", "status": null})", kEmptyValue, "New", 7},
    };
    for (const Case& c : cases) {
        // A successful read stores 0 or 1, so a 7 afterwards proves that the status was not
        // touched.
        ModelStatusData data{"old", 7};
        EXPECT_EQ(Outcome([&] { JSONDeserialization::JsonToObject(ParseObject(c.body), data); }),
                  c.outcome)
            << c.body;
        EXPECT_EQ(data.name, c.name) << c.body;
        EXPECT_EQ(data.status, c.status) << c.body;
    }
}

// The readers take the parser's tree; the parser itself must refuse deep
// nesting with an error of its own rather than recurse without bound.
TEST(JSONDeserialization, ParserRefusesDeepNesting) {
    // The brackets balance, so the text is valid JSON and its depth is the one reason to refuse
    // it. The 100 levels below must still parse, which places the parser's limit somewhere between
    // the two.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(Parse(deep), Poco::JSON::JSONException);
    EXPECT_NO_THROW(Parse(std::string(100, '[') + std::string(100, ']')));
}

}  // namespace
