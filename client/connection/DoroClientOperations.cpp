// The connection's command operations: one per command id. The rows of the
// command table say what the operations share (command id, the number the
// communication-error report prints, whether the connected flag is checked,
// the version gate); Exchange runs one exchange from such a row, and each
// operation only supplies its payload, its reply and what it does when its
// gate is closed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/CalibrationCopy.h"
#include "connection/ClientRecordSerialization.h"
#include "connection/DoroClient.h"
#include "connection/LogDownload.h"
#include "protocol/RawImageData.h"
#include "protocol/Serialization.h"

namespace {

// One row of the command table.
struct Command {
    int id;
    // Printed after "MSG_COMMUNICATION_ERROR at " when the exchange fails.
    int number;
    // Whether the operation refuses (3, nothing sent) while not connected.
    // Operations that do not check still need a channel.
    bool checksConnected;
    // The oldest server version that knows the command; {0, 0}: every one.
    int gateMajor = 0;
    int gateMinor = 0;
};

constexpr bool kChecks = true;
constexpr bool kSends = false;

// Models.
constexpr Command kSaveTrainerModel{2, 1425, kChecks};
constexpr Command kSwitchToTraining{3, 1382, kChecks};
constexpr Command kSwitchToTracking{4, 1403, kChecks};
constexpr Command kGetRawImageData{6, 0, kSends};
constexpr Command kGetModelList{7, 297, kChecks};
constexpr Command kGetModelData{8, 649, kChecks};
constexpr Command kGetModelStatus{9, 695, kChecks};
constexpr Command kSetModelStatus{10, 734, kChecks};
constexpr Command kSetModelData{11, 676, kChecks};
constexpr Command kAddModel{12, 819, kChecks};
constexpr Command kRemoveModel{13, 837, kChecks};
constexpr Command kSetReference{14, 1310, kSends};
constexpr Command kSetReferenceAbsolute{15, 1332, kSends};
constexpr Command kSetReferenceDefault{16, 1248, kSends};
constexpr Command kGetReference{17, 1349, kSends};
constexpr Command kSetPositionFilter{18, 572, kSends};
constexpr Command kSetOrientationFilter{19, 593, kSends};
constexpr Command kGetPositionFilter{20, 611, kChecks};
constexpr Command kGetOrientationFilter{21, 629, kChecks};
constexpr Command kEnableFiltering{22, 518, kSends};
constexpr Command kDisableFiltering{23, 533, kSends};
constexpr Command kGetExtrinsicParameters{24, 1062, kChecks};
constexpr Command kSetExtrinsicParameters{25, 1042, kChecks};
constexpr Command kGetModelUUID{26, 858, kChecks};
constexpr Command kGetModelID{27, 772, kChecks};
constexpr Command kSetModelID{28, 798, kChecks};
constexpr Command kGetExtendedModelList{29, 317, kChecks};
constexpr Command kAddExtModel{30, 881, kChecks};
constexpr Command kRemoveExtModel{31, 901, kChecks};
constexpr Command kSetExtModelStatus{32, 942, kChecks};
constexpr Command kSetExtModelID{33, 989, kChecks};
constexpr Command kSetExtModelData{34, 1017, kChecks};
constexpr Command kGetSerialInfo{35, 232, kChecks};
constexpr Command kSetSerialInfo{36, 255, kChecks};
constexpr Command kSetLegacyValue41{41, 158, kSends};
constexpr Command kGetLegacyValue42{42, 176, kChecks};
constexpr Command kSystemCheck{44, 212, kChecks};
constexpr Command kStartImageMode{45, 278, kChecks};
constexpr Command kStopImageMode{46, 278, kChecks};
constexpr Command kSetCalibrationDefault{47, 1233, kSends};
constexpr Command kWriteSyncConfig{48, 551, kSends};
constexpr Command kSetShutter{49, 1270, kSends};
constexpr Command kGetShutter{50, 1289, kSends};
constexpr Command kSetLegacyValue51{51, 417, kSends};
constexpr Command kGetPanelIntensity{52, 435, kChecks};
constexpr Command kGetTrackerStatus{53, 454, kChecks};
constexpr Command kGetPanelVersion{54, 472, kChecks};
constexpr Command kLegacyCommand55{55, 488, kSends};
constexpr Command kLegacyCommand56{56, 503, kSends};
constexpr Command kGetFramerate{57, 137, kChecks};
constexpr Command kGetCapabilities{58, 1805, kChecks, 2, 0};
constexpr Command kSetCapabilities{59, 1822, kChecks, 2, 0};
constexpr Command kPauseEvents{60, 1657, kChecks};
constexpr Command kResumeEvents{61, 1668, kChecks};
constexpr Command kSetAlgorithmConfiguration{62, 1852, kChecks, 2, 1};
constexpr Command kGetAlgorithmConfiguration{63, 1869, kChecks, 2, 1};
constexpr Command kSetCameraConfiguration{64, 1886, kChecks, 2, 1};
constexpr Command kGetCameraConfiguration{65, 1905, kChecks, 2, 1};
constexpr Command kSetExtData{66, 1923, kChecks, 2, 1};
constexpr Command kGetExtData{67, 1940, kChecks, 2, 1};
constexpr Command kSetFramerate{68, 1965, kChecks, 2, 1};
constexpr Command kGetSensorPixelSize{69, 2010, kChecks, 2, 1};
constexpr Command kGetMeasuredFramerate{70, 1986, kChecks, 2, 1};
constexpr Command kGetNumCameras{71, 1761, kChecks, 3, 0};
constexpr Command kCalibrationDataUpload{72, 0, kChecks};
constexpr Command kCalibrationDataDownload{73, 0, kChecks};
constexpr Command kSetImageTransfer{74, 1202, kSends};
constexpr Command kGetCameraGroups{75, 2031, kChecks, 3, 0};
constexpr Command kSetGroupTransfer{76, 1215, kSends};
constexpr Command kGetUncalibratedCameras{77, 1620, kSends};
constexpr Command kGetCameraUUID{78, 1636, kSends};
constexpr Command kCalibrationFileUpload{79, 0, kChecks};
constexpr Command kSetMultipleModelsStatus{82, 722, kChecks, 5, 3};
constexpr Command kSetMultipleExtModelsStatus{83, 930, kChecks, 5, 3};
constexpr Command kGetTrackerMode{84, 2049, kChecks};
constexpr Command kSendLegacyText128{128, 196, kChecks};
constexpr Command kUploadFile{129, 0, kChecks};
constexpr Command kGetVersionInfo{130, 335, kChecks};
constexpr Command kGetLog{131, 0, kSends};
constexpr Command kSetClientVersion{132, 346, kChecks};

// Message types of the typed replies.
constexpr int kReplyModelList = 8;
constexpr int kReplyModelData = 9;
constexpr int kReplyModelStatus = 10;
constexpr int kReplyVersion = 12;
constexpr int kReplySerialInfo = 14;
constexpr int kReplyModelID = 15;
constexpr int kReplyExtendedModelList = 16;
constexpr int kReplyPositionFilter = 18;
constexpr int kReplyOrientationFilter = 19;
constexpr int kReplyLegacyValue = 20;
constexpr int kReplyModelUUID = 21;
constexpr int kReplyReference = 22;
constexpr int kReplyExtrinsicParameters = 23;
constexpr int kReplyShutter = 24;
constexpr int kReplyPanelIntensity = 25;
constexpr int kReplyTrackerStatus = 26;
constexpr int kReplyPanelVersion = 27;
constexpr int kReplyFramerate = 29;
constexpr int kReplyCapabilities = 30;
constexpr int kReplyAlgorithmConfiguration = 31;
constexpr int kReplyCameraConfiguration = 32;
constexpr int kReplyExtData = 33;
constexpr int kReplySensorPixelSize = 34;
constexpr int kReplyNumCameras = 35;
constexpr int kReplyImageCount = 36;
constexpr int kReplyCameraGroups = 37;
constexpr int kReplyUncalibratedCameras = 38;
constexpr int kReplyCameraUUID = 39;
constexpr int kReplyTrackerMode = 40;

// What servers that do not know a command stand for.
constexpr unsigned int kLegacyCapabilities = 3;
constexpr int kLegacyCameraCount = 2;
constexpr double kLegacySensorPixelSize = 0.000006;
constexpr const char* kLegacyGroupName = "ZAV";

// The largest message payload that fits one command segment.
constexpr std::size_t kSegmentPayload =
    static_cast<std::size_t>(DoroSharedMem::kCommandSegmentSize - SharedMem::kHeaderSize);

TrackerConfiguration LegacyAlgorithmConfiguration() {
    TrackerConfiguration configuration;
    configuration.blobdetect_method = 0;
    configuration.distance_eps = 0.003f;
    configuration.stereo_epi_eps = 4.0f;
    configuration.frame_distance_eps = 0.004f;
    configuration.devpoints_to_match = 5;
    configuration.max_blobs = 1000;
    return configuration;
}

CameraGroup LegacyCameraGroup() {
    CameraGroup group;
    group.name = kLegacyGroupName;
    group.camera_indices = {0, 1};
    return group;
}

// A path from the peer as it may be printed: control bytes, which could
// drive the terminal, become "?".
std::string PrintablePath(std::string path) {
    for (char& c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return path;
}

}  // namespace

// One exchange of an operation: holds the connection lock from before the
// connected check to the end of the reply handling.
class DoroClient::Exchange {
public:
    Exchange(DoroClient& client, const Command& command)
        : m_client(client), m_command(command), m_lock(client.m_connectionMutex) {}
    // Waits at most `lockWait` seconds for the connection lock; Locked tells
    // whether it was had.
    // The lock is tried over and over rather than waited for with a time
    // limit: the thread checker cannot follow the system's timed mutex lock
    // and would take its unlock for one of a mutex never locked.
    Exchange(DoroClient& client, const Command& command, double lockWait)
        : m_client(client), m_command(command), m_lock(client.m_connectionMutex, std::defer_lock) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(lockWait));
        while (!m_lock.try_lock() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool Locked() const { return m_lock.owns_lock(); }

    // 0 when the command may be sent; 3 when the connection is not connected
    // (for a command that checks) or has no channel.
    int Admit() const {
        if (m_command.checksConnected && !m_client.m_connected.load()) return kResultNotConnected;
        return m_client.m_channel ? kResultOk : kResultNotConnected;
    }

    bool GateOpen() const {
        return m_client.ServerVersionAtLeast(m_command.gateMajor, m_command.gateMinor);
    }

    // The value in the portable archive, as the server of this connection
    // reads it.
    template <typename T>
    std::string Encode(const T& value) const {
        std::string encoded;
        SerializeData(value, encoded, Norvek::Protocol::kPortableBinaryArchive,
                      m_client.ArchiveVersion(), ArchiveFlag());
        return encoded;
    }

    bool Send(const std::string& payload) { return m_client.SendCommand(m_command.id, payload); }

    // Sends the command and reads a status (and the server's reason for a
    // failure into *reason when given).
    int Status(const std::string& payload, std::string* reason = nullptr) {
        if (!Send(payload)) return kResultFailed;
        return Report(m_client.ReadResult(reason));
    }

    // Sends the command and reads a value of `replyType` (or a status).
    template <typename T>
    int Typed(const std::string& payload, int replyType, T& value) {
        if (!Send(payload)) return kResultFailed;
        return Report(m_client.ReadTypedReplyOf(replyType, value));
    }

    // Sends the command and reads an int written as decimal text.
    int IntText(const std::string& payload, int replyType, int& value) {
        if (!Send(payload)) return kResultFailed;
        return Report(m_client.ReadIntReply(replyType, value));
    }

    // Sends a command that servers no longer serve and reads the int it
    // once answered. Such servers answer with status 4; that answer is the
    // expected one, not a failed exchange, so it is returned without the
    // communication-error report (and nothing is left on the channel to
    // empty). A reply that does not come is reported as usual.
    int DeprecatedIntText(const std::string& payload, int replyType, int& value) {
        if (!Send(payload)) return kResultFailed;
        bool statusReply = false;
        const int code = m_client.ReadIntReply(replyType, value, &statusReply);
        if (statusReply && code == kResultFailed) return code;
        return Report(code);
    }

    // The standard operation that answers with a status.
    int AdmitThenStatus(const std::string& payload, std::string* reason = nullptr) {
        if (reason != nullptr) reason->clear();
        if (const int refused = Admit()) return refused;
        return Status(payload, reason);
    }

    int Report(int code) { return m_client.CheckCommunication(code, m_command.number); }

private:
    DoroClient& m_client;
    const Command& m_command;
    std::unique_lock<std::mutex> m_lock;
};

// --- Virtual slots ---

int DoroClient::SetReference(const TMatrix<float>& matrix) {
    Exchange exchange(*this, kSetReference);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(matrix));
}

int DoroClient::SetReferenceAbsolute(const TMatrix<float>& matrix) {
    Exchange exchange(*this, kSetReferenceAbsolute);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(matrix));
}

int DoroClient::SetReferenceDefault() {
    Exchange exchange(*this, kSetReferenceDefault);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::GetReference(TMatrix<float>& matrix) {
    Exchange exchange(*this, kGetReference);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyReference, matrix);
}

int DoroClient::SetCalibrationDefault() {
    Exchange exchange(*this, kSetCalibrationDefault);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::UploadCalibrationFiles(const std::vector<std::string>& texts) {
    for (std::size_t camera = 0; camera < texts.size(); ++camera) {
        const int result = CalibrationFileUpload(static_cast<int>(camera), texts[camera]);
        if (result != kResultOk) return result;
    }
    return kResultOk;
}

int DoroClient::CalibrationDataUpload(int camera, const std::string& text) {
    return UploadInOneChunk(kCalibrationDataUpload.id, camera, text);
}

int DoroClient::DownloadCalibrationData(std::vector<std::string>& texts) {
    int count = 0;
    GetNumCamerasCached(count);
    texts.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t camera = 0; camera < texts.size(); ++camera) {
        const int result = CalibrationDataDownload(static_cast<int>(camera), texts[camera]);
        if (result != kResultOk) return result;
    }
    return kResultOk;
}

int DoroClient::GetUncalibratedCameras(std::vector<unsigned int>& cameras) {
    Exchange exchange(*this, kGetUncalibratedCameras);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyUncalibratedCameras, cameras);
}

int DoroClient::GetCameraUUID(int camera, std::string& uuid) {
    Exchange exchange(*this, kGetCameraUUID);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(exchange.Encode(camera), kReplyCameraUUID, uuid);
}

int DoroClient::SetLegacyValue41(int value) {
    Exchange exchange(*this, kSetLegacyValue41);
    return exchange.AdmitThenStatus(std::to_string(value));
}

int DoroClient::GetLegacyValue42(int& value) {
    // Asked at every connect (AfterConnect); the command server answers it
    // with status 4, as it does every command it no longer serves.
    Exchange exchange(*this, kGetLegacyValue42);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.DeprecatedIntText(std::string(), kReplyLegacyValue, value);
}

int DoroClient::GetExtrinsicParameters(ExtrinsicParameters& parameters) {
    Exchange exchange(*this, kGetExtrinsicParameters);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyExtrinsicParameters, parameters);
}

int DoroClient::SetExtrinsicParameters(const ExtrinsicParameters& parameters) {
    Exchange exchange(*this, kSetExtrinsicParameters);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(parameters));
}

int DoroClient::GetMeasuredFramerate(double& rate) {
    Exchange exchange(*this, kGetMeasuredFramerate);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) return kResultNotSupported;
    return exchange.Typed(std::string(), kReplyFramerate, rate);
}

int DoroClient::GetCameraGroups(std::vector<CameraGroup>& groups) {
    Exchange exchange(*this, kGetCameraGroups);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) {
        groups.push_back(LegacyCameraGroup());
        return kResultOk;
    }
    return exchange.Typed(std::string(), kReplyCameraGroups, groups);
}

int DoroClient::GetTrackerMode(DoroMode& mode) {
    Exchange exchange(*this, kGetTrackerMode, kBusyConnectionWait);
    if (!exchange.Locked()) return kResultFailed;
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.Send(std::string())) return kResultFailed;
    // The mode travels as a plain int; the caller checks that it names one.
    int value = 0;
    int type = 0;
    std::string payload;
    int result = kResultFailed;
    if (ReadReplyMessage(type, payload, kPollReplyWait)) {
        result = DecodeReplyMessage(type, payload, kReplyTrackerMode, value, ArchiveVersion(),
                                    ArchiveFlag());
    }
    if (result == kResultOk) mode = static_cast<DoroMode>(value);
    return exchange.Report(result);
}

// --- Models ---

int DoroClient::SaveTrainerModel(const std::string& name, std::string* reason) {
    Exchange exchange(*this, kSaveTrainerModel);
    return exchange.AdmitThenStatus(name, reason);
}

int DoroClient::GetModelList(ModelList& list) {
    Exchange exchange(*this, kGetModelList);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyModelList, list);
}

int DoroClient::GetModelData(const std::string& name, ModelData& data) {
    Exchange exchange(*this, kGetModelData);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(name, kReplyModelData, data);
}

int DoroClient::GetModelStatus(const std::string& name, int& status) {
    Exchange exchange(*this, kGetModelStatus);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.IntText(name, kReplyModelStatus, status);
}

int DoroClient::SetModelStatus(const std::vector<ModelStatusData>& states) {
    return SetStates(false, states);
}

int DoroClient::SetModelData(const std::string& name, const ModelData& data, std::string* reason) {
    Exchange exchange(*this, kSetModelData);
    if (reason != nullptr) reason->clear();
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(ModelModificationData{name, data}), reason);
}

int DoroClient::AddModel(const ModelData& data) {
    Exchange exchange(*this, kAddModel);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(data));
}

int DoroClient::RemoveModel(const std::string& name) {
    Exchange exchange(*this, kRemoveModel);
    return exchange.AdmitThenStatus(name);
}

int DoroClient::GetModelUUID(const std::string& name, std::string& uuid) {
    Exchange exchange(*this, kGetModelUUID);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(name, kReplyModelUUID, uuid);
}

int DoroClient::GetModelID(const std::string& name, int& id) {
    Exchange exchange(*this, kGetModelID);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.IntText(name, kReplyModelID, id);
}

int DoroClient::SetModelID(const std::string& name, int id) {
    Exchange exchange(*this, kSetModelID);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(ModelIDData{name, id}));
}

int DoroClient::GetExtendedModelList(ExtendedModelList& list) {
    Exchange exchange(*this, kGetExtendedModelList);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyExtendedModelList, list);
}

int DoroClient::AddExtModel(const ModelData& data) {
    Exchange exchange(*this, kAddExtModel);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(data));
}

int DoroClient::RemoveExtModel(const std::string& name) {
    Exchange exchange(*this, kRemoveExtModel);
    return exchange.AdmitThenStatus(name);
}

int DoroClient::SetExtModelStatus(const std::vector<ModelStatusData>& states) {
    return SetStates(true, states);
}

int DoroClient::SetExtModelID(const std::string& name, int id) {
    Exchange exchange(*this, kSetExtModelID);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(ModelIDData{name, id}));
}

int DoroClient::SetExtModelData(const std::string& name, const ModelData& data) {
    Exchange exchange(*this, kSetExtModelData);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(ModelModificationData{name, data}));
}

int DoroClient::SetStates(bool external, const std::vector<ModelStatusData>& states) {
    const Command& multiple = external ? kSetMultipleExtModelsStatus : kSetMultipleModelsStatus;
    const Command& single = external ? kSetExtModelStatus : kSetModelStatus;
    Exchange exchange(*this, multiple);
    if (const int refused = exchange.Admit()) return refused;
    if (exchange.GateOpen()) {
        const std::string encoded = exchange.Encode(states);
        // The whole command record must fit the request segment, not only
        // the list.
        DoroCommandData record;
        record.id = multiple.id;
        record.payload = encoded;
        if (exchange.Encode(record).size() <= kSegmentPayload) return exchange.Status(encoded);
    }
    if (states.empty()) return kResultFailed;
    // One command per entry. Every entry is sent; the result is the first
    // failure, so that a later success does not hide an earlier one.
    int result = kResultOk;
    for (const ModelStatusData& state : states) {
        int code = kResultFailed;
        if (SendCommand(single.id, exchange.Encode(state))) {
            code = CheckCommunication(ReadResult(), single.number);
        }
        if (result == kResultOk) result = code;
    }
    return result;
}

// --- Modes, status and versions ---

int DoroClient::SwitchToTraining() {
    Exchange exchange(*this, kSwitchToTraining);
    const int result = exchange.AdmitThenStatus(std::string());
    if (result == kResultOk) m_training = true;
    return result;
}

int DoroClient::SwitchToTracking() {
    Exchange exchange(*this, kSwitchToTracking);
    const int result = exchange.AdmitThenStatus(std::string());
    if (result == kResultOk) m_training = false;
    return result;
}

int DoroClient::SwitchImageMode(bool on) {
    Exchange exchange(*this, on ? kStartImageMode : kStopImageMode);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::SystemCheck() {
    Exchange exchange(*this, kSystemCheck);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::GetTrackerStatus(TrackerStatus& status) {
    Exchange exchange(*this, kGetTrackerStatus);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyTrackerStatus, status);
}

int DoroClient::GetVersionInfo(std::string& version) {
    Exchange exchange(*this, kGetVersionInfo);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyVersion, version);
}

int DoroClient::SetClientVersion(const std::string& version) {
    Exchange exchange(*this, kSetClientVersion);
    return exchange.AdmitThenStatus(version);
}

int DoroClient::PauseEvents() {
    Exchange exchange(*this, kPauseEvents);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::ResumeEvents() {
    Exchange exchange(*this, kResumeEvents);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::GetCapabilities(unsigned int& flags) {
    // Decided before the connected flag: old servers always allow several
    // units.
    Exchange exchange(*this, kGetCapabilities);
    if (!exchange.GateOpen()) {
        flags = kLegacyCapabilities;
        return kResultOk;
    }
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyCapabilities, flags);
}

int DoroClient::SetCapabilities(int flags) {
    Exchange exchange(*this, kSetCapabilities);
    if (!exchange.GateOpen()) return kResultNotSupported;
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(flags));
}

// --- Filters ---

int DoroClient::SetPositionFilter(double value) {
    Exchange exchange(*this, kSetPositionFilter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(value));
}

int DoroClient::SetOrientationFilter(double value) {
    Exchange exchange(*this, kSetOrientationFilter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(value));
}

int DoroClient::GetPositionFilter(double& value) {
    Exchange exchange(*this, kGetPositionFilter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyPositionFilter, value);
}

int DoroClient::GetOrientationFilter(double& value) {
    Exchange exchange(*this, kGetOrientationFilter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyOrientationFilter, value);
}

int DoroClient::EnableFiltering() {
    Exchange exchange(*this, kEnableFiltering);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::DisableFiltering() {
    Exchange exchange(*this, kDisableFiltering);
    return exchange.AdmitThenStatus(std::string());
}

// --- Cameras and configuration ---

int DoroClient::SetShutter(float shutter) {
    Exchange exchange(*this, kSetShutter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(shutter));
}

int DoroClient::GetShutter(float& shutter) {
    Exchange exchange(*this, kGetShutter);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyShutter, shutter);
}

int DoroClient::GetPanelIntensity(int& intensity) {
    Exchange exchange(*this, kGetPanelIntensity);
    if (const int refused = exchange.Admit()) return refused;
    // The server writes the intensity as an encoded double.
    double value = 0.0;
    if (!exchange.Send(std::string())) return kResultFailed;
    int result = ReadTypedReplyOf(kReplyPanelIntensity, value);
    if (result == kResultOk) {
        const double rounded = std::round(value);
        if (std::isfinite(rounded) && rounded >= INT_MIN && rounded <= INT_MAX) {
            intensity = static_cast<int>(rounded);
        } else {
            result = kResultFailed;
        }
    }
    return exchange.Report(result);
}

int DoroClient::GetFramerate(double& rate) {
    Exchange exchange(*this, kGetFramerate);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyFramerate, rate);
}

int DoroClient::SetFramerate(double rate) {
    Exchange exchange(*this, kSetFramerate);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) return kResultNotSupported;
    const int result = exchange.Status(exchange.Encode(rate));
    // The silence bound counts missed frames at the unit's rate.
    if (result == kResultOk) m_frameRate = rate;
    return result;
}

int DoroClient::GetSensorPixelSize(double& size) {
    Exchange exchange(*this, kGetSensorPixelSize);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) {
        size = kLegacySensorPixelSize;
        return kResultOk;
    }
    return exchange.Typed(std::string(), kReplySensorPixelSize, size);
}

int DoroClient::SetAlgorithmConfiguration(const TrackerConfiguration& configuration) {
    Exchange exchange(*this, kSetAlgorithmConfiguration);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) return kResultNotSupported;
    return exchange.Status(exchange.Encode(configuration));
}

int DoroClient::GetAlgorithmConfiguration(TrackerConfiguration& configuration) {
    Exchange exchange(*this, kGetAlgorithmConfiguration);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) {
        configuration = LegacyAlgorithmConfiguration();
        return kResultOk;
    }
    return exchange.Typed(std::string(), kReplyAlgorithmConfiguration, configuration);
}

int DoroClient::SetCameraConfiguration(const CameraConfiguration& configuration) {
    Exchange exchange(*this, kSetCameraConfiguration);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) return kResultNotSupported;
    const int result = exchange.Status(exchange.Encode(configuration));
    if (result == kResultOk) m_frameRate = configuration.trigger_frequency;
    return result;
}

int DoroClient::GetCameraConfiguration(CameraConfiguration& configuration) {
    {
        Exchange exchange(*this, kGetCameraConfiguration);
        if (const int refused = exchange.Admit()) return refused;
        if (exchange.GateOpen()) {
            return exchange.Typed(std::string(), kReplyCameraConfiguration, configuration);
        }
    }
    // Older servers answer only the shutter and the panel intensity; each
    // of the two operations takes the connection lock for itself.
    FillDefaultCameraConfiguration(configuration);
    GetPanelIntensity(configuration.illumination_intensity);
    GetShutter(configuration.shutter);
    return kResultOk;
}

int DoroClient::SetExtData(bool on) {
    Exchange exchange(*this, kSetExtData);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) return kResultNotSupported;
    return exchange.Status(exchange.Encode(on));
}

int DoroClient::GetExtData(bool& on) {
    Exchange exchange(*this, kGetExtData);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.GateOpen()) {
        on = false;
        return kResultOk;
    }
    return exchange.Typed(std::string(), kReplyExtData, on);
}

int DoroClient::GetNumCameras() {
    Exchange exchange(*this, kGetNumCameras);
    // Readers take the count without a lock: it changes once, to the
    // legacy count or to the server's answer, never through a passing 2.
    if (const int refused = exchange.Admit()) {
        m_cameraCount = kLegacyCameraCount;
        return refused;
    }
    if (!exchange.GateOpen()) {
        m_cameraCount = kLegacyCameraCount;
        return kResultOk;
    }
    if (!exchange.Send(std::string())) {
        m_cameraCount = kLegacyCameraCount;
        return kResultFailed;
    }
    unsigned int count = 0;
    int result = ReadTypedReplyOf(kReplyNumCameras, count);
    // The count sizes the calibration download's list: a number no unit
    // has is a broken reply, not a reason to allocate.
    if (result == kResultOk && count > static_cast<unsigned int>(kMaxCameraCount)) {
        result = kResultFailed;
    }
    m_cameraCount = result == kResultOk ? static_cast<int>(count) : kLegacyCameraCount;
    return exchange.Report(result);
}

int DoroClient::SetImageTransfer(const CameraImageTransferData& transfer) {
    Exchange exchange(*this, kSetImageTransfer);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(transfer));
}

int DoroClient::SetGroupTransfer(const GroupImageTransferData& transfer) {
    Exchange exchange(*this, kSetGroupTransfer);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(transfer));
}

// --- Legacy and rarely used commands ---

int DoroClient::GetSerialInfo(DoroSerialInfo& info) {
    Exchange exchange(*this, kGetSerialInfo);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplySerialInfo, info);
}

int DoroClient::SetSerialInfo(const DoroSerialInfo& info) {
    Exchange exchange(*this, kSetSerialInfo);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Status(exchange.Encode(info));
}

int DoroClient::SetLegacyValue51(int value) {
    Exchange exchange(*this, kSetLegacyValue51);
    return exchange.AdmitThenStatus(std::to_string(value));
}

int DoroClient::GetPanelVersion(PanelVersion& version) {
    Exchange exchange(*this, kGetPanelVersion);
    if (const int refused = exchange.Admit()) return refused;
    return exchange.Typed(std::string(), kReplyPanelVersion, version);
}

int DoroClient::LegacyCommand55() {
    Exchange exchange(*this, kLegacyCommand55);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::LegacyCommand56() {
    Exchange exchange(*this, kLegacyCommand56);
    return exchange.AdmitThenStatus(std::string());
}

int DoroClient::WriteSyncConfig(const std::string& configuration) {
    Exchange exchange(*this, kWriteSyncConfig);
    return exchange.AdmitThenStatus(configuration);
}

int DoroClient::SendLegacyText128(const std::string& text) {
    Exchange exchange(*this, kSendLegacyText128);
    return exchange.AdmitThenStatus(text);
}

// --- Multi-message operations ---
//
// These never print the communication-error report: a failure is their
// result.

int DoroClient::CalibrationFileUpload(int camera, const std::string& text) {
    return UploadInOneChunk(kCalibrationFileUpload.id, camera, text);
}

int DoroClient::UploadInOneChunk(int id, int camera, const std::string& text) {
    Exchange exchange(
        *this, id == kCalibrationDataUpload.id ? kCalibrationDataUpload : kCalibrationFileUpload);
    if (const int refused = exchange.Admit()) return refused;
    // A text that no chunk can hold is refused before the server is asked
    // to wait for it.
    if (text.size() > kSegmentPayload) return kResultFailed;
    if (!exchange.Send(exchange.Encode(camera))) return kResultFailed;
    // An empty text cannot travel as a chunk (an empty segment holds no
    // message); the server then answers that no data came.
    if (!text.empty()) {
        m_channel->SendBinaryChunk(BinaryChunk(text.data(), static_cast<int32_t>(text.size())),
                                   false);
    }
    return ReadResult();
}

int DoroClient::CalibrationDataDownload(int camera, std::string& text) {
    Exchange exchange(*this, kCalibrationDataDownload);
    if (const int refused = exchange.Admit()) return refused;
    Norvek::Client::CalibrationCopyRequest request;
    request.camera = camera;
    // The channel attaches only to segments of this process's user (see
    // SharedMem), so the server that made the copy runs as this user too,
    // whatever its HOME.
    request.owner = ::geteuid();
    request.asked = std::chrono::system_clock::now();
    if (!exchange.Send(exchange.Encode(camera))) return kResultFailed;
    if (ReadResult() != kResultOk) return kResultCalibrationRefused;
    BinaryChunk chunk;
    if (m_channel->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) {
        SendStatus(kResultFailed);
        return kResultFailed;
    }
    const std::string path(chunk.Data(), static_cast<std::size_t>(chunk.Length()));
    // The server waits briefly for an acknowledgement either way; a refused
    // or unreadable copy is answered with 4, so that the server keeps no
    // wait open for the next command to fall into.
    const std::string problem = Norvek::Client::ReadCalibrationCopy(path, request, text);
    if (!problem.empty()) {
        std::cerr << "The calibration of camera " << camera << " was not read from "
                  << PrintablePath(path) << ": " << problem << std::endl;
        SendStatus(kResultFailed);
        return kResultFailed;
    }
    SendStatus(kResultOk);
    return kResultOk;
}

int DoroClient::GetRawImageData(RawImageData& images) {
    Exchange exchange(*this, kGetRawImageData);
    if (const int refused = exchange.Admit()) return refused;
    // Without a known image size there is nothing to size the buffers by;
    // the server is not asked, so that no images are left in the channel.
    const long long bytes = static_cast<long long>(m_imageWidth) * m_imageHeight;
    if (m_imageWidth <= 0 || m_imageHeight <= 0 || bytes > INT_MAX) return kResultFailed;
    if (!exchange.Send(std::string())) return kResultFailed;
    // Only the count itself will do: any status in its place, also 0, is a
    // failure, since no images follow it.
    int type = 0;
    std::string payload;
    unsigned int count = 0;
    if (!ReadReplyMessage(type, payload) || type != kReplyImageCount ||
        DecodeReplyMessage(type, payload, kReplyImageCount, count, ArchiveVersion(),
                           ArchiveFlag()) != kResultOk) {
        return kResultFailed;
    }
    if (images.width != m_imageWidth || images.height != m_imageHeight ||
        images.images.size() != count) {
        images.images.clear();
        images.width = m_imageWidth;
        images.height = m_imageHeight;
    }
    // Buffers are made one by one as their images arrive, so a count that
    // the server does not back with data costs no memory.
    const auto size = static_cast<std::size_t>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
        if (images.images.size() <= i) images.images.emplace_back(size);
        if (!ReadBinary(images.images[i].data(), size)) return kResultFailed;
    }
    return kResultOk;
}

int DoroClient::UploadFile(const std::string& path) {
    Exchange exchange(*this, kUploadFile);
    if (const int refused = exchange.Admit()) return refused;
    if (!exchange.Send(std::string())) return kResultFailed;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return ReadResult();
    std::vector<char> buffer(static_cast<std::size_t>(kUploadChunkBytes));
    for (;;) {
        file.read(buffer.data(), kUploadChunkBytes);
        const auto got = static_cast<int32_t>(file.gcount());
        // An empty chunk cannot travel; the end of the file is announced by
        // the final status read alone.
        if (got <= 0) break;
        m_channel->SendBinaryChunk(BinaryChunk(buffer.data(), got), false);
        const int code = ReadResult();
        if (code != kResultOk) return code;
        if (!file) break;
    }
    return ReadResult();
}

int DoroClient::GetLog() {
    Exchange exchange(*this, kGetLog);
    if (exchange.Admit() != kResultOk || !exchange.Send(std::string())) return kResultOk;
    std::ofstream out("zav.log", std::ios::out | std::ios::trunc);
    Norvek::Client::LogDownload log(out);
    int type = 0;
    std::string payload;
    bool more = ReadReplyMessage(type, payload);
    while (more) {
        if (type == kMessageLogLine) {
            std::string line;
            try {
                DeserializeData(line, payload, Norvek::Protocol::kPortableBinaryArchive,
                                ArchiveVersion(), ArchiveFlag());
            } catch (const std::exception&) {
                break;
            }
            log.Line(line);
        } else if (type != DoroSharedMem::kMessageStatus ||
                   Norvek::Client::ParseStatusText(payload) != kResultOk) {
            // A failure status or a message of another kind ends the
            // download; a status 0 carries nothing and is passed over.
            break;
        }
        const double wait =
            log.AfterEndLine() ? Norvek::Client::LogDownload::kQuietAfterEnd : m_timeouts.reply;
        more = AwaitReply(type, payload, wait);
    }
    log.Finish();
    return kResultOk;
}
