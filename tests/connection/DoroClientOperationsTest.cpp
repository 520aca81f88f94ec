// The connection's command operations against a scripted command server:
// what each operation sends, the results it reports, the version gates, the
// model status lists, the values it keeps, and the exchanges of several
// messages.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection/ClientRecordSerialization.h"
#include "connection/DoroClient.h"
#include "connection/ScriptedReplyServer.h"
#include "protocol/RawImageData.h"
#include "remote/ShmTestSupport.h"

namespace {

using zavtest::ScriptedReplyServer;
using Server = ScriptedReplyServer;

// The values are in seconds, and short because several tests let a reply fail to come, and each
// such case costs one of these waits. Much smaller values would make a busy machine look like a
// server that does not answer.
DoroClientTimeouts ShortTimeouts() {
    DoroClientTimeouts timeouts;
    timeouts.reply = 0.3;
    timeouts.handshakeReply = 0.5;
    timeouts.statusWait = 0.5;
    return timeouts;
}

// Reaches the values the connect sequence sets, so that a test can stand
// for a connect whose reads failed.
class OpsClient : public DoroClient {
public:
    using DoroClient::DoroClient;
    void SetImageSize(int width, int height) {
        // Both values change under one lock, so an operation that holds the connection mutex sees
        // no half-changed size. RawImageFailures sets 0 x 0 to get the state of a connect that
        // never learned the size.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_imageWidth = width;
        m_imageHeight = height;
    }
};

// The encoding the client uses for a payload and the server for a reply.
template <typename T>
std::string ClientEncoded(const T& value) {
    // The version here is "1.0" whatever version the connected server has. The result still serves
    // as the expected payload, compared byte for byte, because the encoding of these records does
    // not depend on the version.
    std::string encoded;
    SerializeData(value, encoded, Norvek::Protocol::kPortableBinaryArchive, "1.0",
                  Norvek::Protocol::kClientSide);
    return encoded;
}

double SecondsOf(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A server of a given version with a client connected to it; the connect
// sequence's messages are forgotten.
class Connection {
public:
    // The order counts. The version is set before Connect because the connect sequence reads it
    // and the version gates go by it. The script must be done before the received list is cleared;
    // otherwise a late message of the connect sequence would land in the emptied list and be taken
    // for one of the operation's own.
    explicit Connection(const std::string& version = "6.0.0.0-a7d3b90")
        : server(names.suffix()), client(names.suffix(), ShortTimeouts()) {
        server.SetVersion(version);
        int error = 0;
        client.Connect("127.0.0.1", 0, 0, nullptr, &error);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(server.WaitScriptDone());
        server.ClearReceived();
    }

    // The one command the operation sent, or -1 when it sent none.
    int OnlyCommandId() const {
        // More than one command gives -1 too, so a comparison with an id also proves that nothing
        // else was asked. CommandIds leaves out chunks and acknowledgements; those appear in
        // ReceivedMessages.
        const std::vector<int> ids = server.CommandIds();
        return ids.size() == 1 ? ids.front() : -1;
    }
    std::string OnlyPayload() const {
        const auto received = server.ReceivedMessages();
        return received.size() == 1 ? received.front().payload : std::string("<none>");
    }

    // Declaration order is construction order: server and client take their suffix from names, so
    // it stands first. On destruction the client goes before the server it talks to.
    zavtest::ShmNames names;
    Server server;
    OpsClient client;
};

// One operation as the table of standard operations sees it.
struct OperationRow {
    const char* name;
    int id;
    // The exact bytes expected with the command. Model names and the two legacy integers go as
    // plain text ("wand", "-12"); most other arguments go as ClientEncoded archives, even a single
    // int such as the 6 of SetCapabilities.
    std::string payload;
    // Printed after "MSG_COMMUNICATION_ERROR at ".
    int number;
    // True when the operation returns 3 and sends nothing after Disconnect, false when it still
    // uses the channel. ConnectedFlagRows holds each row to this value, so a new row must state
    // what its operation really does.
    bool checksConnected;
    std::function<int(OpsClient&)> call;
};

TMatrix<float> SampleMatrix() {
    TMatrix<float> matrix;
    // Sixteen different values, 0 to 7.5 in steps of 0.5, so two elements swapped on the way would
    // change the payload.
    for (int i = 0; i < 16; ++i) matrix.m[i] = static_cast<float>(i) * 0.5f;
    return matrix;
}

ModelData SampleModel() {
    ModelData model;
    model.name = "wand";
    model.id = 7;
    model.points = {TVector<float>(0.1f, 0.2f, 0.3f)};
    return model;
}

// The lambdas capture the sample records by copy because they run after this function has
// returned. Each argument appears twice in its row, in the expected payload and in the call, and
// the two must be kept equal. Exchanges of several messages, such as images and uploads, have
// tests of their own.
std::vector<OperationRow> StandardOperations() {
    const TMatrix<float> matrix = SampleMatrix();
    const ModelData model = SampleModel();
    ExtrinsicParameters extrinsics;
    extrinsics.matrices = {matrix, matrix};
    DoroSerialInfo serial;
    serial.entries[0][0] = 'A';
    TrackerConfiguration algorithm;
    algorithm.max_blobs = 77;
    CameraConfiguration camera;
    camera.gain = 3.0f;
    CameraImageTransferData cameraTransfer;
    cameraTransfer.index = 1;
    cameraTransfer.mode = IMAGE_TRANSFER_ON;
    GroupImageTransferData groupTransfer;
    groupTransfer.index = 2;
    const std::string none;
    return {
        {"SaveTrainerModel", 2, "wand", 1425, true,
         [](OpsClient& c) { return c.SaveTrainerModel("wand"); }},
        {"SwitchToTraining", 3, none, 1382, true,
         [](OpsClient& c) { return c.SwitchToTraining(); }},
        {"SwitchToTracking", 4, none, 1403, true,
         [](OpsClient& c) { return c.SwitchToTracking(); }},
        {"GetModelList", 7, none, 297, true,
         [](OpsClient& c) {
             ModelList v;
             return c.GetModelList(v);
         }},
        {"GetModelData", 8, "wand", 649, true,
         [](OpsClient& c) {
             ModelData v;
             return c.GetModelData("wand", v);
         }},
        {"GetModelStatus", 9, "wand", 695, true,
         [](OpsClient& c) {
             int v = 0;
             return c.GetModelStatus("wand", v);
         }},
        {"SetModelData", 11, ClientEncoded(ModelModificationData{"wand", model}), 676, true,
         [model](OpsClient& c) { return c.SetModelData("wand", model); }},
        {"AddModel", 12, ClientEncoded(model), 819, true,
         [model](OpsClient& c) { return c.AddModel(model); }},
        {"RemoveModel", 13, "wand", 837, true, [](OpsClient& c) { return c.RemoveModel("wand"); }},
        {"SetReference", 14, ClientEncoded(matrix), 1310, false,
         [matrix](OpsClient& c) { return c.SetReference(matrix); }},
        {"SetReferenceAbsolute", 15, ClientEncoded(matrix), 1332, false,
         [matrix](OpsClient& c) { return c.SetReferenceAbsolute(matrix); }},
        {"SetReferenceDefault", 16, none, 1248, false,
         [](OpsClient& c) { return c.SetReferenceDefault(); }},
        {"GetReference", 17, none, 1349, false,
         [](OpsClient& c) {
             TMatrix<float> v;
             return c.GetReference(v);
         }},
        {"SetPositionFilter", 18, ClientEncoded(0.25), 572, false,
         [](OpsClient& c) { return c.SetPositionFilter(0.25); }},
        {"SetOrientationFilter", 19, ClientEncoded(0.5), 593, false,
         [](OpsClient& c) { return c.SetOrientationFilter(0.5); }},
        {"GetPositionFilter", 20, none, 611, true,
         [](OpsClient& c) {
             double v = 0;
             return c.GetPositionFilter(v);
         }},
        {"GetOrientationFilter", 21, none, 629, true,
         [](OpsClient& c) {
             double v = 0;
             return c.GetOrientationFilter(v);
         }},
        {"EnableFiltering", 22, none, 518, false, [](OpsClient& c) { return c.EnableFiltering(); }},
        {"DisableFiltering", 23, none, 533, false,
         [](OpsClient& c) { return c.DisableFiltering(); }},
        {"GetExtrinsicParameters", 24, none, 1062, true,
         [](OpsClient& c) {
             ExtrinsicParameters v;
             return c.GetExtrinsicParameters(v);
         }},
        {"SetExtrinsicParameters", 25, ClientEncoded(extrinsics), 1042, true,
         [extrinsics](OpsClient& c) { return c.SetExtrinsicParameters(extrinsics); }},
        {"GetModelUUID", 26, "wand", 858, true,
         [](OpsClient& c) {
             std::string v;
             return c.GetModelUUID("wand", v);
         }},
        {"GetModelID", 27, "wand", 772, true,
         [](OpsClient& c) {
             int v = 0;
             return c.GetModelID("wand", v);
         }},
        {"SetModelID", 28, ClientEncoded(ModelIDData{"wand", 9}), 798, true,
         [](OpsClient& c) { return c.SetModelID("wand", 9); }},
        {"GetExtendedModelList", 29, none, 317, true,
         [](OpsClient& c) {
             ExtendedModelList v;
             return c.GetExtendedModelList(v);
         }},
        {"AddExtModel", 30, ClientEncoded(model), 881, true,
         [model](OpsClient& c) { return c.AddExtModel(model); }},
        {"RemoveExtModel", 31, "wand", 901, true,
         [](OpsClient& c) { return c.RemoveExtModel("wand"); }},
        {"SetExtModelID", 33, ClientEncoded(ModelIDData{"wand", 9}), 989, true,
         [](OpsClient& c) { return c.SetExtModelID("wand", 9); }},
        {"SetExtModelData", 34, ClientEncoded(ModelModificationData{"wand", model}), 1017, true,
         [model](OpsClient& c) { return c.SetExtModelData("wand", model); }},
        {"GetSerialInfo", 35, none, 232, true,
         [](OpsClient& c) {
             DoroSerialInfo v;
             return c.GetSerialInfo(v);
         }},
        {"SetSerialInfo", 36, ClientEncoded(serial), 255, true,
         [serial](OpsClient& c) { return c.SetSerialInfo(serial); }},
        {"SetLegacyValue41", 41, "-12", 158, false,
         [](OpsClient& c) { return c.SetLegacyValue41(-12); }},
        {"GetLegacyValue42", 42, none, 176, true,
         [](OpsClient& c) {
             // The number 176 of this row is not printed for the server's 4, only for a missing or
             // unreadable reply, so the general test makes an exception by the id 42.
             int v = 0;
             return c.GetLegacyValue42(v);
         }},
        {"SystemCheck", 44, none, 212, true, [](OpsClient& c) { return c.SystemCheck(); }},
        {"SwitchImageMode on", 45, none, 278, true,
         [](OpsClient& c) { return c.SwitchImageMode(true); }},
        {"SwitchImageMode off", 46, none, 278, true,
         [](OpsClient& c) { return c.SwitchImageMode(false); }},
        {"SetCalibrationDefault", 47, none, 1233, false,
         [](OpsClient& c) { return c.SetCalibrationDefault(); }},
        {"WriteSyncConfig", 48, "[sync]", 551, false,
         [](OpsClient& c) { return c.WriteSyncConfig("[sync]"); }},
        {"SetShutter", 49, ClientEncoded(12.5f), 1270, false,
         [](OpsClient& c) { return c.SetShutter(12.5f); }},
        {"GetShutter", 50, none, 1289, false,
         [](OpsClient& c) {
             float v = 0;
             return c.GetShutter(v);
         }},
        {"SetLegacyValue51", 51, "3", 417, false,
         [](OpsClient& c) { return c.SetLegacyValue51(3); }},
        {"GetPanelIntensity", 52, none, 435, true,
         [](OpsClient& c) {
             int v = 0;
             return c.GetPanelIntensity(v);
         }},
        {"GetTrackerStatus", 53, none, 454, true,
         [](OpsClient& c) {
             TrackerStatus v;
             return c.GetTrackerStatus(v);
         }},
        {"GetPanelVersion", 54, none, 472, true,
         [](OpsClient& c) {
             PanelVersion v;
             return c.GetPanelVersion(v);
         }},
        {"LegacyCommand55", 55, none, 488, false, [](OpsClient& c) { return c.LegacyCommand55(); }},
        {"LegacyCommand56", 56, none, 503, false, [](OpsClient& c) { return c.LegacyCommand56(); }},
        {"GetFramerate", 57, none, 137, true,
         [](OpsClient& c) {
             double v = 0;
             return c.GetFramerate(v);
         }},
        {"GetCapabilities", 58, none, 1805, true,
         [](OpsClient& c) {
             // With version "1.0" this operation answers by itself before it looks at the
             // connection, which is why ConnectedFlagRows expects 0 for id 58 from a client that
             // never connected.
             unsigned v = 0;
             return c.GetCapabilities(v);
         }},
        {"SetCapabilities", 59, ClientEncoded(6), 1822, true,
         [](OpsClient& c) { return c.SetCapabilities(6); }},
        {"PauseEvents", 60, none, 1657, true, [](OpsClient& c) { return c.PauseEvents(); }},
        {"ResumeEvents", 61, none, 1668, true, [](OpsClient& c) { return c.ResumeEvents(); }},
        {"SetAlgorithmConfiguration", 62, ClientEncoded(algorithm), 1852, true,
         [algorithm](OpsClient& c) { return c.SetAlgorithmConfiguration(algorithm); }},
        {"GetAlgorithmConfiguration", 63, none, 1869, true,
         [](OpsClient& c) {
             TrackerConfiguration v;
             return c.GetAlgorithmConfiguration(v);
         }},
        {"SetCameraConfiguration", 64, ClientEncoded(camera), 1886, true,
         [camera](OpsClient& c) { return c.SetCameraConfiguration(camera); }},
        {"GetCameraConfiguration", 65, none, 1905, true,
         [](OpsClient& c) {
             CameraConfiguration v;
             return c.GetCameraConfiguration(v);
         }},
        {"SetExtData", 66, ClientEncoded(true), 1923, true,
         [](OpsClient& c) { return c.SetExtData(true); }},
        {"GetExtData", 67, none, 1940, true,
         [](OpsClient& c) {
             bool v = false;
             return c.GetExtData(v);
         }},
        {"SetFramerate", 68, ClientEncoded(60.0), 1965, true,
         [](OpsClient& c) { return c.SetFramerate(60.0); }},
        {"GetSensorPixelSize", 69, none, 2010, true,
         [](OpsClient& c) {
             double v = 0;
             return c.GetSensorPixelSize(v);
         }},
        {"GetMeasuredFramerate", 70, none, 1986, true,
         [](OpsClient& c) {
             double v = 0;
             return c.GetMeasuredFramerate(v);
         }},
        {"GetNumCameras", 71, none, 1761, true, [](OpsClient& c) { return c.GetNumCameras(); }},
        {"SetImageTransfer", 74, ClientEncoded(cameraTransfer), 1202, false,
         [cameraTransfer](OpsClient& c) { return c.SetImageTransfer(cameraTransfer); }},
        {"GetCameraGroups", 75, none, 2031, true,
         [](OpsClient& c) {
             std::vector<CameraGroup> v;
             return c.GetCameraGroups(v);
         }},
        {"SetGroupTransfer", 76, ClientEncoded(groupTransfer), 1215, false,
         [groupTransfer](OpsClient& c) { return c.SetGroupTransfer(groupTransfer); }},
        {"GetUncalibratedCameras", 77, none, 1620, false,
         [](OpsClient& c) {
             std::vector<unsigned> v;
             return c.GetUncalibratedCameras(v);
         }},
        {"GetCameraUUID", 78, ClientEncoded(1), 1636, false,
         [](OpsClient& c) {
             std::string v;
             return c.GetCameraUUID(1, v);
         }},
        {"GetTrackerMode", 84, none, 2049, true,
         [](OpsClient& c) {
             DoroMode v{};
             return c.GetTrackerMode(v);
         }},
        {"SendLegacyText128", 128, "legacy", 196, true,
         [](OpsClient& c) { return c.SendLegacyText128("legacy"); }},
        {"GetVersionInfo", 130, none, 335, true,
         [](OpsClient& c) {
             std::string v;
             return c.GetVersionInfo(v);
         }},
        {"SetClientVersion", 132, "5.0.0.0-5e1f0a2", 346, true,
         [](OpsClient& c) { return c.SetClientVersion("5.0.0.0-5e1f0a2"); }},
    };
}

// Every standard operation sends its command with its payload; a status in
// place of the reply passes through (7), and the server's 4 prints the
// operation's own number (but for command 42, below).
TEST(DoroClientOperations, EveryOperationSendsItsCommandAndReportsItsNumber) {
    // One connection serves all the rows, so an exchange must leave nothing for the next: a
    // leftover reply or an uncleared message would fail the row after it. Then queues one group of
    // replies for one message of the client, and each operation here sends exactly one.
    Connection connection;
    for (const OperationRow& row : StandardOperations()) {
        SCOPED_TRACE(row.name);
        connection.server.Then({Server::Status(7)});
        // Operations that fetch a typed value must accept a status message in its place too, and
        // return the number it carries.
        EXPECT_EQ(row.call(connection.client), 7);
        EXPECT_EQ(connection.OnlyCommandId(), row.id);
        EXPECT_EQ(connection.OnlyPayload(), row.payload);
        connection.server.ClearReceived();

        connection.server.Then({Server::Status(4)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(row.call(connection.client), 4);
        const std::string report =
            row.id == 42 ? "" : "MSG_COMMUNICATION_ERROR at " + std::to_string(row.number) + "\n";
        // The comparison is exact: one report and nothing else. For GetFramerate it is
        // "MSG_COMMUNICATION_ERROR at 137" with a line end.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), report);
        connection.server.ClearReceived();
    }
}

// Command 42 is asked at every connect, and the command server answers it
// with status 4 as it does every command it no longer serves: that answer
// is returned without the communication-error report. A reply that does not
// come, or one that cannot be read, is still reported.
TEST(DoroClientOperations, TheDeprecatedAnswerToCommand42IsNoCommunicationError) {
    Connection connection;
    struct Case {
        const char* name;
        // An empty group means that the server takes the command and answers nothing, so the
        // client waits out its reply time-out, 0.3 seconds here.
        ScriptedReplyServer::Group answer;
        int result;
        int value;
        std::string report;
    };
    // A reply of type 20 carries decimal text: "12" gives result 0 and value 12. "twelve" has the
    // right type but holds no number, so it ends like a missing reply: result 4, the report with
    // 176, and the value still -1.
    const Case cases[] = {
        {"the server's 4", {Server::Status(4)}, 4, -1, ""},
        {"another status", {Server::Status(7)}, 7, -1, ""},
        {"a value", {{20, "12"}}, 0, 12, ""},
        {"no reply", {}, 4, -1, "MSG_COMMUNICATION_ERROR at 176\n"},
        {"a value that is no number", {{20, "twelve"}}, 4, -1, "MSG_COMMUNICATION_ERROR at 176\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connection.server.Then(c.answer);
        int value = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(connection.client.GetLegacyValue42(value), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(connection.OnlyCommandId(), 42);
        connection.server.ClearReceived();
    }
}

// Operations that check the connected flag send nothing once disconnected;
// the others still reach the server. Without a channel none sends.
TEST(DoroClientOperations, ConnectedFlagRows) {
    Connection connection;
    connection.client.Disconnect();
    // Whatever Disconnect put on the channel must not count as the first row's command.
    connection.server.ClearReceived();
    for (const OperationRow& row : StandardOperations()) {
        SCOPED_TRACE(row.name);
        const int result = row.call(connection.client);
        if (row.checksConnected) {
            EXPECT_EQ(result, 3);
            EXPECT_TRUE(connection.server.CommandIds().empty());
        } else {
            // No answer was scripted, so the server's default reply ends the exchange with 0, for
            // the typed getters among these rows too.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(connection.OnlyCommandId(), row.id);
        }
        connection.server.ClearReceived();
    }
    // The capability commands decide by the version ("1.0" here) first.
    zavtest::ShmNames names;
    OpsClient unconnected(names.suffix(), ShortTimeouts());
    for (const OperationRow& row : StandardOperations()) {
        SCOPED_TRACE(row.name);
        // Id 58 gives 0 because GetCapabilities has a fixed answer for version "1.0"; id 59 gives
        // 16 because that version cannot set them. The remaining rows find no channel and return
        // 3.
        const int expected = row.id == 58 ? 0 : row.id == 59 ? 16 : 3;
        EXPECT_EQ(row.call(unconnected), expected);
    }
    // GetLog returns 0 without a channel as well. Its result does not tell whether a log arrived,
    // as the failure status row of LogDownload also shows.
    EXPECT_EQ(unconnected.GetLog(), 0);
}

TEST(DoroClientOperations, TypedRepliesAreDecodedAndStatusesLeaveTheValue) {
    Connection connection;
    OpsClient& client = connection.client;

    ModelList models;
    models.names = {"a", "b"};
    // The first argument of Typed is the reply type the operation waits for: 8 for the model list,
    // 37 for the camera groups, 40 for the mode. A reply of another type fails even when its
    // payload could be decoded.
    connection.server.Then({Server::Typed(8, models)});
    ModelList gotModels;
    EXPECT_EQ(client.GetModelList(gotModels), 0);
    EXPECT_EQ(gotModels.names, models.names);

    std::vector<CameraGroup> groups(1);
    groups[0].name = "left";
    groups[0].camera_indices = {3, 4};
    connection.server.Then({Server::Typed(37, groups)});
    std::vector<CameraGroup> gotGroups;
    EXPECT_EQ(client.GetCameraGroups(gotGroups), 0);
    ASSERT_EQ(gotGroups.size(), 1u);
    EXPECT_EQ(gotGroups[0].camera_indices, groups[0].camera_indices);

    connection.server.Then({Server::Typed(40, 2)});
    DoroMode mode{};
    EXPECT_EQ(client.GetTrackerMode(mode), 0);
    EXPECT_EQ(static_cast<int>(mode), 2);

    // Ints travel as decimal text; text that is no number is a failure.
    connection.server.Then({{10, "1"}});
    // Starting from -1 shows whether the operation wrote the value: "1" gives 1, while the refused
    // "yes" below leaves -1.
    int status = -1;
    EXPECT_EQ(client.GetModelStatus("a", status), 0);
    EXPECT_EQ(status, 1);
    connection.server.Then({{10, "yes"}});
    status = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.GetModelStatus("a", status), 4);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -1);

    // A status text that is not a number is a failure, never success.
    connection.server.Then({{2, "ok"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.SystemCheck(), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 212\n");

    // A status in place of a typed reply leaves the value untouched.
    connection.server.Then({Server::Status(5)});
    std::string uuid = "kept";
    EXPECT_EQ(client.GetModelUUID("a", uuid), 5);
    EXPECT_EQ(uuid, "kept");
}

TEST(DoroClientOperations, PanelIntensityIsReadAsTheServerWritesIt) {
    Connection connection;
    struct Case {
        double sent;
        int result;
        int intensity;
    };
    // The value arrives as a double and is rounded to the nearest int: 7.6 gives 8. 1e12 lies
    // beyond the int limit of 2147483647, so the operation fails with 4 and leaves the caller's
    // -1; converting it unchecked would be undefined behaviour.
    const Case cases[] = {{12.0, 0, 12}, {7.6, 0, 8}, {-3.0, 0, -3}, {1e12, 4, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        connection.server.Then({Server::Typed(25, c.sent)});
        int intensity = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(connection.client.GetPanelIntensity(intensity), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(intensity, c.intensity);
    }
}

TEST(DoroClientOperations, WrongReplyTypeFailsAndLeavesNothingBehind) {
    Connection connection;
    connection.server.Then({Server::Typed(19, 1.5)});
    // The reply above has type 19 where GetPositionFilter expects 18, and its double would decode
    // well. That 0.25 survives shows that the type decides before the payload is used.
    double value = 0.25;
    testing::internal::CaptureStdout();
    EXPECT_EQ(connection.client.GetPositionFilter(value), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 611\n");
    EXPECT_EQ(value, 0.25);
    // The next exchange gets its own answer.
    connection.server.Then({Server::Typed(18, 2.5)});
    EXPECT_EQ(connection.client.GetPositionFilter(value), 0);
    EXPECT_EQ(value, 2.5);
}

// Each row: a server version, an operation, its result, and whether it put
// a message on the channel; the check looks at the value it gave.
struct GateRow {
    const char* version;
    const char* name;
    // Rows that check a fetched value return -1 when it is wrong, so a wrong value cannot pass as
    // the expected 0.
    std::function<int(OpsClient&)> call;
    int result;
    bool sends;
};

TEST(DoroClientOperations, VersionGates) {
    // A server too old for a command leads to one of two outcomes, both without a message: the
    // setters here and GetMeasuredFramerate return 16, the other getters return 0 with a built-in
    // default. The rows on both sides of a limit pin it: capabilities are asked from 2.0,
    // SetFramerate is sent from 2.1, camera groups are asked from 3.0.
    const std::vector<GateRow> rows = {
        {"1.0", "GetCapabilities gives 3",
         [](OpsClient& c) {
             unsigned v = 0;
             return c.GetCapabilities(v) == 0 && v == 3 ? 0 : -1;
         },
         0, false},
        {"1.0", "SetCapabilities", [](OpsClient& c) { return c.SetCapabilities(1); }, 16, false},
        {"2.0", "GetCapabilities asks",
         [](OpsClient& c) {
             unsigned v = 0;
             return c.GetCapabilities(v);
         },
         0, true},
        {"2.0", "SetFramerate", [](OpsClient& c) { return c.SetFramerate(50.0); }, 16, false},
        {"2.0", "SetAlgorithmConfiguration",
         [](OpsClient& c) { return c.SetAlgorithmConfiguration(TrackerConfiguration()); }, 16,
         false},
        {"2.0", "SetCameraConfiguration",
         [](OpsClient& c) { return c.SetCameraConfiguration(CameraConfiguration()); }, 16, false},
        {"2.0", "SetExtData", [](OpsClient& c) { return c.SetExtData(true); }, 16, false},
        {"2.0", "GetMeasuredFramerate",
         [](OpsClient& c) {
             double v = 0;
             return c.GetMeasuredFramerate(v);
         },
         16, false},
        {"2.0", "GetSensorPixelSize default",
         [](OpsClient& c) {
             double v = 0;
             return c.GetSensorPixelSize(v) == 0 && v == 0.000006 ? 0 : -1;
         },
         0, false},
        {"2.0", "GetExtData default",
         [](OpsClient& c) {
             // The value starts at true so that the default false is seen to be written.
             bool v = true;
             return c.GetExtData(v) == 0 && !v ? 0 : -1;
         },
         0, false},
        {"2.0", "GetAlgorithmConfiguration defaults",
         [](OpsClient& c) {
             // The defaults must equal these float literals exactly. Without the f suffix the
             // comparison would be made in double, and 0.003f is not equal to 0.003.
             TrackerConfiguration v;
             const int r = c.GetAlgorithmConfiguration(v);
             return r == 0 && v.blobdetect_method == 0 && v.distance_eps == 0.003f &&
                            v.stereo_epi_eps == 4.0f && v.frame_distance_eps == 0.004f &&
                            v.devpoints_to_match == 5 && v.max_blobs == 1000
                        ? 0
                        : -1;
         },
         0, false},
        {"2.1", "SetFramerate", [](OpsClient& c) { return c.SetFramerate(50.0); }, 0, true},
        {"2.9", "GetCameraGroups appends the default group",
         [](OpsClient& c) {
             // The list starts with one entry and the default group must come behind it at index
             // 1: the operation appends and does not clear, so a caller that reuses a list
             // collects groups.
             std::vector<CameraGroup> v(1);
             const int r = c.GetCameraGroups(v);
             return r == 0 && v.size() == 2 && v[1].name == "ZAV" &&
                            v[1].camera_indices == std::vector<unsigned>{0, 1} &&
                            v[1].camera_keys.empty()
                        ? 0
                        : -1;
         },
         0, false},
        {"2.9", "GetNumCameras",
         [](OpsClient& c) {
             // The count is read back through the cached value: GetNumCameras stores 2 without
             // asking, which agrees with the indices 0 and 1 of the default group.
             int count = 0;
             return c.GetNumCameras() == 0 && c.GetNumCamerasCached(count) == 0 && count == 2 ? 0
                                                                                              : -1;
         },
         0, false},
        {"3.0", "GetCameraGroups asks",
         [](OpsClient& c) {
             std::vector<CameraGroup> v;
             return c.GetCameraGroups(v);
         },
         0, true},
    };
    for (const GateRow& row : rows) {
        SCOPED_TRACE(std::string(row.version) + " " + row.name);
        // Each row needs its own connection because the client learns the version while
        // connecting. Rows that ask need no script; the server's default answer gives 0.
        Connection connection(row.version);
        EXPECT_EQ(row.call(connection.client), row.result);
        EXPECT_EQ(connection.server.CommandIds().empty(), !row.sends);
    }
}

TEST(DoroClientOperations, OldServersCameraConfigurationAsksIntensityAndShutter) {
    Connection connection("2.0");
    // The answers are queued in the order of the questions: the intensity first (command 52, type
    // 25, a double), then the shutter (command 50, type 24, a float). In the other order neither
    // type would fit its question.
    connection.server.Then({Server::Typed(25, 9.0)});
    connection.server.Then({Server::Typed(24, 20.0f)});
    CameraConfiguration configuration;
    // The list is filled beforehand to show that it is replaced by the single 55.0, unlike the
    // camera groups, which are appended.
    configuration.supported_framerates = {1.0f, 2.0f};
    EXPECT_EQ(connection.client.GetCameraConfiguration(configuration), 0);
    EXPECT_EQ(connection.server.CommandIds(), (std::vector<int>{52, 50}));
    EXPECT_EQ(configuration.illumination_intensity, 9);
    EXPECT_EQ(configuration.shutter, 20.0f);
    EXPECT_EQ(configuration.resolution.x, 640);
    EXPECT_EQ(configuration.resolution.y, 480);
    EXPECT_EQ(configuration.sensor_shift, 56);
    EXPECT_EQ(configuration.supported_framerates, std::vector<float>{55.0f});
}

std::vector<ModelStatusData> ThreeStates() {
    return {{"a", 1}, {"b", 0}, {"c", 1}};
}

TEST(DoroClientOperations, ModelStatusListsInOneCommandFromVersion53) {
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external);
        Connection connection("5.3");
        connection.server.Then({Server::Status(6)});
        const auto call = [&](const std::vector<ModelStatusData>& states) {
            return external ? connection.client.SetExtModelStatus(states)
                            : connection.client.SetModelStatus(states);
        };
        // From 5.3 on, the whole list is one command, 82 or, for external models, 83, with the
        // encoded vector as payload. The one status 6 is therefore the result for all the entries
        // together.
        EXPECT_EQ(call(ThreeStates()), 6);
        EXPECT_EQ(connection.OnlyCommandId(), external ? 83 : 82);
        EXPECT_EQ(connection.OnlyPayload(), ClientEncoded(ThreeStates()));
    }
}

// On older servers one command per entry; every entry is sent and the
// first failure is the result.
TEST(DoroClientOperations, ModelStatusListsPerEntryReportTheFirstFailure) {
    struct Case {
        std::vector<int> answers;
        int result;
    };
    // The answers go to the entries in order. {0, 5, 0} gives 5, so a later success does not hide
    // a failure; {7, 5, 0} gives 7, the first failure and not the last one.
    const Case cases[] = {{{0, 0, 0}, 0}, {{0, 5, 0}, 5}, {{0, 0, 6}, 6}, {{7, 5, 0}, 7}};
    for (const bool external : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << external << " " << c.result);
            Connection connection("5.2");
            for (int answer : c.answers) connection.server.Then({Server::Status(answer)});
            const int result = external ? connection.client.SetExtModelStatus(ThreeStates())
                                        : connection.client.SetModelStatus(ThreeStates());
            EXPECT_EQ(result, c.result);
            const int id = external ? 32 : 10;
            // Three commands are expected in each case, also for {7, 5, 0}: a failure at the first
            // entry must not keep the other two from being sent.
            EXPECT_EQ(connection.server.CommandIds(), (std::vector<int>{id, id, id}));
            const auto received = connection.server.ReceivedMessages();
            ASSERT_EQ(received.size(), 3u);
            // Each command carries one encoded ModelStatusData, not a list with a single entry.
            EXPECT_EQ(received[1].payload, ClientEncoded(ThreeStates()[1]));
        }
    }
}

TEST(DoroClientOperations, ModelStatusListEdgeCases) {
    {
        Connection connection("5.2");
        // An empty list has no entry that could give a result. It is answered with 4 and no
        // message, not with a silent success.
        EXPECT_EQ(connection.client.SetModelStatus({}), 4);
        EXPECT_TRUE(connection.server.CommandIds().empty());
    }
    {
        // A list whose command would not fit the request segment goes entry
        // by entry even on a new server.
        Connection connection("5.3");
        // Three such names make 600000 bytes, too many for one command, while a single entry with
        // its 200000 still fits. So the choice between one command 82 and three commands 10
        // depends on the encoded size as well as on the version.
        const std::string longName(200000, 'n');
        const std::vector<ModelStatusData> states = {{longName, 1}, {longName, 0}, {longName, 1}};
        EXPECT_EQ(connection.client.SetModelStatus(states), 0);
        EXPECT_EQ(connection.server.CommandIds(), (std::vector<int>{10, 10, 10}));
    }
}

TEST(DoroClientOperations, KeptValues) {
    Connection connection;
    OpsClient& client = connection.client;
    int count = 0;
    // The connect sequence read 2 cameras.
    EXPECT_EQ(client.GetNumCamerasCached(count), 0);
    EXPECT_EQ(count, 2);

    // The kept count becomes 4 here, which makes the return to 2 after the failed query below
    // visible.
    connection.server.Then({Server::Typed(35, 4u)});
    EXPECT_EQ(client.GetNumCameras(), 0);
    client.GetNumCamerasCached(count);
    EXPECT_EQ(count, 4);

    // A failed query leaves 2, and so does a count no unit has.
    connection.server.Then({Server::Status(5)});
    EXPECT_EQ(client.GetNumCameras(), 5);
    client.GetNumCamerasCached(count);
    EXPECT_EQ(count, 2);
    // 4000000000 fits the unsigned reply but not an int, whose largest value is 2147483647, so it
    // is refused with 4 instead of turning negative.
    connection.server.Then({Server::Typed(35, 4000000000u)});
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.GetNumCameras(), 4);
    testing::internal::GetCapturedStdout();
    client.GetNumCamerasCached(count);
    EXPECT_EQ(count, 2);

    // The training flag follows the successful switches only.
    connection.server.Then({Server::Status(5)});
    // Each switch is tried with a failure first and then a success: the flag must stay as it was
    // through the 5 and the 7 and change with the 0.
    EXPECT_EQ(client.SwitchToTraining(), 5);
    EXPECT_FALSE(client.IsTraining());
    EXPECT_EQ(client.SwitchToTraining(), 0);
    EXPECT_TRUE(client.IsTraining());
    connection.server.Then({Server::Status(7)});
    EXPECT_EQ(client.SwitchToTracking(), 7);
    EXPECT_TRUE(client.IsTraining());
    EXPECT_EQ(client.SwitchToTracking(), 0);
    EXPECT_FALSE(client.IsTraining());
}

// --- Exchanges of several messages ---

TEST(DoroClientOperations, RawImagesOfTwoCameras) {
    Connection connection;  // 640 x 480 from the connect sequence
    // An image has one byte per pixel: 640 x 480 = 307200. The two fill bytes tell the cameras
    // apart.
    const std::string first(307200, '\x11');
    const std::string second(307200, '\x22');
    connection.server.Then({Server::Typed(36, 2u), Server::Chunk(first), Server::Chunk(second)});
    RawImageData images;
    EXPECT_EQ(connection.client.GetRawImageData(images), 0);
    EXPECT_EQ(connection.OnlyCommandId(), 6);
    EXPECT_EQ(images.width, 640);
    EXPECT_EQ(images.height, 480);
    ASSERT_EQ(images.images.size(), 2u);
    EXPECT_EQ(std::string(images.images[0].begin(), images.images[0].end()), first);
    EXPECT_EQ(std::string(images.images[1].begin(), images.images[1].end()), second);

    // The same size again reuses the buffers.
    const unsigned char* buffer = images.images[1].data();
    // The chunks come swapped, so the unchanged address together with the byte 11 in image 1 shows
    // new content in the old buffer.
    connection.server.Then({Server::Typed(36, 2u), Server::Chunk(second), Server::Chunk(first)});
    EXPECT_EQ(connection.client.GetRawImageData(images), 0);
    EXPECT_EQ(images.images[1].data(), buffer);
    EXPECT_EQ(images.images[1][0], 0x11);
}

TEST(DoroClientOperations, RawImageFailures) {
    Connection connection;
    OpsClient& client = connection.client;
    RawImageData images;
    // A status in place of the count, also 0, is a failure.
    connection.server.Then({Server::Status(0)});
    EXPECT_EQ(client.GetRawImageData(images), 4);
    // A chunk larger than the image is not copied past it.
    connection.server.Then({Server::Typed(36, 1u), Server::Chunk(std::string(307201, 'x'))});
    // 307201 is one byte more than 640 x 480. A chunk brings its own size, so that size must be
    // compared with the image's before the bytes are copied.
    EXPECT_EQ(client.GetRawImageData(images), 4);
    // A count the server does not back with images ends at the first
    // missing chunk and costs no memory.
    connection.server.Then({Server::Typed(36, 4000000000u)});
    // Buffers for the announced count would take 4000000000 x 307200 bytes, over 10^15. They must
    // instead grow with the chunks that arrive, so at most one may exist when the first chunk
    // fails to come.
    EXPECT_EQ(client.GetRawImageData(images), 4);
    EXPECT_LE(images.images.size(), 1u);
    ASSERT_TRUE(connection.server.WaitScriptDone());
    // With the image size unknown nothing is asked.
    client.SetImageSize(0, 0);
    connection.server.ClearReceived();
    EXPECT_EQ(client.GetRawImageData(images), 4);
    EXPECT_TRUE(connection.server.CommandIds().empty());
}

// While an object of this class lives, the current folder of the process is a temporary one.
// GetLog writes zav.log into the current folder, so the log tests find it here. The setting
// belongs to the whole process: two of these objects must not overlap in different threads.
class WorkFolder {
public:
    WorkFolder() : m_previous(std::filesystem::current_path()) {
        std::filesystem::current_path(m_folder.path());
    }
    // The destructor's body runs before the members are destroyed, so the process has left the
    // folder by the time m_folder goes.
    ~WorkFolder() { std::filesystem::current_path(m_previous); }
    std::string File(const std::string& name) const { return m_folder.file(name); }

private:
    zavtest::TempDir m_folder;
    std::filesystem::path m_previous;
};

TEST(DoroClientOperations, FileUploadInChunks) {
    WorkFolder work;
    struct Case {
        std::size_t size;
        std::vector<std::size_t> chunks;
    };
    // A file of exactly one chunk sends no empty chunk after it.
    const Case cases[] = {{307200 + 5, {307200, 5}}, {307200, {307200}}, {10, {10}}, {0, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Connection connection;
        const std::string path = work.File("upload.bin");
        std::string content(c.size, '\0');
        // A changing pattern, i * 7 cut to a byte, makes dropped or shifted bytes inside a chunk
        // show in the comparison; a constant fill would hide them.
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
        zavtest::WriteFile(path, content);
        // The command itself gets no answer; each chunk gets a status, the
        // last one the final status as well. Without chunks the final
        // status follows the command.
        if (c.chunks.empty()) {
            connection.server.Then({Server::Status(0)});
        } else {
            // The empty group lets the server take the command silently. Without it the first
            // status would answer the command, and the later ones would each come one message
            // early. Size 307205 gives the groups {}, {0} and {0, 0}.
            connection.server.Then({});
            for (std::size_t i = 0; i + 1 < c.chunks.size(); ++i) {
                connection.server.Then({Server::Status(0)});
            }
            connection.server.Then({Server::Status(0), Server::Status(0)});
        }
        const int result = connection.client.UploadFile(path);
        EXPECT_EQ(result, 0);
        const auto received = connection.server.ReceivedMessages();
        ASSERT_EQ(received.size(), 1 + c.chunks.size());
        EXPECT_EQ(received[0].id, 129);
        std::string joined;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_EQ(received[1 + i].type, DoroSharedMem::kMessageBinaryChunk);
            EXPECT_EQ(received[1 + i].payload.size(), c.chunks[i]);
            joined += received[1 + i].payload;
        }
        EXPECT_EQ(joined, content);
    }
}

TEST(DoroClientOperations, FileUploadStopsAtAFailedChunkAndAnswersAMissingFile) {
    WorkFolder work;
    {
        Connection connection;
        // 2 x 307200 + 1 bytes need three chunks. Status 13 on the first one ends the upload, so
        // the server has two messages: the command and one chunk.
        zavtest::WriteFile(work.File("big.bin"), std::string(307200 * 2 + 1, 'b'));
        connection.server.Then({});
        connection.server.Then({Server::Status(13)});
        EXPECT_EQ(connection.client.UploadFile(work.File("big.bin")), 13);
        EXPECT_EQ(connection.server.ReceivedMessages().size(), 2u);
    }
    {
        Connection connection;
        connection.server.Then({Server::Status(4)});
        EXPECT_EQ(connection.client.UploadFile(work.File("missing.bin")), 4);
    }
}

TEST(DoroClientOperations, CalibrationUploadsSendTheTextAsOneChunk) {
    Connection connection;
    // As in the file upload, the command is met with silence and the chunk with a status, but here
    // that one status ends the exchange; no final status follows it.
    connection.server.Then({});
    connection.server.Then({Server::Status(0)});
    EXPECT_EQ(connection.client.CalibrationDataUpload(1, "calibration"), 0);
    auto received = connection.server.ReceivedMessages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, 72);
    EXPECT_EQ(received[0].payload, ClientEncoded(1));
    EXPECT_EQ(received[1].type, DoroSharedMem::kMessageBinaryChunk);
    EXPECT_EQ(received[1].payload, "calibration");
    connection.server.ClearReceived();

    // The list stops at the first failure; later files are not sent.
    connection.server.Then({});
    connection.server.Then({Server::Status(0)});
    connection.server.Then({});
    connection.server.Then({Server::Status(7)});
    // "zero" succeeds, "one" gets the 7 and "two" is not sent, hence two commands 79. Each file
    // uses two groups of the script, one for its command and one for its chunk.
    EXPECT_EQ(connection.client.UploadCalibrationFiles({"zero", "one", "two"}), 7);
    EXPECT_EQ(connection.server.CommandIds(), (std::vector<int>{79, 79}));
    connection.server.ClearReceived();

    // A text no chunk can hold is refused before anything is sent.
    EXPECT_EQ(connection.client.CalibrationFileUpload(0, std::string(524288, 'c')), 4);
    // The size is checked before the command goes out; a server that already had the command would
    // be left waiting for a chunk that does not come.
    EXPECT_TRUE(connection.server.ReceivedMessages().empty());
}

// The tracking server's temporary folder below a HOME of its own, which is
// not this process's HOME: the client takes the server's copies wherever
// the server's HOME is.
class ServerCopies {
public:
    // m_copies is built from m_home and so must be declared after it. The mode 0700 matters: the
    // client refuses a copy in a folder that others may write.
    ServerCopies() : m_copies(m_home.path() + "/.norvektemp") { mkdir(m_copies.c_str(), 0700); }
    const std::string& Folder() const { return m_copies; }
    std::string Copy(int camera) const {
        // The number must be that of the camera asked for: kesa_0.cam in answer to a request for
        // camera 1 is refused.
        return Folder() + "/kesa_" + std::to_string(camera) + ".cam";
    }
    // Writes camera `camera`'s copy as the server does and returns its path.
    std::string Write(int camera, const std::string& text) const {
        zavtest::WriteFile(Copy(camera), text);
        return Copy(camera);
    }
    // This gives a path in the home, beside the folder of copies. It creates nothing; the caller
    // makes the file or folder.
    std::string Elsewhere(const std::string& name) const { return m_home.file(name); }

private:
    zavtest::TempDir m_home;
    std::string m_copies;
};

TEST(DoroClientOperations, CalibrationDownloadReadsTheServersCopy) {
    const ServerCopies server;
    Connection connection;
    // The server answers with status 0 and then a chunk that holds the path of its copy, not the
    // content. The client reads the file and sends a status of its own, "0" for read or "4" for
    // refused. The copy is written just before the request here and still counts as fresh.
    connection.server.Then({Server::Status(0), Server::Chunk(server.Write(0, "camera 0"))});
    std::string text;
    EXPECT_EQ(connection.client.CalibrationDataDownload(0, text), 0);
    EXPECT_EQ(text, "camera 0");
    // The acknowledgement is the client's last message, and the server may take it only after the
    // call has returned, so the test waits for two messages instead of looking at once.
    const auto received = connection.server.WaitReceived(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].id, 73);
    EXPECT_EQ(received[0].payload, ClientEncoded(0));
    EXPECT_EQ(received[1].type, DoroSharedMem::kMessageStatus);
    EXPECT_EQ(received[1].payload, "0");
}

// The server's user may keep the temporary folder elsewhere, with a
// symbolic link of the folder's name in the server's HOME: the copy is
// read through the link, and the folder it leads to is the one checked.
TEST(DoroClientOperations, CalibrationDownloadFollowsALinkedServerFolder) {
    const ServerCopies elsewhere;
    const zavtest::TempDir home;
    ASSERT_EQ(symlink(elsewhere.Folder().c_str(), home.file(".norvektemp").c_str()), 0);
    elsewhere.Write(1, "camera 1");
    Connection connection;
    connection.server.Then({Server::Status(0), Server::Chunk(home.file(".norvektemp/kesa_1.cam"))});
    std::string text;
    EXPECT_EQ(connection.client.CalibrationDataDownload(1, text), 0);
    EXPECT_EQ(text, "camera 1");
    const auto received = connection.server.WaitReceived(2);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].payload, "0");
}

// Every path that is not the server's fresh copy for the request is refused
// with 4 (and answered 4, so that the server drops its copy); a refused
// download never changes the caller's text.
TEST(DoroClientOperations, CalibrationDownloadRefusals) {
    const ServerCopies server;
    const std::string secret = server.Elsewhere("secret");
    zavtest::WriteFile(secret, "not a calibration");
    // Copies of the right name in folders that are not the server's.
    const std::string plain = server.Elsewhere("plain");
    // This folder has the strict mode and is refused for its name; openFolder below has the right
    // name and is refused for its mode.
    mkdir(plain.c_str(), 0700);
    zavtest::WriteFile(plain + "/kesa_1.cam", "elsewhere");
    const std::string open = server.Elsewhere("open");
    mkdir(open.c_str(), 0700);
    const std::string openFolder = open + "/.norvektemp";
    mkdir(openFolder.c_str(), 0700);
    // chmod is needed because the umask cuts the mode given to mkdir: 0777 under a umask of 022
    // would come out as 0755, which others cannot write.
    chmod(openFolder.c_str(), 0777);
    zavtest::WriteFile(openFolder + "/kesa_1.cam", "planted");
    // A folder of the server's name that leads to one others may write.
    const std::string linked = server.Elsewhere("linked");
    mkdir(linked.c_str(), 0700);
    symlink(openFolder.c_str(), (linked + "/.norvektemp").c_str());
    // What may lie in the server's own folder under the camera's name.
    const auto asCopy = [&](const std::function<void(const std::string&)>& make) {
        // symlink, link, mkfifo and mkdir fail when the name already exists, so it is cleared
        // first. remove_all takes away a link itself and not its target, so the file the links
        // lead to survives.
        std::filesystem::remove_all(server.Copy(1));
        make(server.Copy(1));
        return server.Copy(1);
    };
    struct Case {
        const char* name;
        // This is a function because many cases use the same name, kesa_1.cam: a file is made when
        // its case runs. Made while the table is built, the files would replace one another.
        std::function<std::vector<Server::Message>()> answer;
        int result;
        const char* ack;  // null: no acknowledgement expected
    };
    const auto chunk = [](const std::string& path) {
        return std::vector<Server::Message>{Server::Status(0), Server::Chunk(path)};
    };
    // The first rows fix which side failed. A status other than 0 ends the download before a path
    // is given: the result is 9, even for the server's 4, and nothing is acknowledged. Status 0
    // without a chunk behind it gives 4, and the client acknowledges with 4.
    const Case cases[] = {
        {"status 9", [] { return std::vector<Server::Message>{Server::Status(9)}; }, 9, nullptr},
        {"status 4", [] { return std::vector<Server::Message>{Server::Status(4)}; }, 9, nullptr},
        {"no chunk", [] { return std::vector<Server::Message>{Server::Status(0)}; }, 4, "4"},
        {"outside the folder", [&] { return chunk(secret); }, 4, "4"},
        {"another camera's copy", [&] { return chunk(server.Write(0, "zero")); }, 4, "4"},
        {"relative path", [&] { return chunk(server.Write(1, "one").substr(1)); }, 4, "4"},
        {"climbing out", [&] { return chunk(server.Folder() + "/../.norvektemp/kesa_1.cam"); }, 4,
         "4"},
        {"folder of another name", [&] { return chunk(plain + "/kesa_1.cam"); }, 4, "4"},
        {"folder others may write", [&] { return chunk(openFolder + "/kesa_1.cam"); }, 4, "4"},
        {"link to a folder others may write",
         [&] { return chunk(linked + "/.norvektemp/kesa_1.cam"); }, 4, "4"},
        {"symbolic link",
         [&] {
             return chunk(
                 asCopy([&](const std::string& p) { symlink(secret.c_str(), p.c_str()); }));
         },
         4, "4"},
        {"hard link",
         [&] {
             // A hard link looks like an ordinary file of the right name in the right folder; what
             // sets it apart is a link count of 2.
             return chunk(asCopy([&](const std::string& p) { link(secret.c_str(), p.c_str()); }));
         },
         4, "4"},
        {"pipe",
         [&] { return chunk(asCopy([](const std::string& p) { mkfifo(p.c_str(), 0600); })); }, 4,
         "4"},
        {"folder",
         [&] { return chunk(asCopy([](const std::string& p) { mkdir(p.c_str(), 0700); })); }, 4,
         "4"},
        {"older than the request",
         [&] {
             return chunk(asCopy([](const std::string& p) {
                 // Writing sets the modification time to now, so utimensat has to come after it.
                 // Its two entries are the access and the modification time, both an hour back,
                 // far older than the copies written just before a request, which are accepted.
                 zavtest::WriteFile(p, "an old copy");
                 const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                                     {time(nullptr) - 3600, 0}};
                 utimensat(AT_FDCWD, p.c_str(), hourAgo, 0);
             }));
         },
         4, "4"},
        {"missing", [&] { return chunk(server.Folder() + "/kesa_1.cam.gone"); }, 4, "4"},
        {"terminal control bytes",
         [&] { return chunk(server.Folder() + "/\x1b]0;title\x07kesa_1.cam"); }, 4, "4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with nothing under camera 1's name. The answer is made only after this
        // line, since making it may create that file.
        std::filesystem::remove_all(server.Copy(1));
        Connection connection;
        const std::vector<Server::Message> answer = c.answer();
        connection.server.Then(answer);
        std::string text = "kept";
        testing::internal::CaptureStderr();
        EXPECT_EQ(connection.client.CalibrationDataDownload(1, text), c.result);
        const std::string told = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, "kept");
        const auto received = connection.server.WaitReceived(c.ack ? 2 : 1);
        ASSERT_EQ(received.size(), c.ack ? 2u : 1u);
        if (c.ack) {
            EXPECT_EQ(received[1].payload, c.ack);
        }
        // A copy that was handed over and refused is named with the reason,
        // on one line without the path's control bytes.
        if (c.result == 4 && answer.size() == 2) {
            // An answer of two messages is one that handed over a path, so the "no chunk" row,
            // which also ends in 4, is not checked here. rfind limited to position 0 tests that
            // the text starts with the phrase.
            EXPECT_EQ(told.rfind("The calibration of camera 1 was not read from ", 0), 0u) << told;
            // Printed raw, the ESC and BEL bytes of the last row's path could change the title of
            // the terminal that shows the message.
            EXPECT_EQ(told.find_first_of("\x1b\x07"), std::string::npos) << told;
            EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
        }
    }
}

TEST(DoroClientOperations, CalibrationDownloadRefusesAnotherUsersCopy) {
    const ServerCopies server;
    const std::string copy = server.Write(0, "planted");
    // Only a privileged run (as CI's) can give a file to another user.
    if (chown(copy.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
        GTEST_SKIP() << "cannot give a file to another user";
    }
    // In the first pass the copy belongs to another user and lies in the test's own folder. In the
    // second the folder belongs to the other user and the copy to the test's user again, so the
    // folder's owner alone must lead to the refusal. A group of -1 leaves the group unchanged.
    for (const bool folderToo : {false, true}) {
        SCOPED_TRACE(folderToo ? "folder and copy" : "copy");
        if (folderToo) {
            ASSERT_EQ(chown(server.Folder().c_str(), geteuid() + 1, static_cast<gid_t>(-1)), 0);
            ASSERT_EQ(chown(copy.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
        }
        Connection connection;
        connection.server.Then({Server::Status(0), Server::Chunk(copy)});
        std::string text;
        testing::internal::CaptureStderr();
        EXPECT_EQ(connection.client.CalibrationDataDownload(0, text), 4);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(text.empty());
    }
}

TEST(DoroClientOperations, DownloadCalibrationDataAsksEveryCamera) {
    const ServerCopies server;
    Connection connection;  // 2 cameras
    // The client sends a request and an acknowledgement per camera, and each message takes the
    // next group. The empty group is for the first acknowledgement; without it camera 1's answer
    // would go out before camera 1 is asked for.
    connection.server.Then({Server::Status(0), Server::Chunk(server.Write(0, "zero"))});
    connection.server.Then({});
    connection.server.Then({Server::Status(0), Server::Chunk(server.Write(1, "one"))});
    // There are three old entries for two cameras: the list must come back with exactly two.
    std::vector<std::string> texts = {"a", "b", "c"};
    EXPECT_EQ(connection.client.DownloadCalibrationData(texts), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"zero", "one"}));
}

Server::Message LogLine(const std::string& line) {
    return Server::Typed(28, line);
}

TEST(DoroClientOperations, LogDownload) {
    WorkFolder work;
    struct Case {
        const char* name;
        std::vector<Server::Message> lines;
        std::string written;
    };
    // The first "<<EOF" becomes an empty line in the file. A later one is written only when more
    // lines follow, since only then is it known not to be the end. In "end line inside" the first
    // gives the empty line, the second is kept as "<<EOF", and the third ends the download and
    // leaves no trace.
    const Case cases[] = {
        {"two logs",
         {LogLine("old 1"), LogLine("<<EOF"), LogLine("new 1"), LogLine("new 2"), LogLine("<<EOF")},
         "old 1\n\nnew 1\nnew 2\n"},
        {"no previous log, marked",
         {LogLine("<<EOF"), LogLine("new 1"), LogLine("<<EOF")},
         "\nnew 1\n"},
        // A server that sends nothing for a missing log: the current log,
        // then the line end, without waiting out the reply time-out.
        {"no previous log, unmarked", {LogLine("new 1"), LogLine("<<EOF")}, "new 1\n\n"},
        // A log that contains the end line itself is not cut: every line
        // arrives in the file.
        {"end line inside",
         {LogLine("old 1"), LogLine("<<EOF"), LogLine("old 2"), LogLine("<<EOF"), LogLine("new 1"),
          LogLine("<<EOF")},
         "old 1\n\nold 2\n<<EOF\nnew 1\n"},
        {"failure status", {LogLine("old 1"), Server::Status(4)}, "old 1\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::ShmNames names;
        Server server(names.suffix());
        // With the product's reply time-out, so that a wait for a log that
        // never comes would show.
        OpsClient client(names.suffix());
        int error = 0;
        client.Connect("127.0.0.1", 0, 0, nullptr, &error);
        ASSERT_EQ(error, 0);
        server.Then(c.lines);
        double seconds = 0;
        int result = -1;
        seconds = SecondsOf([&] { result = client.GetLog(); });
        EXPECT_EQ(result, 0);
        EXPECT_LT(seconds, 2.0);
        // All the cases write the same zav.log, so comparing the whole text also shows that a new
        // download replaces the old file.
        EXPECT_EQ(zavtest::ReadFile(work.File("zav.log")), c.written);
    }
}

// A server that falls silent in the middle of a log download is given up
// after the silence bound, as in every other exchange, not after a whole
// reply time-out per line; the lines that came are kept.
TEST(DoroClientOperations, LogDownloadFromAServerThatFallsSilent) {
    WorkFolder work;
    zavtest::ShmNames names;
    Server server(names.suffix());
    DoroClientTimeouts timeouts;
    // The two bounds, 30 seconds for a reply and 1 for silence, lie far apart, so the elapsed time
    // tells which of them ended the wait.
    timeouts.reply = 30.0;
    timeouts.serverSilence = 1.0;
    OpsClient client(names.suffix(), timeouts);
    int error = 0;
    client.Connect("127.0.0.1", 0, 0, nullptr, &error);
    ASSERT_EQ(error, 0);
    server.Then({LogLine("old 1"), LogLine("old 2")});
    int result = -1;
    const double seconds = SecondsOf([&] { result = client.GetLog(); });
    EXPECT_EQ(result, 0);
    // The bound plus a slack for a busy machine, far below the reply time-out.
    EXPECT_LT(seconds, 15.0);
    // Only the beginning is compared; what GetLog writes after the last line when it gives up is
    // left open.
    EXPECT_EQ(zavtest::ReadFile(work.File("zav.log")).rfind("old 1\nold 2\n", 0), 0u);
}

}  // namespace
