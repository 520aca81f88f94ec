/*
 * Sends real HTTP requests to a REST server running in the test process and checks status, headers
 * and JSON text of its answers. The fixture supplies the port, the server and a fake tracker. A
 * test sets values on the fake, sends a request, then compares the answer and often the calls the
 * fake recorded. Most tests walk a table of cases against one server, so recorded calls and
 * changed settings carry over from row to row within a test. Message texts are compared exactly
 * almost throughout, so rewording an answer in the handler means changing the tables here too.
 */
#include "remote/rest/DoroRequestHandler.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"
#include "protocol/json/JSONSerialization.h"
#include "rest/RestServerFixture.h"

namespace {

using resttest::Get;
using resttest::Http;
using resttest::Post;
using resttest::Reply;
using resttest::RequestOptions;
using HandlerTest = resttest::RestServerTest;

// Values are compared character for character, so the two blanks before OPTIONS in Allow belong to
// the expectation, while Access-Control-Allow-Methods has one. Changing either in the handler
// breaks nearly every test that checks headers.
const std::vector<std::pair<std::string, std::string>> kCrossOriginHeaders = {
    {"Allow", "GET, POST,  OPTIONS"},       {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
    {"Access-Control-Allow-Origin", "*"},   {"Access-Control-Allow-Headers", "Content-Type"},
    {"Access-Control-Expose-Headers", "*"}, {"Access-Control-Allow-Credentials", "true"},
};

// Uses EXPECT rather than ASSERT so that one wrong header does not hide the others. The header
// name is streamed into the failure because all of them fail on the same source line.
void ExpectCrossOriginHeaders(const Reply& reply) {
    for (const auto& header : kCrossOriginHeaders) {
        EXPECT_EQ(reply.Header(header.first), header.second) << header.first;
    }
}

// Bodies are compared as text, so the indent of 1 has to match the one the handler writes with.
// Another indent would give equal JSON but different bytes, and the comparisons would fail.
std::string Indented(const Poco::JSON::Object& object) {
    std::ostringstream text;
    object.stringify(text, 1);
    return text.str();
}

// Builds the text of a JSON array of rising numbers. std::to_string writes six decimals, so
// Matrix(3) gives [1.000000,2.000000,3.000000] and Matrix(16, 2.0f) runs from 2 to 17. Counts
// other than 16 serve as malformed matrices.
std::string Matrix(int count, float first = 1.0f) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::to_string(first + i);
    return text + "]";
}

// Covers the choice between 200, 400, 404 and 405. A path without the root segment gives 404, a
// path with it but no matching endpoint gives 400, and an unsupported method gives 405 whatever
// the path.
TEST_F(HandlerTest, RoutingFindsTheEndpointBelowTheRootSegmentAnywhereInThePath) {
    struct Case {
        std::string method;
        std::string path;
        int status;
        std::string message;  // empty: a data answer
    };
    // Empty segments and a trailing slash do not matter, and %45 is decoded to E before the
    // lookup. The endpoint may even stand before the root segment, but one further segment on
    // either side spoils the match. Case counts: a wrong endpoint name gives 400, a wrong root
    // name 404. Start exists for POST alone, so GET on it is a wrong request, and PATCH on
    // /anything gives 405 rather than 404 because the method is judged first.
    const std::vector<Case> cases = {
        {"GET", "/ZAVapi/GetExposure", 200, ""},
        {"GET", "//ZAVapi//GetExposure/", 200, ""},
        {"GET", "/GetExposure/ZAVapi", 200, ""},
        {"GET", "/ZAVapi/Get%45xposure", 200, ""},
        {"GET", "/other/ZAVapi/GetExposure", 400, "Wrong request"},
        {"GET", "/ZAVapi", 400, "Wrong request"},
        {"GET", "/ZAVapi/GetExposure/More", 400, "Wrong request"},
        {"GET", "/ZAVapi/getexposure", 400, "Wrong request"},
        {"GET", "/zavapi/GetExposure", 404, "HTTP_ERROR: Missing root endpoint."},
        {"GET", "/", 404, "HTTP_ERROR: Missing root endpoint."},
        {"POST", "/ZAVapi/GetExposure", 400, "Wrong request"},
        {"GET", "/ZAVapi/Start", 400, "Wrong request"},
        {"PUT", "/ZAVapi/GetExposure", 405, "Method Not Allowed"},
        {"DELETE", "/ZAVapi/Start", 405, "Method Not Allowed"},
        {"PATCH", "/anything", 405, "Method Not Allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const Reply reply = Http(port, c.method, c.path);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Type"), "application/json");
        ExpectCrossOriginHeaders(reply);
        // For the data answers only status and headers are checked here; their contents have a
        // test of their own.
        if (!c.message.empty()) {
            EXPECT_EQ(reply.body, Indented(Norvek::DoroRequestHandler::create_body(c.message)));
        }
    }
    // HEAD stays out of the table because its answer carries no body, so the comparison with the
    // error text could not hold.
    EXPECT_EQ(Http(port, "HEAD", "/ZAVapi/GetExposure").status, 405);
}

// The path plays no part: /nothing/here lacks the root segment and would give 404 to a GET, yet
// OPTIONS answers 200. With no body there must be no Content-Type either.
TEST_F(HandlerTest, OptionsAnswersTheSixHeadersWithoutBody) {
    for (const std::string path : {"/ZAVapi/Start", "/nothing/here"}) {
        const Reply reply = Http(port, "OPTIONS", path);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.reason, "OK");
        ExpectCrossOriginHeaders(reply);
        EXPECT_FALSE(reply.Has("Content-Type"));
        EXPECT_TRUE(reply.body.empty());
    }
}

// Walks the handler's own tables, so a newly added endpoint is requested without a change to the
// loops. The two size checks do fail then, until the numbers here are raised.
TEST_F(HandlerTest, EveryEndpointOfBothTablesIsReachable) {
    ASSERT_EQ(Norvek::DoroRequestHandler::GetEndpoints().size(), 20u);
    ASSERT_EQ(Norvek::DoroRequestHandler::PostEndpoints().size(), 20u);
    for (const auto& entry : Norvek::DoroRequestHandler::GetEndpoints()) {
        // The two streams are covered by their own tests.
        if (entry.first.find("Stream") != std::string::npos) continue;
        // The query Alpha names a model the fake knows. Endpoints that look up a target need it to
        // reach 200; the others are expected to answer 200 with it as well.
        const Reply reply = Get(port, "/ZAVapi/" + entry.first + "?Alpha");
        EXPECT_EQ(reply.status, 200) << entry.first << ": " << reply.body;
    }
    for (const auto& entry : Norvek::DoroRequestHandler::PostEndpoints()) {
        const Reply reply = Post(port, "/ZAVapi/" + entry.first);
        // No body is passed, so endpoints that read one answer 400 for the missing body. That
        // still proves the name was found, which is why the routing message is ruled out instead
        // of demanding status 200.
        EXPECT_NE(reply.Message(), "Wrong request") << entry.first;
    }
}

// Pins the key names and value shapes of the GET answers. The uncalibrated cameras 1 and 3 set
// here come back as the KEY1 and KEY3 addresses, and a systemCheck of 0 comes back as the text OK.
TEST_F(HandlerTest, GetEndpointsAnswerTheTrackersValues) {
    tracker->systemCheck = 0;
    tracker->uncalibrated = {1, 3};
    struct Case {
        std::string path;
        std::string expected;  // the answer written compactly
    };
    // A Poco JSON object writes its keys in sorted order unless told to keep insertion order. The
    // expected texts therefore list them alphabetically, as with max before min.
    const std::vector<Case> cases = {
        {"GetExposure", R"({"Exposure":1.5})"},
        {"GetExposureRange", R"({"ExposureRange":{"max":8,"min":0.5}})"},
        {"GetFramerate", R"({"Framerate":60})"},
        {"GetPositionFilter", R"({"PositionFilter":0.25})"},
        {"GetOrientationFilter", R"({"OrientationFilter":0.5})"},
        {"SystemCheck", R"({"StatusMessage":"OK"})"},
        {"GetTargetStatus?Alpha", R"({"TargetStatus":true})"},
        {"GetTargetList", R"({"TargetList":["Alpha","Beta"]})"},
        {"GetSupportedFramerates", R"({"SupportedFramerates":[30,60,120]})"},
        {"GetTargetMarkers?Alpha",
         R"({"TargetMarkers":[{"x":0.5,"y":0.25,"z":0},{"x":1,"y":2,"z":3}]})"},
        {"GetVersionInfo", R"({"version":"9.8.7"})"},
        {"GetTargetInfo?Beta", R"({"Target":{"id":42,"name":"Beta","uuid":"uuid-Beta"}})"},
        {"SendModelID?Alpha", R"({"id":42})"},
        {"GetMeasuredFramerate", R"({"MeasuredFramerate":59.5})"},
        {"GetUncalibratedCameraUrls",
         R"({"UncalibratedCameraUrls":["http://www.norvek.example/zavsw/calibrations/kesa_KEY1.cam",)"
         R"("http://www.norvek.example/zavsw/calibrations/kesa_KEY3.cam"]})"},
    };
    for (const Case& c : cases) {
        const Reply reply = Get(port, "/ZAVapi/" + c.path);
        // ASSERT ends the whole test here, since an error answer has none of the expected keys.
        // The rows after a failing one are not tried.
        ASSERT_EQ(reply.status, 200) << c.path << ": " << reply.body;
        std::ostringstream compact;
        // Parsing the answer and writing it again with indent 0 removes line breaks and blanks, so
        // the table checks content only. The layout is checked separately against Indented().
        reply.Json()->stringify(compact, 0);
        EXPECT_EQ(compact.str(), c.expected) << c.path;
    }
    tracker->uncalibrated.clear();
    // With no uncalibrated cameras the key must still be present and hold an empty array. A
    // missing key would make getArray return a null pointer, and the size could not be read.
    EXPECT_EQ(Get(port, "/ZAVapi/GetUncalibratedCameraUrls")
                  .Json()
                  ->getArray("UncalibratedCameraUrls")
                  ->size(),
              0u);
}

// Expected bodies come from the same encoders, so this checks that the endpoints pass on the right
// record, not how the encoders write it. The frame must equal SampleFrame(7), and the reference is
// the identity as long as no request has set one.
TEST_F(HandlerTest, SingleMeasurementAndReferenceUseTheRecordEncoders) {
    const Reply frame = Get(port, "/ZAVapi/GetSingleMeasurement");
    ASSERT_EQ(frame.status, 200);
    EXPECT_EQ(
        frame.body,
        Indented(JSONSerialization::ObjectToJson(resttest::FakeTrackerInterface::SampleFrame(7))));
    const Reply reference = Get(port, "/ZAVapi/GetReference");
    EXPECT_EQ(reference.body, Indented(JSONSerialization::ObjectToJson(
                                  "ReferenceMatrix", TMatrix<float>::Identity())));
}

TEST_F(HandlerTest, AnswersAreIndentedJsonWithTheCrossOriginHeaders) {
    const Reply reply = Get(port, "/ZAVapi/GetVersionInfo");
    Poco::JSON::Object expected;
    expected.set("version", "9.8.7");
    EXPECT_EQ(reply.body, Indented(expected));
    // The line break proves that the body really is indented, which holds only for an indent above
    // 0.
    EXPECT_NE(reply.body.find('\n'), std::string::npos);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
    ExpectCrossOriginHeaders(reply);
}

TEST_F(HandlerTest, PlainAnswersCarryTheirLengthAndKeepTheConnectionOpen) {
    // Enough cameras for an answer larger than one network buffer.
    for (unsigned int camera = 0; camera < 100; ++camera) tracker->uncalibrated.push_back(camera);
    struct Case {
        std::string method;
        std::string path;
        int status;
    };
    // The order mixes data, error and empty answers and ends with a plain GET. If one answer
    // declared a wrong length, the next read would start in the middle of a body or wait for bytes
    // that do not come, so an error shows in the row after it at the latest.
    const std::vector<Case> cases = {
        {"GET", "/ZAVapi/GetVersionInfo", 200},
        {"GET", "/ZAVapi/GetUncalibratedCameraUrls", 200},
        {"GET", "/ZAVapi/GetSingleMeasurement", 200},
        {"GET", "/zavapi/GetExposure", 404},
        {"GET", "/ZAVapi/Start", 400},
        {"PUT", "/ZAVapi/GetExposure", 405},
        {"OPTIONS", "/ZAVapi/GetExposure", 200},
        {"POST", "/ZAVapi/CloseStreams", 200},
        {"GET", "/ZAVapi/GetVersionInfo", 200},
    };
    // Every answer on one connection, each read by its length alone.
    resttest::KeptConnection connection(port);
    for (const Case& c : cases) {
        const Reply reply = connection.Request(c.method, c.path);
        // Once an answer has been misread, the position in the stream is lost and later rows would
        // fail for no reason of their own, so the test stops.
        ASSERT_EQ(reply.status, c.status) << c.method << " " << c.path;
        // The reference body comes from the same request on a fresh connection. Each row thus runs
        // twice on the server, so a new row needs a request whose answer does not change when it
        // is repeated.
        EXPECT_EQ(reply.body, Http(port, c.method, c.path).body) << c.method << " " << c.path;
        EXPECT_NE(Poco::toLower(reply.Header("Connection")), "close") << c.path;
    }
    // Confirms that the large row really was large. One address takes at least 58 characters, so
    // 100 cameras give over 5,800, well past 4,096.
    EXPECT_GT(Get(port, "/ZAVapi/GetUncalibratedCameraUrls").body.size(), 4096u);
}

// Checks both sides of a POST: the message the client gets and the call that reaches the tracker,
// written as the method name followed by its arguments.
TEST_F(HandlerTest, PostEndpointsCallTheTrackerAndAnswerTheirMessages) {
    struct Case {
        std::string endpoint;
        std::string body;
        std::string message;
        std::vector<std::string> calls;
    };
    // Some rows pin conversions. Exposure true becomes SetShutter 1, and a status of 2 counts as
    // true, giving SetModelStatus Alpha 1. SetTargetStatus takes its fields either wrapped in
    // ModelStatus or directly at the top level. Pause ignores the text in its body. The three
    // Close rows list no calls, so only their message is checked.
    const std::vector<Case> cases = {
        {"Start", "", "Server Started", {"Start"}},
        {"Pause", "anything", "Server on Pause", {"Pause"}},
        {"DisableImageTransfer",
         "",
         "Image transfer disabled successfully",
         {"SetGroupTransfer 0 0", "SetGroupTransfer 1 0"}},
        {"EnableImageTransfer",
         "",
         "Image transfer enabled successfully",
         {"SetGroupTransfer 0 1", "SetGroupTransfer 1 1"}},
        {"DisableTremorFilter", "", "Tremor Filter disabled successfully", {"DisableTremorFilter"}},
        {"EnableTremorFilter", "", "Tremor Filter enabled successfully", {"EnableTremorFilter"}},
        {"SetFramerate",
         R"({"Framerate": 120})",
         "Frame rate set successfully",
         {"SetFramerate 120"}},
        {"SetExposure",
         R"({"Exposure": 500})",
         "Exposure time set successfully",
         {"SetShutter 500"}},
        {"SetExposure",
         R"({"Exposure": true})",
         "Exposure time set successfully",
         {"SetShutter 1"}},
        {"SetPositionFilter",
         R"({"PositionFilter": 0.5})",
         "Position Filter set successfully",
         {"SetPositionFilter 0.5"}},
        {"SetOrientationFilter",
         R"({"OrientationFilter": 0.75})",
         "Orientation Filter set successfully",
         {"SetOrientationFilter 0.75"}},
        {"EnableFiltering", "", "Filtering Enabled", {"EnableFiltering"}},
        {"DisableFiltering", "", "Filtering Disabled", {"DisableFiltering"}},
        {"SetTargetStatus",
         R"({"ModelStatus": {"name": "Beta", "status": false}})",
         "Model Status correctly set",
         {"SetModelStatus Beta 0"}},
        {"SetTargetStatus",
         R"({"name": "Alpha", "status": 2})",
         "Model Status correctly set",
         {"SetModelStatus Alpha 1"}},
        {"SetTargetId",
         R"({"TargetID": {"name": "Alpha", "id": 9}})",
         "Target ID correctly set",
         {"SetModelID Alpha 9"}},
        {"CloseImageStream", "", "Image streams successfully closed", {}},
        {"CloseDataStream", "", "Data streams successfully closed", {}},
        {"CloseStreams", "", "Image and Data streams successfully closed", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + c.body);
        const Reply reply = Post(port, "/ZAVapi/" + c.endpoint, c.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.Message(), c.message);
        ExpectCrossOriginHeaders(reply);
        // Calls recorded by earlier rows are not cleared. A row proves something only if its call
        // text differs from those before it, as 500 and 1 do in the two exposure rows.
        for (const std::string& call : c.calls) EXPECT_TRUE(tracker->Called(call)) << call;
    }
}

TEST_F(HandlerTest, StartAndPauseUseOneCallerKeyForAllRequests) {
    // A Pause must undo a Start made by an earlier request: both present the
    // same key, which outlives the requests.
    for (int i = 0; i < 3; ++i) {
        Post(port, "/ZAVapi/Start");
        Post(port, "/ZAVapi/Pause");
    }
    // Both lists hold one pointer per call. The sizes are asserted before indexing, and every key
    // is then compared with the first Start's, so three requests of each kind must all present the
    // same non-null pointer.
    const auto starts = tracker->StartCallers();
    const auto pauses = tracker->PauseCallers();
    ASSERT_EQ(starts.size(), 3u);
    ASSERT_EQ(pauses.size(), 3u);
    EXPECT_NE(starts[0], nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(starts[i], starts[0]);
        EXPECT_EQ(pauses[i], starts[0]);
    }
}

TEST_F(HandlerTest, BodyReadersAnswerTheirErrors) {
    // Every endpoint that reads an object says so, not the library's
    // internal type names.
    const std::string kNotAnObject =
        "JSON ERROR: Bad cast exception: the body must be a JSON object, not an array";
    struct Case {
        std::string endpoint;
        std::string body;
        std::string message;  // exact, or a prefix ending in ": "
    };
    // Shows the order of the checks: a body must be usable, then be an object, then hold the key,
    // then hold a number, and only then is the value judged. Reference endpoints also accept a
    // bare array, so Matrix(15) fails on its length rather than as a non-object. Null under
    // Exposure gives an UNHANDLE_ERROR whose remaining text is left open. The cast error starts
    // with JSON ERROR, written with a blank, unlike the JSON_ERROR of the other rows.
    const std::vector<Case> cases = {
        {"SetExposure", R"({"Exposure": "5"})", "JSON_ERROR: Value 5 is not a number"},
        {"SetExposure", "null", "JSON_ERROR: Missing request body"},
        {"SetExposure", "", "JSON_ERROR: Missing request body"},
        {"SetExposure", "not json at all", "JSON_ERROR: Missing request body"},
        {"SetExposure", "{}", "JSON_ERROR: Key 'Exposure' not found"},
        {"SetExposure", R"({"Exposure": null})", "UNHANDLE_ERROR: "},
        {"SetExposure", "[1, 2]", kNotAnObject},
        {"SetPositionFilter", "[0.5]", kNotAnObject},
        {"SetExposure", R"({"Exposure": 5000})", "TrackerException:MSG_OUT_OF_RANGE shutter"},
        {"SetFramerate", R"({"Framerate": 7})", "TrackerException:MSG_NOT_SUPPORTED 7 fps"},
        {"SetTargetStatus", "", "JSON_ERROR: Missing request body"},
        {"SetTargetStatus", R"({"name": "Gamma", "status": true})",
         "TrackerException:MSG_MODEL_NOT_FOUND: Model Gamma not found"},
        {"SetTargetStatus", R"({"status": true})", "JSON_ERROR: Key 'name' not found"},
        {"SetTargetStatus", "[1]", kNotAnObject},
        {"SetTargetId", "[1]", kNotAnObject},
        {"SetReference", Matrix(15), "JSON_ERROR: Invalid matrix."},
        {"SetReference", R"({"ReferenceMatrix": )" + Matrix(17) + "}",
         "JSON_ERROR: Invalid matrix."},
        {"SetReference", "5", "JSON_ERROR: Missing request body"},
        {"SetReference", "", "JSON_ERROR: Missing request body"},
        {"SetRelativeReference", "true", "JSON_ERROR: Missing request body"},
        {"SetReference", R"({"ReferenceMatrix": )" + Matrix(15) + "}",
         "JSON_ERROR: Invalid matrix."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.endpoint + " " + c.body);
        const Reply reply = Post(port, "/ZAVapi/" + c.endpoint, c.body);
        EXPECT_EQ(reply.status, 400);
        const std::string message = reply.Message();
        // A message ending in a colon and a blank is taken as a prefix: the answer must start with
        // it and go on after it. Only the UNHANDLE_ERROR row uses this. The size test comes first
        // because size() - 2 would wrap around for a shorter text.
        if (c.message.size() >= 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
            EXPECT_GT(message.size(), c.message.size()) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
    // None of the refused matrices reached the tracker.
    EXPECT_FALSE(tracker->Called("SetReference"));
    EXPECT_FALSE(tracker->Called("SetReferenceAbsolute"));
    // The refused exposure must not appear among the recorded calls either.
    EXPECT_FALSE(tracker->Called("SetShutter 5000"));
}

// Every endpoint that reads a body says the same of one it cannot use: none,
// JSON null, a bare number, text or boolean, or no JSON.
TEST_F(HandlerTest, EveryBodyReaderAnswersAMissingBodyAlike) {
    // Counting the endpoints keeps the test from passing with nothing done, as it would if no
    // entry had readsBody set.
    std::size_t readers = 0;
    for (const auto& entry : Norvek::DoroRequestHandler::PostEndpoints()) {
        if (!entry.second.readsBody) continue;
        ++readers;
        for (const std::string body : {"", "null", "5", "\"x\"", "true", "not json"}) {
            SCOPED_TRACE(entry.first + " " + body);
            const Reply reply = Post(port, "/ZAVapi/" + entry.first, body);
            EXPECT_EQ(reply.status, 400);
            EXPECT_EQ(reply.Message(), "JSON_ERROR: Missing request body");
        }
    }
    EXPECT_EQ(readers, 8u);
    // Eight endpoints with six bodies make 48 requests, none of which may leave a recorded call.
    // The body therefore has to be judged before the tracker is touched.
    EXPECT_TRUE(tracker->Calls().empty());
}

// A body within the byte limit whose parse would cost far more than its
// bytes is refused before it is parsed; what the endpoints need passes, and
// an endpoint that reads no body never parses one.
TEST_F(HandlerTest, BodiesThatWouldCostTooMuchToParseAreRefused) {
    const std::string kTooComplex = "JSON_ERROR: Request body too complex.";
    // Puts the glue between the copies only, so repeat("0", 3, ",") gives 0,0,0 and the result
    // stays valid JSON inside brackets.
    auto repeat = [](const std::string& text, std::size_t count, const std::string& glue) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += (i ? glue : "") + text;
        return out;
    };
    // 21,845 empty objects: within 64 KiB.
    const std::string objects = "[" + repeat("{}", 21845, ",") + "]";
    // The text takes 2 x 21,845 characters for the objects, 21,844 commas and 2 brackets, 65,536
    // in all. It has to stay within the byte limit, or the answer would be 413 and the complexity
    // check would go untested.
    ASSERT_LE(objects.size(), Norvek::DoroRequestHandler::kMaxBodyBytes);
    // Five values and keys, then zeros up to the count given.
    auto padded = [&](std::size_t zeros) {
        // The five are the object, the key Exposure, its value, the key pad and the array. With
        // 251 zeros the total is 256 and passes; with 252 it is 257 and is refused.
        return R"({"Exposure": 2.5, "pad": [)" + repeat("0", zeros, ",") + "]}";
    };
    // An object, then arrays up to the depth given.
    auto nested = [&](std::size_t arrays) {
        // The outer object counts as one level. 15 arrays make a depth of 16, which passes, and 16
        // arrays make 17, which is refused.
        return R"({"Exposure": 2.5, "d": )" + repeat("[", arrays, "") + repeat("]", arrays, "") +
               "}";
    };
    struct Case {
        std::string endpoint;
        std::string body;
        std::string message;
    };
    // Rows next to each other pin the limits from both sides. The note row repeats brackets, an
    // escaped quote and an escaped backslash inside one text: a counter that mishandled the
    // escapes would leave the text early and count the brackets as nesting. The last two rows send
    // costly bodies to endpoints that read none, and these must still succeed.
    const std::vector<Case> cases = {
        {"SetExposure", objects, kTooComplex},
        {"SetTargetStatus", objects, kTooComplex},
        {"SetReference", objects, kTooComplex},
        {"SetExposure", padded(30000), kTooComplex},
        {"SetExposure", padded(252), kTooComplex},
        {"SetExposure", padded(251), "Exposure time set successfully"},
        {"SetExposure", nested(16), kTooComplex},
        {"SetExposure", nested(15), "Exposure time set successfully"},
        // Texts count whole, whatever they hold.
        {"SetExposure", R"({"Exposure": 2.5, "note": ")" + repeat(R"([{\"\\)", 5000, "") + R"("})",
         "Exposure time set successfully"},
        // The 60 KiB upload of the bench: blanks cost nothing.
        {"SetExposure", R"({"Exposure": 2.5)" + std::string(60000, ' ') + "}",
         "Exposure time set successfully"},
        {"Start", objects, "Server Started"},
        {"CloseStreams", padded(30000), "Image and Data streams successfully closed"},
    };
    for (const Case& c : cases) {
        // Bodies reach 64 KiB, so the trace shows just their first 40 characters.
        SCOPED_TRACE(c.endpoint + " " + c.body.substr(0, 40));
        const Reply reply = Post(port, "/ZAVapi/" + c.endpoint, c.body);
        EXPECT_EQ(reply.status, c.message == kTooComplex ? 400 : 200);
        EXPECT_EQ(reply.Message(), c.message);
    }
}

TEST_F(HandlerTest, ReferenceEndpointsTakeSixteenNumbersAndAnswerTheNewReference) {
    // Matrix(16) holds 1 to 16, so elements 0 and 15 of the answer show that both ends arrive in
    // order. Small whole numbers are exact in float and double, which makes the equality checks
    // sound.
    Reply reply = Post(port, "/ZAVapi/SetReference", R"({"ReferenceMatrix": )" + Matrix(16) + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto matrix = reply.Json()->getArray("ReferenceMatrix");
    ASSERT_EQ(matrix->size(), 16u);
    EXPECT_EQ(matrix->getElement<double>(0), 1.0);
    EXPECT_EQ(matrix->getElement<double>(15), 16.0);
    // The names cross over: the endpoint SetReference calls the tracker's SetReferenceAbsolute,
    // while SetRelativeReference calls the tracker's SetReference.
    EXPECT_TRUE(tracker->Called("SetReferenceAbsolute"));

    // A bare array is read whatever the key.
    reply = Post(port, "/ZAVapi/SetRelativeReference", Matrix(16, 2.0f));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Json()->getArray("ReferenceMatrix")->getElement<double>(0), 2.0);
    EXPECT_TRUE(tracker->Called("SetReference"));

    reply = Post(port, "/ZAVapi/SetDefaultReference");
    // The default reference is the identity. In a 4 x 4 matrix element 1 lies off the diagonal and
    // element 5 on it. The matrix set just before had 3 and 7 there, so 0 and 1 prove that it was
    // replaced.
    EXPECT_EQ(reply.Json()->getArray("ReferenceMatrix")->getElement<double>(1), 0.0);
    EXPECT_EQ(reply.Json()->getArray("ReferenceMatrix")->getElement<double>(5), 1.0);
}

// Without a query the model name is empty, which leaves two blanks in the message between Model
// and not. Gamma is not among the fake's targets Alpha and Beta.
TEST_F(HandlerTest, QueryNamesTheModelAndAnUnknownModelIsNotFound) {
    const Reply reply = Get(port, "/ZAVapi/GetTargetStatus");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.Message(), "TrackerException:MSG_MODEL_NOT_FOUND: Model  not found");
    EXPECT_EQ(Get(port, "/ZAVapi/GetTargetInfo?Gamma").status, 400);
}

// Has the fake throw each kind of exception from one GET and one POST endpoint and compares how
// the two methods answer it.
TEST_F(HandlerTest, ExceptionsAreMappedDifferentlyForGetAndPost) {
    struct Case {
        std::string name;
        std::function<void()> thrower;
        int getStatus;
        std::string getMessage;
        int postStatus;
        std::string postMessage;
    };
    // Two rows differ by method. A bad cast loses its text on GET but keeps it on POST, and a
    // JSONException is a 500 tracker error on GET but a 400 JSON error on POST. A plain
    // ZAVException is answered like a thrown int, with the UNKNOWN_ERROR text, and not like
    // std::runtime_error, whose own text is passed on.
    const std::vector<Case> cases = {
        {"bad cast", [] { throw Poco::BadCastException("cast"); }, 400,
         "JSON_ERROR: Bad cast exception", 400, "JSON ERROR: Bad cast exception: cast"},
        {"http", [] { throw Poco::Net::HTTPException("proto"); }, 400,
         "HTTP_ERROR: HTTP Exception: proto", 400, "HTTP_ERROR: HTTP Exception: proto"},
        {"json", [] { throw Norvek::JSONException("F", 1, "bad json"); }, 500,
         "TrackerException: bad json", 400, "JSON_ERROR: bad json"},
        {"range", [] { throw Norvek::OutOfRangeException("F", 1, "too big"); }, 400,
         "TrackerException:MSG_OUT_OF_RANGE too big", 400,
         "TrackerException:MSG_OUT_OF_RANGE too big"},
        {"support", [] { throw Norvek::NotSupportedException("F", 1, "no"); }, 400,
         "TrackerException:MSG_NOT_SUPPORTED no", 400, "TrackerException:MSG_NOT_SUPPORTED no"},
        {"found", [] { throw Norvek::NotFoundException("F", 1, "gone"); }, 400,
         "TrackerException:MSG_MODEL_NOT_FOUND: gone", 400,
         "TrackerException:MSG_MODEL_NOT_FOUND: gone"},
        {"tracker", [] { throw Norvek::InvalidDataException("F", 1, "invalid"); }, 500,
         "TrackerException: invalid", 500, "TrackerException: invalid"},
        {"rest", [] { throw Norvek::HttpException("F", 1, "rest"); }, 500, "TrackerException: rest",
         500, "TrackerException: rest"},
        {"std", [] { throw std::runtime_error("boom"); }, 400, "UNHANDLE_ERROR: boom", 400,
         "UNHANDLE_ERROR: boom"},
        {"root", [] { throw Norvek::ZAVException("F", 1, "root"); }, 400,
         "UNKNOWN_ERROR: POST request body couldn't be extracted", 400,
         "UNKNOWN_ERROR: POST request body couldn't be extracted"},
        {"int", [] { throw 5; }, 400, "UNKNOWN_ERROR: POST request body couldn't be extracted", 400,
         "UNKNOWN_ERROR: POST request body couldn't be extracted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hook stays in force until it is replaced, so it serves both the GET and the POST
        // below.
        tracker->failure = c.thrower;
        const Reply get = Get(port, "/ZAVapi/GetFramerate");
        EXPECT_EQ(get.status, c.getStatus);
        EXPECT_EQ(get.Message(), c.getMessage);
        ExpectCrossOriginHeaders(get);
        const Reply post = Post(port, "/ZAVapi/EnableFiltering");
        EXPECT_EQ(post.status, c.postStatus);
        EXPECT_EQ(post.Message(), c.postMessage);
    }
    // Without this the fake would go on throwing the last row's int in any later call that uses
    // the hook.
    tracker->failure = nullptr;
}

TEST_F(HandlerTest, RequestsWhileNotInitialisedAreAnswered500) {
    tracker->initialized = false;
    // GetExposure is no POST endpoint and would normally give 400. Getting 500 here shows that the
    // tracker's state is checked before the endpoint is looked up.
    for (const char* method : {"GET", "POST"}) {
        const Reply reply = Http(port, method, "/ZAVapi/GetExposure");
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.Message(), "TrackerException: Server not initialized");
    }
    const Reply stream = Get(port, "/ZAVapi/StartTrackerDataStream");
    EXPECT_EQ(stream.status, 500);
    EXPECT_EQ(stream.Message(), "TrackerException: Server not initialized");
    // A refused stream gets an ordinary error answer and must not be counted as an open data
    // stream.
    EXPECT_EQ(server->Streams().DataStreamCount(), 0);

    tracker->initialized = true;
    // The flag is true again by now, so the different message can come only from the exception
    // thrown by the check itself.
    tracker->throwOnIsInitialized = true;
    const Reply broken = Get(port, "/ZAVapi/GetExposure");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.Message(), "TrackerException: Critical error. ZAV Server not accessible");
}

TEST_F(HandlerTest, PagesOfOtherSitesAreRefused) {
    struct Case {
        std::string origin;
        int status;
    };
    // Any port, either scheme and the whole 127.x.x.x range count as loopback. The host has to
    // match as a whole, so localhost.evil.example is refused, and so is the literal origin null.
    // The four rows with 200 are the four Start calls counted after the loop; adding such a row
    // changes that count.
    const std::vector<Case> cases = {
        {"http://localhost:8080", 200},         {"http://127.0.0.1", 200},
        {"https://127.1.2.3:9443", 200},        {"http://[::1]:3000", 200},
        {"https://evil.example", 403},          {"null", 403},
        {"http://localhost.evil.example", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        RequestOptions options;
        options.headers["Origin"] = c.origin;
        options.sendBody = true;
        const Reply reply = Http(port, "POST", "/ZAVapi/Start", options);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.Message(), "HTTP_ERROR: Origin not allowed.");
        }
    }
    // Only the loopback pages reached the tracker.
    EXPECT_EQ(tracker->StartCallers().size(), 4u);

    // A preflight is refused as well, although OPTIONS otherwise answers 200 for any path. Setting
    // the allowed origins takes effect on the running server, so the same request passes right
    // afterwards.
    RequestOptions foreign;
    foreign.headers["Origin"] = "https://ui.example";
    EXPECT_EQ(Http(port, "OPTIONS", "/ZAVapi/Start", foreign).status, 403);
    server->SetAllowedOrigins({"https://ui.example"});
    EXPECT_EQ(Http(port, "OPTIONS", "/ZAVapi/Start", foreign).status, 200);
    EXPECT_EQ(Http(port, "GET", "/ZAVapi/GetExposure", foreign).status, 200);
}

// Sends `head` (request line and headers) on a connection of its own and
// returns the answer.
Reply RawRequest(unsigned short port, const std::string& head) {
    // Uses a bare socket because Poco's client session adds a Host header when the request has
    // none, and a request without that header could not be sent through it.
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    // A server that does not answer makes the test fail after ten seconds instead of blocking it.
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    // The caller ends each header line with CR LF; the pair added here is the blank line that
    // closes the header block.
    const std::string text = head + "\r\n";
    socket.sendBytes(text.data(), static_cast<int>(text.size()));
    Poco::Net::SocketInputStream in(socket);
    Reply reply;
    reply.response.read(in);
    reply.status = reply.response.getStatus();
    // Works only for answers that declare their length. Poco reports -1 when there is none, and
    // resize would throw on the huge size that results from the cast.
    reply.body.resize(static_cast<std::size_t>(reply.response.getContentLength64()));
    in.read(&reply.body[0], static_cast<std::streamsize>(reply.body.size()));
    return reply;
}

TEST_F(HandlerTest, RequestsMustNameThisServerAsTheirHost) {
    struct Case {
        std::string host;
        int status;
    };
    const std::string local = "127.0.0.1:" + std::to_string(port);
    // The port may be left out, and the name must match as a whole: 127.0.0.1.rebound.example
    // starts with a loopback address and is still refused.
    const std::vector<Case> cases = {
        {local, 200},
        {"localhost", 200},
        {"[::1]:" + std::to_string(port), 200},
        {"rebound.example:" + std::to_string(port), 403},
        {"rebound.example", 403},
        {"127.0.0.1.rebound.example", 403},
        // The address parser would stop at the blank or tab and see 127.0.0.1.
        {"127.0.0.1 rebound.example", 403},
        {"127.0.0.1\trebound", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        RequestOptions options;
        options.headers["Host"] = c.host;
        const Reply reply = Get(port, "/ZAVapi/GetSingleMeasurement", options);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.Message(), "HTTP_ERROR: Host not allowed.");
            // A refusal carries the cross-origin headers too, like the other errors.
            ExpectCrossOriginHeaders(reply);
        }
    }
    // A rebound page's request carries no Origin; the Host alone refuses it,
    // before any tracker call.
    RequestOptions rebound;
    rebound.headers["Host"] = "rebound.example";
    // This body would set the exposure if it were admitted, so the absence of SetShutter 500 shows
    // that the request was stopped and did not merely fail later.
    rebound.body = "{\"Exposure\": 500}";
    EXPECT_EQ(Http(port, "POST", "/ZAVapi/SetExposure", rebound).status, 403);
    EXPECT_FALSE(tracker->Called("SetShutter 500"));

    // HTTP/1.1 requires the header; an HTTP/1.0 request may leave it out.
    const Reply missing = RawRequest(port, "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\n");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.Message(), "HTTP_ERROR: Missing Host header.");
    EXPECT_EQ(RawRequest(port, "GET /ZAVapi/GetVersionInfo HTTP/1.0\r\n").status, 200);
    // Two Host headers are refused even though the first one alone would be admitted.
    EXPECT_EQ(RawRequest(port,
                         "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: localhost\r\n"
                         "Host: rebound.example\r\n")
                  .status,
              400);

    // The sites named as allowed origins are admitted by host name.
    server->SetAllowedOrigins({"http://tracker-ui.lan:8080"});
    RequestOptions named;
    // The allowed origin names port 8080 while this Host carries the server's own port, so only
    // the host name is compared.
    named.headers["Host"] = "tracker-ui.lan:" + std::to_string(port);
    EXPECT_EQ(Get(port, "/ZAVapi/GetVersionInfo", named).status, 200);
}

// Starts a server of its own because the fixture's server restricts the Host header. Port 0 lets
// the system choose a free port, which is why the request asks server.Port(). The Host names yet
// another port and is still accepted.
TEST(DoroRequestHandlerHostTest, AServerNotBoundToLoopbackServesAnyHost) {
    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    Norvek::DoroRestServer server("0.0.0.0", "0", "ZAVapi", tracker, 0);
    server.start();
    RequestOptions options;
    options.headers["Host"] = "tracker.lan:7278";
    EXPECT_EQ(Get(server.Port(), "/ZAVapi/GetVersionInfo", options).status, 200);
}

TEST_F(HandlerTest, OversizedBodiesAreRefusedWith413) {
    // One byte over the limit is enough for a refusal. Blanks are used so that size alone can be
    // the reason, since they add nothing to the parsing cost.
    const std::string large(Norvek::DoroRequestHandler::kMaxBodyBytes + 1, ' ');
    const Reply declared = Post(port, "/ZAVapi/SetExposure", large);
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.Message(), "HTTP_ERROR: Request body too large.");

    // The same without a declared length, in chunks.
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request("POST", "/ZAVapi/SetExposure", "HTTP/1.1");
    // Chunked encoding sends no Content-Length, so the server can notice the excess only while it
    // reads.
    request.setChunkedTransferEncoding(true);
    std::ostream& out = session.sendRequest(request);
    try {
        out << large;
        out.flush();
    } catch (...) {
        // The server may stop reading once the cap is passed.
    }
    Poco::Net::HTTPResponse response;
    // The answer is fetched even if sending broke off above, since the 413 may already be waiting
    // on the connection.
    session.receiveResponse(response);
    EXPECT_EQ(response.getStatus(), 413);

    // A body at the cap is read (and here fails as no JSON).
    const std::string atCap(Norvek::DoroRequestHandler::kMaxBodyBytes, ' ');
    // The answer names the missing body and not the size, which shows that the limit itself is
    // still allowed.
    EXPECT_EQ(Post(port, "/ZAVapi/SetExposure", atCap).Message(),
              "JSON_ERROR: Missing request body");
}

// Start reads no body, so the request should succeed as long as the server does not wait for one.
TEST_F(HandlerTest, PostWithoutLengthHasAnEmptyBody) {
    // Read as an empty body rather than by waiting for the client to close
    // (the request carries neither a length nor chunks).
    resttest::KeptConnection connection(port);
    const Reply reply = connection.Request("POST", "/ZAVapi/Start");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Message(), "Server Started");
}

}  // namespace
