/*
 * Pairs sample values with the literal compact JSON expected for them, and keeps a second list of
 * texts that serve as reader input only. Small builder functions fill the larger values, and each
 * table entry holds a closure that encodes its value when called, so building the table runs no
 * encoder. The closures go through ObjectToJson or ContainerToJson and then CompactJson, whose
 * result is compared as text, so key order and number format matter. Both lists are built on first
 * use and shared by reference afterwards.
 */
#include "json/JSONGoldenTexts.h"

#include <sstream>

#include "protocol/json/JSONModelFormat.h"
#include "protocol/json/JSONSerialization.h"

namespace zavtest {

namespace {

using JSONSerialization::ContainerToJson;
using JSONSerialization::ObjectToJson;

// The matrix is stored row by row with the translation in the last column, hence indices 3, 7 and
// 11. Translation(10, -3, 850) is written as 1,0,0,10, 0,1,0,-3, 0,0,1,850, 0,0,0,1.
TMatrix<float> Translation(float x, float y, float z) {
    TMatrix<float> matrix = TMatrix<float>::Identity();
    matrix.m[3] = x;
    matrix.m[7] = y;
    matrix.m[11] = z;
    return matrix;
}

DataPoint Point(float x, float y, float z, int id) {
    DataPoint point;
    point.position = TVector<float>(x, y, z);
    point.id = id;
    point.residual = 0.75;  // never written to JSON
    return point;
}

// The pose's name and uuid stay unset, and the expected text has them as empty strings. The point
// is expected with the coordinates given here, not moved by the pose matrix.
TrackerData OnePoseFrame() {
    TrackerData data;
    data.timestamp = 52.25;
    data.seqnumber = 17;
    DevicePose pose;
    pose.id = 2;
    pose.transformation_matrix = Translation(10.0f, -3.0f, 850.0f);
    pose.points.insert(Point(10.5f, -3.0f, 850.0f, 0));
    data.target_poses.push_back(pose);
    return data;
}

TrackerData FreePointsFrame() {
    TrackerData data;
    data.timestamp = 0.1;
    data.seqnumber = 0;
    DevicePose pose;
    pose.name = "Wand";
    pose.uuid = "0f8b";
    pose.id = -1;
    pose.transformation_matrix = TMatrix<float>::Identity();
    // Inserted out of order: the set writes them by ascending id.
    pose.points.insert(Point(1.0f, 2.0f, 3.0f, 5));
    pose.points.insert(Point(0.1f, 0.2f, 0.3f, 1));
    data.target_poses.push_back(pose);
    data.data_points.push_back(Point(-1.5f, 0.0f, 1e-7f, 31));
    // The expected text has no key for this list, so writing it out would break the match.
    data.identified_points.push_back(IdentifiedDataPoints{"ignored", {}});
    return data;
}

// Brightness, gain, sensor_shift and sharpness are left at their defaults, which the expected text
// shows as 0. A changed default therefore fails the camera case too.
CameraConfiguration CameraSettings() {
    CameraConfiguration c;
    c.interface = 1;
    c.exposure = 1.5f;
    c.shutter = 8.0f;
    c.resolution = TPoint<int>(640, 480);
    c.shutter_range = TPoint<float>(0.5f, 20.0f);
    c.trigger_frequency = 60.0f;
    c.trigger_duration = 0.25f;
    c.illumination_intensity = 3;
    c.illumination_range = TPoint<float>(0.0f, 10.0f);
    c.supported_framerates = {30.0f, 60.0f, 120.0f};
    return c;
}

// 0.1f and 0.025f have no exact binary form. Widened to double, 0.1f would print as
// 0.10000000149011612, so this case catches an encoder that loses the short float text.
TrackerConfiguration TrackingSettings() {
    TrackerConfiguration c;
    c.blobdetect_method = 1;
    c.distance_eps = 0.1f;
    c.stereo_epi_eps = 1.5f;
    c.frame_distance_eps = 0.025f;
    c.devpoints_to_match = 4;
    c.max_blobs = 200;
    return c;
}

// The edge table is filled in by hand to match the points: the distance between (0,0) and (30,40)
// is 50, with 0 on the diagonal. Nothing here generates it.
ModelData TwoPointModel() {
    ModelData model;
    model.id = 1;
    model.points = {TVector<float>(0, 0, 0, 0), TVector<float>(30, 40, 0, 0)};
    model.edges = {{0, 50}, {50, 0}};
    return model;
}

// The closure keeps its own copy of the value, so temporaries can be passed and the entry stays
// valid for as long as the table does. The type T selects the ObjectToJson overload.
template <typename T>
std::function<std::string()> Encoded(T value) {
    return [value] { return CompactJson(ObjectToJson(value)); };
}

// Keys are expected in byte order, capitals first, so "Points" and "TargetPoses" come before
// "seqnumber". Neighbouring raw strings are joined by the compiler, so the line breaks between
// them are not part of the text.
std::vector<JSONGoldenText> BuildGoldenTexts() {
    std::vector<JSONGoldenText> cases;
    cases.push_back(
        {"frame with one pose of one point",
         R"({"TrackerData":{"Points":[],"TargetPoses":[{"TargetPose":{"Points":[{"DataPoint":)"
         R"({"id":0,"position":{"x":10.5,"y":-3,"z":850}}}],"TransformationMatrix":)"
         R"([1,0,0,10,0,1,0,-3,0,0,1,850,0,0,0,1],"id":2,"name":"","uuid":""}}],)"
         R"("seqnumber":17,"timestamp":52.25}})",
         Encoded(OnePoseFrame())});
    cases.push_back(
        {"frame with pose points by id and a free point",
         R"({"TrackerData":{"Points":[{"DataPoint":{"id":31,"position":{"x":-1.5,"y":0,"z":1e-7}}}],)"
         R"("TargetPoses":[{"TargetPose":{"Points":[)"
         R"({"DataPoint":{"id":1,"position":{"x":0.1,"y":0.2,"z":0.3}}},)"
         R"({"DataPoint":{"id":5,"position":{"x":1,"y":2,"z":3}}}],)"
         R"("TransformationMatrix":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],"id":-1,"name":"Wand",)"
         R"("uuid":"0f8b"}}],"seqnumber":0,"timestamp":0.1}})",
         Encoded(FreePointsFrame())});
    // Empty lists are expected as [] and not left out.
    cases.push_back(
        {"empty frame",
         R"({"TrackerData":{"Points":[],"TargetPoses":[],"seqnumber":0,"timestamp":0}})",
         Encoded(TrackerData())});
    cases.push_back(
        {"camera settings",
         R"({"CameraConfiguration":{"brightness":0,"exposure":1.5,"gain":0,)"
         R"("illumination_intensity":3,"illumination_range":{"x":0,"y":10},"interface":1,)"
         R"("resolution":{"x":640,"y":480},"sensor_shift":0,"sharpness":0,"shutter":8,)"
         R"("shutter_range":{"x":0.5,"y":20},"supported_framerates":[30,60,120],)"
         R"("trigger_duration":0.25,"trigger_frequency":60}})",
         Encoded(CameraSettings())});
    cases.push_back({"tracking settings, 0.1f written as 0.1",
                     R"({"TrackerConfiguration":{"blobdetect_method":1,"devpoints_to_match":4,)"
                     R"("distance_eps":0.1,"frame_distance_eps":0.025,"max_blobs":200,)"
                     R"("stereo_epi_eps":1.5}})",
                     Encoded(TrackingSettings())});
    cases.push_back({"status: mode byte 2 as a one-character string, status 200 unsigned",
                     R"({"TrackerStatus":{"mode":"\u0002","status":200}})",
                     Encoded(TrackerStatus{2, 200})});
    cases.push_back({"status: mode byte 'A'", R"({"TrackerStatus":{"mode":"A","status":0}})",
                     Encoded(TrackerStatus{'A', 0})});
    cases.push_back(
        {"extrinsics of two cameras",
         R"({"ExtrinsicParameters":{"matrices":[[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1],)"
         R"([1,0,0,0.5,0,1,0,0,0,0,1,-2,0,0,0,1]]}})",
         Encoded(ExtrinsicParameters{{TMatrix<float>::Identity(), Translation(0.5f, 0, -2)}})});
    cases.push_back({"extrinsics of no camera", R"({"ExtrinsicParameters":{"matrices":[]}})",
                     Encoded(ExtrinsicParameters{})});
    cases.push_back({"model list without wrapper", R"({"TargetList":["Alpha","beta"]})",
                     Encoded(ModelList{{"Alpha", "beta"}})});
    // The initializer gives two names, no uuid, three statuses and one id, while the text lists
    // them by sorted key. Each list is expected at its own length, without padding or cutting.
    cases.push_back(
        {"extended model list, lists of different lengths",
         R"({"ExtendedModelList":{"id":[7],"name":["a","b"],"status":[1,0,1],"uuid":[]}})",
         Encoded(ExtendedModelList{{"a", "b"}, {}, {1, 0, 1}, {7}})});
    cases.push_back({"model status", R"({"ModelStatusData":{"name":"Wand","status":1}})",
                     Encoded(ModelStatusData{"Wand", 1})});
    cases.push_back({"two-point model with its edges",
                     R"({"ModelData":{"edges":[[0,50],[50,0]],"id":1,"name":"",)"
                     R"("points":[{"w":0,"x":0,"y":0,"z":0},{"w":0,"x":30,"y":40,"z":0}],)"
                     R"("status":0,"uuid":""}})",
                     Encoded(TwoPointModel())});
    cases.push_back(
        {"empty model",
         R"({"ModelData":{"edges":[],"id":0,"name":"","points":[],"status":0,"uuid":""}})",
         Encoded(ModelData())});
    // Encoded passes a single argument, so encoders that also take a key need a closure of their
    // own.
    cases.push_back(
        {"reference matrix under its name",
         R"({"ReferenceMatrix":[1,0,0,10,0,1,0,-3,0,0,1,850,0,0,0,1]})",
         [] { return CompactJson(ObjectToJson("ReferenceMatrix", Translation(10, -3, 850))); }});
    cases.push_back(
        {"uncalibrated camera indices under their name", R"({"UncalibratedCameras":[0,3]})", [] {
             return CompactJson(
                 ObjectToJson("UncalibratedCameras", std::vector<unsigned int>{0, 3}));
         }});
    cases.push_back({"bare matrix", R"([1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1])",
                     [] { return CompactJson(ObjectToJson(TMatrix<float>::Identity())); }});
    cases.push_back({"target marker", R"({"x":0.1,"y":-2,"z":1e+7})",
                     Encoded(JSONSerialization::TTargetMarker<float>{0.1f, -2.0f, 1e7f})});
    // 2147483647 is the largest 32-bit int. A detour through float would round it to 2147483648.
    cases.push_back(
        {"integer point", R"({"x":-4,"y":2147483647})", Encoded(TPoint<int>(-4, 2147483647))});
    // The lower end of the plain range: 1e-6 is written out in full, while the 1e-7 of the
    // free-point frame keeps its exponent.
    cases.push_back({"float point, plain from 1e-6 to 99999.99", R"({"x":0.000001,"y":99999.99})",
                     Encoded(TPoint<float>(1e-6f, 99999.99f))});
    // 123456 stays plain, but 1234567 is expected as 1.234567e+6, with a plus sign in the
    // exponent.
    cases.push_back({"vector with all four components",
                     R"({"w":0.5,"x":123456,"y":1.234567e+6,"z":-0.000123})",
                     Encoded(TVector<float>(123456.0f, 1234567.0f, -0.000123f, 0.5f))});
    // The ends of the float range: the largest finite value and the smallest positive one. The
    // latter is really about 1.4e-45, but 1e-45 is enough to read it back.
    cases.push_back(
        {"container of floats", R"([0.1,3.4028235e+38,1e-45])", [] {
             return CompactJson(ContainerToJson(std::vector<float>{0.1f, 3.4028235e38f, 1e-45f}));
         }});
    cases.push_back({"container of ints", R"([-1,0,7])", [] {
                         return CompactJson(ContainerToJson(std::vector<int>{-1, 0, 7}));
                     }});
    // The value "\n" is one newline character, whereas the raw string expects a backslash followed
    // by the letter n.
    cases.push_back(
        {"container of texts, escaped", R"(["a\"b","c\\d","\n"])", [] {
             return CompactJson(ContainerToJson(std::vector<std::string>{"a\"b", "c\\d", "\n"}));
         }});
    return cases;
}

}  // namespace

// The indentation defaults to 0, for which Poco writes no spaces or line breaks.
std::string CompactJson(const Poco::JSON::Object& object) {
    std::ostringstream out;
    object.stringify(out);
    return out.str();
}

// Needed as a separate overload because bare matrices and containers encode to an array, and
// Poco's Array and Object have no common base.
std::string CompactJson(const Poco::JSON::Array& array) {
    std::ostringstream out;
    array.stringify(out);
    return out.str();
}

const std::vector<JSONGoldenText>& JSONGoldenTexts() {
    // Initialized once, on the first call, even with several threads, so the returned reference
    // stays valid until the program's static objects are destroyed.
    static const std::vector<JSONGoldenText> cases = BuildGoldenTexts();
    return cases;
}

const std::vector<std::string>& JSONReaderSamples() {
    // These have no expected output. They mix wrapped and bare objects with values that need
    // conversion, such as id 3.7, a boolean status or "2.5" inside a matrix. The "Tri" model
    // without edges takes the path that generates them, while [[]] counts as given and is kept.
    static const std::vector<std::string> samples = {
        R"({"Exposure": 500})",
        R"({"Framerate": 60.5})",
        R"({"PositionFilter": true})",
        R"({"ModelStatus": {"name": "Wand", "status": true}})",
        R"({"TargetStatus": {"name": "Wand", "status": 0}})",
        R"({"name": "Wand", "status": false})",
        R"({"TargetID": {"name": "Wand", "id": 3}})",
        R"({"name": "Wand", "id": 3.7})",
        R"({"TransformationMatrix": [1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, "2.5", 0, 0, 0, 1]})",
        R"({"ReferenceMatrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, true]})",
        R"([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1])",
        R"({"id": 4, "name": "Tri", "status": 1, "uuid": "u-1",
            "points": [{"x": 0, "y": 0, "z": 0, "w": 1}, {"x": 3, "y": 0, "z": 0, "w": 1},
                       {"x": 0, "y": 4, "z": 0, "w": 1}]})",
        R"({"ModelData": {"id": 4, "name": "Tri", "status": 1, "uuid": "u-1", "edges": [[]],
            "points": [{"x": 0, "y": 0, "z": 0, "w": 1}]}})",
    };
    return samples;
}

}  // namespace zavtest
