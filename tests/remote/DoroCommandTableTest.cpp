// The command table as a table of cases: each command id with its payload,
// sent by a client over the channel to a command server over a recording
// tracker, gives exactly the reply (message type and status) and the tracker
// call listed here. Every command is followed by a marker command, so a
// second answer to one command would show up as an extra message.

#include <new>
#include <set>
#include <stdexcept>

#include "foundation/ZAVException.h"
#include "remote/CommandServerTestSupport.h"

namespace {

using zavtest::Encoded;
using zavtest::Message;

// A row is checked from left to right: the payload is sent under the id, the single reply must
// have replyType, and the two text fields are compared just when they are not empty. An empty
// status therefore suits a reply that carries a typed record, whose content
// TypedRepliesCarryTheTrackersValues samples instead.
struct Case {
    int id;
    std::string payload;
    int replyType;       // type of the one reply; -1: none
    std::string status;  // expected payload text of a status or decimal reply; "" not checked
    std::string call;    // expected recorded tracker call; "" none
};

// The uuid differs from the name on purpose, so that a recorded call shows which of the two was
// used: Model("m") is expected as "AddModel(m)", but Model("e") as an extended model is expected
// as "AddExtModel(u-e)". The edge matrix is 2 by 2 to agree with the two points.
ModelData Model(const std::string& name) {
    ModelData model;
    model.name = name;
    model.uuid = "u-" + name;
    model.points.resize(2);
    model.edges.assign(2, std::vector<float>(2, 0.1f));
    return model;
}

// The outer name and the name of the contained model differ: Modification("x") carries the name
// "x" and a model "x2" with uuid "u-x2". A mix-up of the two would be visible in a recorded call.
ModelModificationData Modification(const std::string& name) {
    ModelModificationData modification;
    modification.name = name;
    modification.model = Model(name + "2");
    return modification;
}

// The payload objects get values that come back in the recorded call text, so a row proves that
// the payload was decoded, not merely that the right operation ran. When a value here changes, the
// call text of its rows must change with it.
std::vector<Case> Cases() {
    TMatrix<float> reference;
    // This one element is what the two reference rows look for: 0.5 in row 0, column 3 is expected
    // as "SetReference(0.5)" and "SetReferenceAbsolute(0.5)".
    reference(0, 3) = 0.5f;
    ModelModificationData modification;
    modification.name = "m";
    modification.model = Model("m2");
    ModelIDData idData;
    idData.name = "m";
    idData.id = 7;
    ModelStatusData statusData;
    statusData.name = "m";
    statusData.status = 1;
    // Both entries start as copies of statusData with the name "m"; the second is then renamed, so
    // the list commands must record "m,n". That shows the number of entries and their order as
    // well as the names.
    std::vector<ModelStatusData> statuses(2, statusData);
    statuses[1].name = "n";
    TrackerConfiguration algorithm;
    algorithm.max_blobs = 33;
    CameraConfiguration camera;
    camera.gain = 2.5f;
    CameraImageTransferData imageTransfer;
    imageTransfer.index = 1;
    // The cast goes through decltype so that the number can be written without naming the field's
    // type. Index 1 and mode 2 differ, so "SetImageTransfer(1,2)" would expose swapped fields; the
    // group record below does the same with 0 and 1.
    imageTransfer.mode = static_cast<decltype(imageTransfer.mode)>(2);
    GroupImageTransferData groupTransfer;
    groupTransfer.index = 0;
    groupTransfer.mode = static_cast<decltype(groupTransfer.mode)>(1);
    ExtrinsicParameters extrinsics;
    // The recorded call holds the number of matrices, hence "SetExtrinsicParameters(2)"; their
    // contents are left at the default and are not compared.
    extrinsics.matrices.resize(2);

    // The rows run from top to bottom against one server and one tracker. The status texts "1" and
    // "42" belong to reply types 10 and 15, which carry a plain decimal number, while "0" in a
    // reply of type 2 reports success. Rows with an empty call, such as the pause and resume pair,
    // have just their reply checked.
    return {
        {CMD_SAVE_TRAINER_MODEL, "trained", 2, "0", "SaveTrainerModel(trained)"},
        {CMD_START_TRAINING, "", 2, "0", "SwitchMode(3)"},
        {CMD_STOP_TRAINING, "", 2, "0", "SwitchMode(4)"},
        {CMD_SEND_RAW_IMAGE_DATA, "", 36, "", "GetRawImageData()"},
        {CMD_SEND_MODEL_LIST, "", 8, "", "GetModelList()"},
        {CMD_SEND_MODEL_DATA, "m", 9, "", "GetModelData(m)"},
        {CMD_SEND_MODEL_STATUS, "m", 10, "1", "GetModelStatus(m)"},
        {CMD_SET_MODEL_STATUS, Encoded(statusData), 2, "0", "SetModelStatus(m)"},
        {CMD_SET_MODEL_DATA, Encoded(modification), 2, "0", "SetModelData(m)"},
        {CMD_ADD_MODEL, Encoded(Model("m")), 2, "0", "AddModel(m)"},
        {CMD_REMOVE_MODEL, "m", 2, "0", "RemoveModel(m)"},
        {CMD_SET_REFERENCE, Encoded(reference), 2, "0", "SetReference(0.5)"},
        {CMD_SET_REFERENCE_ABSOLUTE, Encoded(reference), 2, "0", "SetReferenceAbsolute(0.5)"},
        {CMD_SET_REFERENCE_DEFAULT, "", 2, "0", "SetReferenceDefault()"},
        {CMD_GET_REFERENCE, "", 22, "", "GetReference()"},
        {CMD_SET_POSITION_FILTER, Encoded(0.5), 2, "0", "SetPositionFilter(0.5)"},
        {CMD_SET_ORIENTATION_FILTER, Encoded(0.25), 2, "0", "SetOrientationFilter(0.25)"},
        {CMD_GET_POSITION_FILTER, "", 18, "", "GetPositionFilter()"},
        {CMD_GET_ORIENTATION_FILTER, "", 19, "", "GetOrientationFilter()"},
        {CMD_ENABLE_FILTERING, "", 2, "0", "EnableFiltering()"},
        {CMD_DISABLE_FILTERING, "", 2, "0", "DisableFiltering()"},
        {CMD_GET_EXTRINSIC_PARAMETERS, "", 23, "", "GetExtrinsicParameters()"},
        {CMD_SET_EXTRINSIC_PARAMETERS, Encoded(extrinsics), 2, "0", "SetExtrinsicParameters(2)"},
        {CMD_SEND_MODEL_UUID, "m", 21, "", "GetModelUUID(m)"},
        {CMD_SEND_MODEL_ID, "m", 15, "42", "GetModelID(m)"},
        {CMD_SET_MODEL_ID, Encoded(idData), 2, "0", "SetModelID(m,7)"},
        {CMD_SEND_EXTENDED_MODEL_LIST, "", 16, "", "GetExtendedModelList()"},
        {CMD_ADD_EXT_MODEL, Encoded(Model("e")), 2, "0", "AddExtModel(u-e)"},
        {CMD_REMOVE_EXT_MODEL, "u-e", 2, "0", "RemoveExtModel(u-e)"},
        {CMD_SET_EXT_MODEL_STATUS, Encoded(statusData), 2, "0", "SetExtModelStatus(m)"},
        {CMD_SET_EXT_MODEL_ID, Encoded(idData), 2, "0", "SetExtModelID(m,7)"},
        {CMD_SET_EXT_MODEL_DATA, Encoded(modification), 2, "0", "SetExtModelData(m)"},
        {CMD_START_IMAGE_MODE, "", 2, "0", "SwitchMode(45)"},
        {CMD_STOP_IMAGE_MODE, "", 2, "0", "SwitchMode(46)"},
        {CMD_SET_CALIBRATION_DEFAULT, "", 2, "0", "SetCalibrationDefault()"},
        {CMD_WRITE_SYNC_CONFIG, "[sync]", 2, "0", "WriteSyncConfig([sync])"},
        {CMD_SET_SHUTTER, Encoded(0.5f), 2, "0", "SetShutter(0.5)"},
        {CMD_GET_SHUTTER, "", 24, "", "GetShutter()"},
        {CMD_GET_PANEL_INTENSITY, "", 25, "", "GetPanelIntensity()"},
        {CMD_GET_TRACKER_STATUS, "", 26, "", "GetTrackerStatus()"},
        {CMD_GET_FRAMERATE, "", 29, "", "GetFramerate()"},
        {CMD_GET_CAPABILITIES, "", 30, "", "GetCapabilities()"},
        {CMD_PAUSE_EVENTS, "", 2, "0", ""},
        {CMD_RESUME_EVENTS, "", 2, "0", ""},
        {CMD_SET_ALGORITHM_CONFIGURATION, Encoded(algorithm), 2, "0",
         "SetAlgorithmConfiguration(33)"},
        {CMD_GET_ALGORITHM_CONFIGURATION, "", 31, "", "GetAlgorithmConfiguration()"},
        {CMD_SET_CAMERA_CONFIGURATION, Encoded(camera), 2, "0", "SetCameraConfiguration(2.5)"},
        {CMD_GET_CAMERA_CONFIGURATION, "", 32, "", "GetCameraConfiguration()"},
        {CMD_SET_EXT_DATA, Encoded(true), 2, "0", "SetExtData(1)"},
        {CMD_GET_EXT_DATA, "", 33, "", "GetExtData()"},
        {CMD_SET_FRAMERATE, Encoded(30.0), 2, "0", "SetFramerate(30)"},
        {CMD_GET_SENSOR_PIXEL_SIZE, "", 34, "", "GetSensorPixelSize()"},
        {CMD_GET_MEASURED_FRAMERATE, "", 29, "", "GetMeasuredFramerate()"},
        {CMD_GET_NUM_CAMERAS, "", 35, "", "GetNumCameras()"},
        {CMD_SET_IMAGE_TRANSFER, Encoded(imageTransfer), 2, "0", "SetImageTransfer(1,2)"},
        {CMD_GET_CAMERA_GROUPS, "", 37, "", "GetCameraGroups()"},
        {CMD_SET_GROUP_TRANSFER, Encoded(groupTransfer), 2, "0", "SetGroupTransfer(0,1)"},
        {CMD_GET_UNCALIBRATED_CAMERAS, "", 38, "", "GetUncalibratedCameras()"},
        {CMD_GET_CAMERA_UUID, Encoded(1u), 39, "", "GetCameraUUID(1)"},
        {CMD_SET_MULTIPLE_MODELS_STATUS, Encoded(statuses), 2, "0", "SetModelStatus(m,n)"},
        {CMD_SET_MULTIPLE_EXT_MODELS_STATUS, Encoded(statuses), 2, "0", "SetExtModelStatus(m,n)"},
        {CMD_GET_TRACKER_MODE, "", 40, "", "GetTrackerMode()"},
        {CMD_SEND_VERSION_INFO, "", 12, "", "GetVersionInfo()"},
        {CMD_SET_CLIENT_VERSION, "1.0", 2, "0", ""},
    };
}

// The derived class gives these tests a suite name of their own. GoogleTest does not allow TEST
// and TEST_F in one suite, which is why the table check below, which needs no server, uses the
// name DoroCommandTable without the ending.
class DoroCommandTableTest : public zavtest::CommandServerFixture {};

// The ranges give 85 ids from 0 to 84 and 5 from 128 to 132, together 90. Comparing whole sets
// catches a missing id as well as an extra one, so adding a command to the table means changing
// the ranges here too.
TEST(DoroCommandTable, HoldsTheNinetyIdsOfTheProtocol) {
    std::set<int> expected;
    for (int id = 0; id <= 84; ++id) expected.insert(id);
    for (int id = 128; id <= 132; ++id) expected.insert(id);
    std::set<int> present;
    for (const auto& entry : Norvek::DoroSocketServer::CommandTable()) {
        // The id is held twice, as the key of the map and inside the entry, and both must agree.
        EXPECT_EQ(entry.first, entry.second.id);
        EXPECT_NE(entry.second.handler, nullptr) << entry.first;
        present.insert(entry.first);
    }
    EXPECT_EQ(present, expected);
}

// This walks through Cases() with a tracker on which nothing is scripted, so the replies are those
// of the normal path. The failing paths of the same commands are in
// ListedFailuresGiveTheirStatusOnce.
TEST_F(DoroCommandTableTest, EveryActiveCommandAnswersOnceWithItsReplyAndCall) {
    StartServer();
    for (const Case& c : Cases()) {
        SCOPED_TRACE("command " + std::to_string(c.id));
        // Without this, LastCall could find a call left by an earlier row: SwitchMode, for
        // instance, occurs in four rows.
        m_tracker->ClearCalls();
        const std::vector<Message> replies = Exchange(c.id, c.payload);
        // This has to be an ASSERT, because the lines below index replies[0]. The price is that a
        // wrong number of replies ends the whole table at that row, with the trace naming the
        // command.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].type, c.replyType);
        if (!c.status.empty()) {
            EXPECT_EQ(replies[0].payload, c.status);
        }
        // LastCall is asked by operation name, which is the part of the expected text before the
        // bracket: "SetModelID(m,7)" is looked up as "SetModelID" and the full text is then
        // compared. The marker's own call therefore does not get in the way.
        if (!c.call.empty()) {
            EXPECT_EQ(m_tracker->LastCall(c.call.substr(0, c.call.find('('))), c.call);
        }
    }
}

TEST_F(DoroCommandTableTest, TypedRepliesCarryTheTrackersValues) {
    StartServer();
    // The lambda returns a string, and GoogleTest's ASSERT macros work only in functions returning
    // void. So the count is an EXPECT, and an empty string stands in when no reply came, which
    // keeps replies[0] from being read out of an empty vector.
    auto only = [this](int id, const std::string& payload = std::string()) {
        const std::vector<Message> replies = Exchange(id, payload);
        EXPECT_EQ(replies.size(), 1u) << id;
        return replies.empty() ? std::string() : replies[0].payload;
    };
    // The two frame rates share reply type 29, so the table test cannot tell their replies apart.
    // The differing values 60.0 and 59.5 do that here.
    EXPECT_DOUBLE_EQ(zavtest::Decoded<double>(only(CMD_GET_FRAMERATE)), 60.0);
    EXPECT_DOUBLE_EQ(zavtest::Decoded<double>(only(CMD_GET_MEASURED_FRAMERATE)), 59.5);
    EXPECT_DOUBLE_EQ(zavtest::Decoded<double>(only(CMD_GET_POSITION_FILTER)), 0.25);
    EXPECT_FLOAT_EQ(zavtest::Decoded<float>(only(CMD_GET_SHUTTER)), 0.125f);
    EXPECT_EQ(zavtest::Decoded<unsigned int>(only(CMD_GET_NUM_CAMERAS)), 2u);
    EXPECT_EQ(zavtest::Decoded<int>(only(CMD_GET_TRACKER_MODE)), 1);
    EXPECT_EQ(zavtest::Decoded<std::string>(only(CMD_SEND_MODEL_UUID, "m")), "uuid-of-m");
    EXPECT_EQ(zavtest::Decoded<std::string>(only(CMD_GET_CAMERA_UUID, Encoded(3u))), "key3");
    // The mode in the status record is 2, while CMD_GET_TRACKER_MODE above gives 1, so an answer
    // taken from the wrong source would show.
    const TrackerStatus status = zavtest::Decoded<TrackerStatus>(only(CMD_GET_TRACKER_STATUS));
    EXPECT_EQ(status.mode, 2);
}

// Every deprecated id is answered 4 each time it comes; the warning is
// printed the first time only, as a client sends some of them at every
// connection.
TEST_F(DoroCommandTableTest, DeprecatedIdsAnswerFourAndCallNothing) {
    StartServer();
    // The rounds are the outer loop, so each id has been sent once before any comes again. Round 0
    // expects the warning for every id separately, and round 1 expects no output at all, which
    // shows that the warning is remembered per id.
    for (int round = 0; round < 2; ++round) {
        for (int id : {0, 1, 5, 35, 36, 41, 42, 43, 51, 54, 55, 56, 59, 128, 129}) {
            SCOPED_TRACE(testing::Message() << "id " << id << " round " << round);
            m_tracker->ClearCalls();
            // The capture must be closed before the next one starts, since GoogleTest permits one
            // stdout capture at a time. It is read back right after the exchange, ahead of the
            // ASSERT that could leave the test.
            testing::internal::CaptureStdout();
            const std::vector<Message> replies = Exchange(id);
            const std::string out = testing::internal::GetCapturedStdout();
            ASSERT_EQ(replies.size(), 1u);
            EXPECT_EQ(replies[0].type, 2);
            EXPECT_EQ(replies[0].payload, "4");
            EXPECT_EQ(out, round == 0 ? "Warning: ignoring deprecated command " +
                                            std::to_string(id) + " sent to the tracker.\n"
                                      : std::string());
            // Only the marker's own call.
            EXPECT_EQ(m_tracker->Calls(), std::vector<std::string>{"SystemCheck()"});
        }
    }
}

TEST_F(DoroCommandTableTest, UnknownIdsGetNoAnswer) {
    StartServer();
    // The values sit at the edges of the table's two ranges: 85 follows the first, 127 precedes
    // the second and 133 follows it. 100 lies inside the gap, and 255 and -1 are far outside. The
    // marker's SystemCheck() in the call list proves that the server went on to the next command.
    for (int id : {85, 100, 127, 133, 255, -1}) {
        m_tracker->ClearCalls();
        EXPECT_TRUE(Exchange(id).empty()) << id;
        EXPECT_EQ(m_tracker->Calls(), std::vector<std::string>{"SystemCheck()"});
    }
}

// Each row makes one tracker operation run a given action and expects one status reply. In the
// rows, 5 stands for not found, 6 for already existing, 7 for invalid data, 13 for out of range
// and 16 for not supported, while 4 covers the remaining failures, in some cases with a reason on
// a second line.
TEST_F(DoroCommandTableTest, ListedFailuresGiveTheirStatusOnce) {
    using Action = zavtest::FakeTracker::Action;
    // The exception is taken as auto and captured by value, so its concrete type survives and the
    // handler's catch clauses can tell the types apart. Taking it as a base class reference and
    // copying that would slice it.
    auto throws = [](auto exception) -> Action {
        return [exception](Norvek::DoroSignal*) { throw exception; };
    };
    // The operation is the tracker's name for the call, which is what Script() expects; it must be
    // the one the command id leads to, or the action would not run. The status is compared as the
    // complete payload, including a reason behind the newline.
    struct Failure {
        int id;
        std::string payload;
        std::string operation;
        Action action;
        std::string status;
    };
    // The reason is expected without surrounding white space: "No space left on device.\n" arrives
    // as "4\nNo space left on device.", and a reason of just " \n" leaves a bare "4". Standard
    // exceptions such as the runtime_error "boom" give a bare "4" too, so their text does not
    // reach the client.
    const std::vector<Failure> failures = {
        {CMD_SAVE_TRAINER_MODEL, "x", "SaveTrainerModel",
         throws(Norvek::AlreadyExistsException("exists")), "6"},
        {CMD_SAVE_TRAINER_MODEL, "x", "SaveTrainerModel",
         throws(Norvek::InvalidDataException("bad")), "7"},
        {CMD_SEND_MODEL_DATA, "x", "GetModelData", throws(Norvek::NotFoundException("no")), "5"},
        {CMD_SEND_MODEL_STATUS, "x", "GetModelStatus", throws(Norvek::NotFoundException("no")),
         "5"},
        {CMD_SEND_MODEL_ID, "x", "GetModelID", throws(Norvek::NotFoundException("no")), "5"},
        {CMD_SEND_MODEL_UUID, "x", "GetModelUUID", throws(Norvek::NotFoundException("no")), "5"},
        {CMD_ADD_MODEL, Encoded(Model("x")), "AddModel",
         throws(Norvek::InvalidDataException("bad")), "7"},
        {CMD_ADD_MODEL, Encoded(Model("x")), "AddModel",
         throws(Norvek::AlreadyExistsException("exists")), "6"},
        {CMD_ADD_EXT_MODEL, Encoded(Model("x")), "AddExtModel",
         throws(Norvek::AlreadyExistsException("exists")), "6"},
        {CMD_ADD_EXT_MODEL, Encoded(Model("x")), "AddExtModel",
         throws(Norvek::InvalidDataException("bad")), "7"},
        {CMD_SET_MODEL_DATA, Encoded(Modification("x")), "SetModelData",
         throws(Norvek::InvalidDataException("bad")), "7"},
        {CMD_SET_MODEL_DATA, Encoded(Modification("x")), "SetModelData",
         throws(Norvek::AlreadyExistsException("exists")), "6"},
        {CMD_SET_EXT_MODEL_DATA, Encoded(Modification("x")), "SetExtModelData",
         throws(Norvek::InvalidDataException("bad")), "7"},
        {CMD_SET_EXT_MODEL_DATA, Encoded(Modification("x")), "SetExtModelData",
         throws(Norvek::AlreadyExistsException("exists")), "6"},
        {CMD_SET_MODEL_ID, Encoded(ModelIDData{"x", 3}), "SetModelID",
         throws(Norvek::NotFoundException("no")), "5"},
        {CMD_SET_EXT_MODEL_ID, Encoded(ModelIDData{"x", 3}), "SetExtModelID",
         throws(Norvek::NotFoundException("no")), "5"},
        {CMD_REMOVE_MODEL, "x", "RemoveModel", throws(Norvek::NotFoundException("no")), "5"},
        {CMD_REMOVE_EXT_MODEL, "x", "RemoveExtModel", throws(Norvek::NotFoundException("no")), "5"},
        {CMD_SET_SHUTTER, Encoded(9.0f), "SetShutter", throws(Norvek::OutOfRangeException("range")),
         "13"},
        {CMD_SET_SHUTTER, Encoded(9.0f), "SetShutter", throws(Norvek::NotSupportedException("no")),
         "16"},
        // A refused filter value is reported, not answered as done.
        {CMD_SET_POSITION_FILTER, Encoded(1.5), "SetPositionFilter",
         throws(Norvek::OutOfRangeException("range")), "13"},
        {CMD_SET_ORIENTATION_FILTER, Encoded(1.5), "SetOrientationFilter",
         throws(Norvek::OutOfRangeException("range")), "13"},
        {CMD_SET_FRAMERATE, Encoded(500.0), "SetFramerate",
         throws(Norvek::NotSupportedException("no")), "16"},
        {CMD_SET_CAMERA_CONFIGURATION, Encoded(CameraConfiguration()), "SetCameraConfiguration",
         throws(Norvek::NotSupportedException("no")), "16"},
        {CMD_SET_EXT_DATA, Encoded(true), "SetExtData",
         throws(Norvek::NotInitializedException("no")), "4"},
        // A setting in force that server.cfg could not take is answered as a
        // failure with its reason, whichever command changed it.
        {CMD_SET_SHUTTER, Encoded(9.0f), "SetShutter", throws(Norvek::IOException("not saved")),
         "4\nnot saved"},
        {CMD_SET_FRAMERATE, Encoded(60.0), "SetFramerate", throws(Norvek::IOException("not saved")),
         "4\nnot saved"},
        {CMD_SET_CAMERA_CONFIGURATION, Encoded(CameraConfiguration()), "SetCameraConfiguration",
         throws(Norvek::IOException("not saved")), "4\nnot saved"},
        {CMD_SET_ALGORITHM_CONFIGURATION, Encoded(TrackerConfiguration()),
         "SetAlgorithmConfiguration", throws(Norvek::IOException("not saved")), "4\nnot saved"},
        // Not listed for the handler: caught, logged and answered with 4,
        // followed by the reason when the system's own exception gives one.
        {CMD_SEND_MODEL_LIST, "", "GetModelList", throws(Norvek::IOException("disk")), "4\ndisk"},
        {CMD_SAVE_TRAINER_MODEL, "x", "SaveTrainerModel",
         throws(Norvek::IOException("SaveTrainerModel", 592, "No space left on device.\n")),
         "4\nNo space left on device."},
        {CMD_SAVE_TRAINER_MODEL, "x", "SaveTrainerModel", throws(Norvek::IOException(" \n")), "4"},
        {CMD_SET_REFERENCE_DEFAULT, "", "SetReferenceDefault", throws(std::runtime_error("boom")),
         "4"},
        {CMD_GET_LOG, "", "GetLog", throws(std::bad_alloc()), "4"},
        // A signal that already answered is not followed by a second answer.
        {CMD_ADD_MODEL, Encoded(Model("x")), "AddModel",
         [](Norvek::DoroSignal* signal) {
             // The success reply is already out when the exception is thrown, so the expected
             // status is "0" and not the "6" that AlreadyExistsException gives in the rows above.
             signal->SuccessSignal();
             throw Norvek::AlreadyExistsException("late");
         },
         "0"},
        {CMD_SET_MODEL_STATUS, Encoded(ModelStatusData{"x", 1}), "SetModelStatus",
         [](Norvek::DoroSignal* signal) {
             signal->FailureSignal(5);
             throw Norvek::NotFoundException("Models not found:\n\tx\n");
         },
         "5"},
        {CMD_SET_MULTIPLE_EXT_MODELS_STATUS, Encoded(std::vector<ModelStatusData>{{"x", 0}}),
         "SetExtModelStatus",
         [](Norvek::DoroSignal* signal) {
             signal->FailureSignal(5);
             throw Norvek::NotFoundException("Models not found:\n\tx\n");
         },
         "5"},
    };
    StartServer();
    // The capture spans the whole loop, because the two log checks at the end look for texts from
    // different rows.
    zavtest::LogCapture log;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.operation + " in command " + std::to_string(f.id));
        m_tracker->Script(f.operation, f.action);
        testing::internal::CaptureStdout();
        const std::vector<Message> replies = Exchange(f.id, f.payload);
        // The captured text is dropped, but the call is still needed: it ends the capture before
        // the next row starts another, and before the ASSERT below can leave the loop.
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].type, 2);
        EXPECT_EQ(replies[0].payload, f.status);
        // The action is taken away again so that it cannot act on later rows; the operation is set
        // anew for every row.
        m_tracker->Script(f.operation, nullptr);
    }
    // The client got a bare "4" for "boom", and a bare "5" for the models that were not found, so
    // the log is where these reasons must appear.
    EXPECT_NE(log.text().find("boom"), std::string::npos);
    EXPECT_NE(log.text().find("Models not found:"), std::string::npos);
}

TEST_F(DoroCommandTableTest, UndecodablePayloadsAnswerFourAndTheServerGoesOn) {
    StartServer();
    zavtest::LogCapture log;
    // Six bytes are too few for a model with a name, a uuid, two points and edges, so decoding
    // breaks off in the middle. The same bytes also serve as a broken modification record below.
    const std::string truncatedModel = Encoded(Model("x")).substr(0, 6);
    // The rows cover a payload that is missing altogether, one that is cut short and a list that
    // ends early: three statuses are encoded, but the text stops after 7 bytes. The two-byte
    // string is given with its length, so its size does not depend on a terminator.
    const std::vector<std::pair<int, std::string>> broken = {
        {CMD_SET_REFERENCE, ""},
        {CMD_SET_FRAMERATE, ""},
        {CMD_GET_CAMERA_UUID, std::string("\x04\x01", 2)},
        {CMD_ADD_MODEL, truncatedModel},
        {CMD_SET_MODEL_DATA, truncatedModel},
        {CMD_SET_MULTIPLE_MODELS_STATUS, Encoded(std::vector<ModelStatusData>(3)).substr(0, 7)},
    };
    for (const auto& [id, payload] : broken) {
        const std::vector<Message> replies = Exchange(id, payload);
        ASSERT_EQ(replies.size(), 1u) << id;
        EXPECT_EQ(replies[0].payload, "4") << id;
    }
    // A message that is no command record at all.
    SendRaw(DoroSharedMem::kMessageCommand, std::string("\x05", 1));
    // SendRaw() does not collect a reply as Exchange() does, so the answer has to be read here.
    // Left unread, it could be taken for an answer to the next command.
    EXPECT_EQ(Read().payload, "4");
    EXPECT_EQ(Exchange(CMD_GET_FRAMERATE).size(), 1u);
}

// Silence is the expected result in three situations: no raw images to send, an uninitialised
// tracker given extended model data, and a sync configuration that cannot be written. A client
// waiting for a reply here would run into its time-out.
TEST_F(DoroCommandTableTest, NoAnswerWhereTheProtocolGivesNone) {
    StartServer();
    m_tracker->imagesAvailable = false;
    EXPECT_TRUE(Exchange(CMD_SEND_RAW_IMAGE_DATA).empty());
    m_tracker->initialized = false;
    m_tracker->ClearCalls();
    EXPECT_TRUE(Exchange(CMD_SET_EXT_MODEL_DATA, Encoded(ModelModificationData())).empty());
    // LastCall gives an empty string when no such call was recorded, so this shows that the
    // command stopped before it reached the tracker.
    EXPECT_EQ(m_tracker->LastCall("SetExtModelData"), "");
    m_tracker->Script("WriteSyncConfig",
                      [](Norvek::DoroSignal*) { throw Norvek::IOException("read-only"); });
    // The same exception type is answered with "4" and a reason for the commands in
    // ListedFailuresGiveTheirStatusOnce; this command is the exception and stays silent.
    EXPECT_TRUE(Exchange(CMD_WRITE_SYNC_CONFIG, "x").empty());
}

}  // namespace
