// The encoders against their golden texts, plus what the texts alone do not
// show: the indented form's key order, the mode byte for every character, and
// the shortest forms of doubles.

#include "protocol/json/JSONSerialization.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <sstream>

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "json/JSONGoldenTexts.h"
#include "protocol/json/JSONModelFormat.h"

namespace {

using JSONSerialization::ObjectToJson;

TEST(JSONSerialization, GoldenTexts) {
    for (const zavtest::JSONGoldenText& golden : zavtest::JSONGoldenTexts()) {
        SCOPED_TRACE(golden.name);
        EXPECT_EQ(golden.encode(), golden.text);
    }
}

// Written with indentation, as the REST answers are: one member per line in
// byte order of the keys, upper-case keys first.
TEST(JSONSerialization, IndentedPoseListsKeysInByteOrder) {
    DevicePose pose;
    pose.name = "Wand";
    std::ostringstream text;
    ObjectToJson(pose).stringify(text, 1);
    const std::string out = text.str();
    std::vector<std::size_t> positions;
    for (const char* key :
         {"\"Points\"", "\"TransformationMatrix\"", "\"id\"", "\"name\"", "\"uuid\""}) {
        positions.push_back(out.find(key));
        ASSERT_NE(positions.back(), std::string::npos) << key << " missing in\n" << out;
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << out;
}

// The mode travels as a one-character string, never as a number; every
// ASCII byte reads back as that same single character.
TEST(JSONSerialization, ModeByteIsOneCharacterString) {
    for (int mode = 0; mode < 128; ++mode) {
        std::ostringstream text;
        ObjectToJson(TrackerStatus{static_cast<std::uint8_t>(mode), 255}).stringify(text);
        Poco::JSON::Parser parser;
        const Poco::JSON::Object::Ptr inner =
            parser.parse(text.str()).extract<Poco::JSON::Object::Ptr>()->getObject("TrackerStatus");
        ASSERT_FALSE(inner.isNull()) << text.str();
        const Poco::Dynamic::Var value = inner->get("mode");
        ASSERT_TRUE(value.isString()) << text.str();
        EXPECT_EQ(value.extract<std::string>(), std::string(1, static_cast<char>(mode)));
        EXPECT_EQ(inner->getValue<int>("status"), 255);
    }
}

// The time stamp is the record's only double: shortest text for a double,
// plain up to a decimal exponent of 14.
TEST(JSONSerialization, TimestampShortestDoubleText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.1, "0.1"},
        {52.25, "52.25"},
        {1e14, "100000000000000"},
        {1e15, "1e+15"},
        {1e-15, "0.000000000000001"},
        {1e-16, "1e-16"},
        {1234.5678901234567, "1234.5678901234567"},
    };
    for (const auto& c : cases) {
        TrackerData data;
        data.timestamp = c.first;
        const std::string text = zavtest::CompactJson(ObjectToJson(data));
        EXPECT_NE(text.find("\"timestamp\":" + c.second + "}"), std::string::npos)
            << c.second << " in " << text;
    }
}

// Numbers that are not finite have no JSON text: every encoder writes them
// as null, so the answer stays readable and the finite numbers around them
// keep their values.
TEST(JSONSerialization, NonFiniteNumbersAreWrittenAsNull) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<Poco::JSON::Object()> encode;
        const char* finite;  // a finite number's text that must survive
    };
    const std::vector<Case> cases = {
        {"tracker data",
         [&] {
             TrackerData data;
             data.timestamp = std::numeric_limits<double>::quiet_NaN();
             DataPoint point;
             point.position = TVector<float>(inf, -inf, 0.5f);
             data.data_points.push_back(point);
             DevicePose pose;
             pose.transformation_matrix = TMatrix<float>::Identity();
             pose.transformation_matrix(0, 3) = nan;
             data.target_poses.push_back(pose);
             return ObjectToJson(data);
         },
         "0.5"},
        {"camera configuration",
         [&] {
             CameraConfiguration configuration;
             configuration.shutter = inf;
             configuration.gain = 2.5f;
             configuration.shutter_range = TPoint<float>(nan, 1.0f);
             configuration.supported_framerates = {60.0f, inf};
             return ObjectToJson(configuration);
         },
         "2.5"},
        {"tracker configuration",
         [&] {
             TrackerConfiguration configuration;
             configuration.stereo_epi_eps = nan;
             configuration.distance_eps = 0.25f;
             return ObjectToJson(configuration);
         },
         "0.25"},
        {"reference matrix",
         [&] {
             TMatrix<float> m = TMatrix<float>::Identity();
             m(1, 3) = -inf;
             m(2, 3) = 0.75f;
             return ObjectToJson("ReferenceMatrix", m);
         },
         "0.75"},
        {"model",
         [&] {
             ModelData model;
             model.points = {TVector<float>(nan, 0.125f, 0.0f)};
             model.edges = {{inf}};
             return ObjectToJson(model);
         },
         "0.125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = zavtest::CompactJson(c.encode());
        for (const char* word : {"nan", "inf", "NaN", "Inf"})
            EXPECT_EQ(text.find(word), std::string::npos) << text;
        EXPECT_NE(text.find("null"), std::string::npos) << text;
        EXPECT_NE(text.find(c.finite), std::string::npos) << text;
        Poco::JSON::Parser parser;
        EXPECT_NO_THROW(parser.parse(text)) << text;
    }
}

}  // namespace
