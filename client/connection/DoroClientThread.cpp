#include "connection/DoroClientThread.h"

#include <chrono>
#include <iostream>
#include <thread>

#include <boost/thread/thread.hpp>

#include "connection/StreamMessageReader.h"
#include "protocol/PeerVersion.h"

namespace {

// The stream numbers its messages modulo 32.
constexpr int kSequenceModulus = 32;
// The status's first field is 2 unless the unit's tracker is driven from
// outside (external triggering, which the client shows and which locks the
// frame rate). This system's servers always send 2, whatever their
// processing mode, so against them the flag stays clear.
constexpr unsigned kTrackerInactiveMode = 2;
// The status thread's pause is cut into slices of this length, so that a
// stop request does not wait for a whole period.
constexpr auto kPauseSlice = std::chrono::milliseconds(10);
// Servers answer the measured frame rate from version 2.1 on.
constexpr int kFramerateMajor = 2;
constexpr int kFramerateMinor = 1;

}  // namespace

DoroClientThread::DoroClientThread(const std::string& channelSuffix,
                                   const DoroClientTimeouts& timeouts)
    : DoroClient(channelSuffix, timeouts) {}

DoroClientThread::~DoroClientThread() {
    // The status thread uses this object to the end of its pass: it must
    // have ended before the members go.
    StopThread();
    if (m_thread != nullptr && m_thread->get_id() != boost::this_thread::get_id()) Join();
}

void DoroClientThread::Connect(const std::string& address, int firstPort, int secondPort,
                               const std::atomic<int>* cancel, int* error) {
    DoroClient::Connect(address, firstPort, secondPort, cancel, error);
    // The peer version changes only in the connect sequence: the gate of the
    // frame-rate getter is settled here, so that the getter needs no lock.
    const std::string peerVersion = PeerVersion();
    const int major = GetVersionDigit(peerVersion, 0);
    m_measuredFramerateSupported =
        major > kFramerateMajor ||
        (major == kFramerateMajor && GetVersionDigit(peerVersion, 1) >= kFramerateMinor);
    // A cancelled connect asks nothing more of the server: it is told that
    // the client leaves.
    const bool cancelled = cancel != nullptr && cancel->load() != 0;
    {
        // The server's version is read in the connect sequence and does not
        // change while the connection stands.
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_keptVersionInfo.value = peerVersion;
        m_keptVersionInfo.result = ConnectCompleted() ? kResultOk : kResultNotConnected;
    }
    if (!cancelled) AfterConnect();
    if (cancelled && IsConnected()) Disconnect();
}

void DoroClientThread::AfterConnect() {
    if (!IsConnected() || !ConnectCompleted() || SystemCheck() != kResultOk) return;
    // The unit may have been stopped for a while (another unit connecting):
    // its server's silence is counted from its new start.
    MarkHeard();
    int legacy = 0;
    if (DoroClient::GetLegacyValue42(legacy) == kResultOk) {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_legacyValue = legacy;
    }
    m_expectedSequence = -1;
    m_running = true;
    RefreshCalibration();
    CacheExtrinsicParameters();
    CacheReference();
    std::vector<CameraGroup> groups;
    DoroClient::GetCameraGroups(groups);
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_cameraGroups = std::move(groups);
    }
    RenewKeptReads();
    RenewFilters();
}

template <typename T, typename Read>
void DoroClientThread::Renew(Kept<T>& kept, Read read) {
    std::uint64_t ticket = 0;
    T value{};
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        ticket = ++m_nextTicket;
        value = kept.value;
    }
    const int result = read(value);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (ticket < kept.stored) return;
    kept.stored = ticket;
    kept.result = result;
    // A failed read leaves the value of the last answer.
    if (result == kResultOk) kept.value = std::move(value);
}

template <typename T>
int DoroClientThread::Serve(const Kept<T>& kept, T& out) const {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    if (kept.result == kResultOk) out = kept.value;
    return kept.result;
}

void DoroClientThread::RenewCameraValues() {
    Renew(m_keptCameraConfiguration,
          [this](CameraConfiguration& value) { return DoroClient::GetCameraConfiguration(value); });
    Renew(m_keptFramerate, [this](double& value) { return DoroClient::GetFramerate(value); });
}

void DoroClientThread::RenewKeptReads() {
    RenewCameraValues();
    Renew(m_keptTrackerMode, [this](DoroMode& value) { return DoroClient::GetTrackerMode(value); });
    ExtendedModelList list;
    RenewModelList(list);
}

int DoroClientThread::RenewModelList(ExtendedModelList& list) {
    Renew(m_keptModelList,
          [this](ExtendedModelList& value) { return DoroClient::GetExtendedModelList(value); });
    return Serve(m_keptModelList, list);
}

int DoroClientThread::KeptModelList(ExtendedModelList& list) const {
    return Serve(m_keptModelList, list);
}

void DoroClientThread::RenewFilters() {
    Renew(m_keptPositionFilter,
          [this](double& value) { return DoroClient::GetPositionFilter(value); });
    Renew(m_keptOrientationFilter,
          [this](double& value) { return DoroClient::GetOrientationFilter(value); });
}

int DoroClientThread::GetPositionFilter(double& value) const {
    return Serve(m_keptPositionFilter, value);
}

int DoroClientThread::GetOrientationFilter(double& value) const {
    return Serve(m_keptOrientationFilter, value);
}

int DoroClientThread::SetPositionFilter(double value) {
    const int result = DoroClient::SetPositionFilter(value);
    Renew(m_keptPositionFilter,
          [this](double& kept) { return DoroClient::GetPositionFilter(kept); });
    return result;
}

int DoroClientThread::SetOrientationFilter(double value) {
    const int result = DoroClient::SetOrientationFilter(value);
    Renew(m_keptOrientationFilter,
          [this](double& kept) { return DoroClient::GetOrientationFilter(kept); });
    return result;
}

int DoroClientThread::KeptFramerate(double& rate) const {
    return Serve(m_keptFramerate, rate);
}

int DoroClientThread::KeptCameraConfiguration(CameraConfiguration& configuration) const {
    return Serve(m_keptCameraConfiguration, configuration);
}

int DoroClientThread::KeptTrackerMode(DoroMode& mode) const {
    return Serve(m_keptTrackerMode, mode);
}

int DoroClientThread::KeptVersionInfo(std::string& version) const {
    return Serve(m_keptVersionInfo, version);
}

void DoroClientThread::RefreshCalibration() {
    std::vector<std::string> texts;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        texts = m_calibrationTexts;
    }
    // The download fills the list camera by camera: after a failure the
    // texts read so far are new and the others keep their old values.
    const int result = DoroClient::DownloadCalibrationData(texts);
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_calibrationTexts = std::move(texts);
        // Texts of a failed download are not the unit's calibration: the
        // cache answers with the failure until a download succeeds.
        m_calibrationDownloaded = result == kResultOk;
    }
    if (result == kResultOk) CacheExtrinsicParameters();
}

void DoroClientThread::CacheReference() {
    TMatrix<float> reference;
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        reference = m_reference;
    }
    if (DoroClient::GetReference(reference) != kResultOk) return;
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_reference = reference;
}

void DoroClientThread::CacheExtrinsicParameters() {
    ExtrinsicParameters parameters;
    if (DoroClient::GetExtrinsicParameters(parameters) != kResultOk) return;
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_extrinsicParameters = std::move(parameters);
}

int DoroClientThread::SetReference(const TMatrix<float>& matrix) {
    const int result = DoroClient::SetReference(matrix);
    CacheReference();
    return result;
}

int DoroClientThread::SetReferenceAbsolute(const TMatrix<float>& matrix) {
    const int result = DoroClient::SetReferenceAbsolute(matrix);
    CacheReference();
    return result;
}

int DoroClientThread::SetReferenceDefault() {
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_reference = TMatrix<float>::Identity();
    }
    return DoroClient::SetReferenceDefault();
}

int DoroClientThread::GetReference(TMatrix<float>& matrix) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    matrix = m_reference;
    return kResultOk;
}

int DoroClientThread::SetCalibrationDefault() {
    const int result = DoroClient::SetCalibrationDefault();
    CacheExtrinsicParameters();
    CacheReference();
    RefreshCalibration();
    return result;
}

int DoroClientThread::UploadCalibrationFiles(const std::vector<std::string>& texts) {
    const int result = DoroClient::UploadCalibrationFiles(texts);
    if (result == kResultOk) RefreshCalibration();
    return result;
}

int DoroClientThread::CalibrationDataUpload(int camera, const std::string& text) {
    const int result = DoroClient::CalibrationDataUpload(camera, text);
    if (result == kResultOk) RefreshCalibration();
    return result;
}

int DoroClientThread::DownloadCalibrationData(std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    texts = m_calibrationTexts;
    return m_calibrationDownloaded ? kResultOk : kResultCalibrationRefused;
}

int DoroClientThread::SetLegacyValue41(int value) {
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_legacyValue = value;
    }
    return DoroClient::SetLegacyValue41(value);
}

int DoroClientThread::GetLegacyValue42(int& value) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    value = m_legacyValue;
    return kResultOk;
}

int DoroClientThread::GetExtrinsicParameters(ExtrinsicParameters& parameters) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    parameters = m_extrinsicParameters;
    return kResultOk;
}

int DoroClientThread::SetExtrinsicParameters(const ExtrinsicParameters& parameters) {
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_extrinsicParameters = parameters;
    }
    const int result = DoroClient::SetExtrinsicParameters(parameters);
    RefreshCalibration();
    return result;
}

int DoroClientThread::GetMeasuredFramerate(double& rate) {
    rate = m_measuredFramerate.load();
    return m_measuredFramerateSupported.load() ? kResultOk : kResultNotSupported;
}

int DoroClientThread::GetCameraGroups(std::vector<CameraGroup>& groups) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    groups = m_cameraGroups;
    return kResultOk;
}

int DoroClientThread::GetCapabilities(unsigned int& flags) {
    {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        if (m_capabilitiesKnown) {
            flags = m_capabilities;
            return kResultOk;
        }
    }
    unsigned int capabilities = 0;
    const int result = DoroClient::GetCapabilities(capabilities);
    // Only an answer is kept: after a failed query the server is asked again.
    if (result == kResultOk) {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_capabilities = capabilities;
        m_capabilitiesKnown = true;
    }
    flags = capabilities;
    return result;
}

int DoroClientThread::SetCapabilities(int flags) {
    const int result = DoroClient::SetCapabilities(flags);
    if (result == kResultOk) {
        std::lock_guard<std::mutex> lock(m_cacheMutex);
        m_capabilities = static_cast<unsigned int>(flags);
    }
    return result;
}

int DoroClientThread::GetTrackerActive(int& active) const {
    active = m_trackerActive.load() ? 1 : 0;
    return kResultOk;
}

std::string DoroClientThread::UnitName() const {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_unitName;
}

void DoroClientThread::SetUnitName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_unitName = name;
}

std::string DoroClientThread::UnitAddress() const {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    return m_unitAddress;
}

void DoroClientThread::SetUnitAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    m_unitAddress = address;
}

int DoroClientThread::SequenceNumber(const DoroClientData& record, int kind) {
    switch (kind) {
        case kStreamTrackerData:
            return record.trackerData.seqnumber;
        case kStreamTrainerData:
            return record.trainerData.seqnumber;
        default:
            return record.imageData.seqnumber;
    }
}

bool DoroClientThread::PollData(double wait) {
    m_newFrame = false;
    int kind = kStreamTrackerData;
    if (ReadStreamData(m_event.trackerData, m_event.trainerData, m_event.imageData, kind, wait) !=
        kResultOk) {
        return false;
    }
    m_event.unitId = m_unitId.load();
    const int number = SequenceNumber(m_event, kind);
    // A message follows the one read before it, or it is the first after a
    // gap (or after a connect) and is not handed on.
    if (number == m_expectedSequence.load()) {
        m_event.event = static_cast<DoroClientEvent>(kind);
        m_newFrame = true;
    }
    m_expectedSequence = static_cast<int>((static_cast<long long>(number) + 1) % kSequenceModulus);
    return true;
}

void DoroClientThread::DispatchData() {
    if (!m_newFrame) return;
    m_newFrame = false;
    NotifyListeners(m_event);
}

void DoroClientThread::Notify(IDoroThreadListener* listener, const DoroClientData& record) {
    listener->OnClientData(record);
}

void DoroClientThread::Init() {
    MarkHeard();
}

void DoroClientThread::Run() {
    if (!Watching()) {
        PauseBetweenPolls();
        return;
    }
    if (ServerSilent()) {
        LoseServer();
        return;
    }
    PollStatus();
    PauseBetweenPolls();
}

bool DoroClientThread::Watching() const {
    return IsConnected() && m_running.load();
}

void DoroClientThread::LoseServer() {
    // A unit that its owner lets go (a disconnect, a quit) is no loss to
    // report.
    if (!IsLetGo()) {
        std::cerr << "Tracking unit \"" << UnitName() << "\": ";
        if (ServerGone()) {
            std::cerr << "its server no longer holds the channel";
        } else {
            std::cerr << "no frame and no reply from its server for " << SecondsSinceHeard()
                      << " s of the client's running time";
        }
        std::cerr << ": the connection is lost" << std::endl;
    }
    // Nobody answers any more: commands fail at once instead of waiting.
    m_connected = false;
    StopThread();
    m_running = false;
}

void DoroClientThread::PollStatus() {
    TrackerStatus status;
    if (GetTrackerStatus(status) != kResultOk) {
        if (ServerSilent()) {
            LoseServer();
            return;
        }
        // A stopped server answers nothing until it goes on: its silence
        // decides, not this poll.
        if (ServerStopped()) return;
        StopThread();
        m_running = false;
        return;
    }
    m_trackerActive = status.mode != kTrackerInactiveMode;
    double rate = 0.0;
    if (DoroClient::GetMeasuredFramerate(rate) == kResultOk) m_measuredFramerate = rate;
    RenewKeptReads();
}

void DoroClientThread::PauseBetweenPolls() {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(m_timeouts.statusPeriod));
    while (Alive() && std::chrono::steady_clock::now() < end) {
        // A server that stopped sending frames is noticed here, between two
        // polls, as soon as its silence passes the bound.
        if (Watching() && ServerSilent()) {
            LoseServer();
            return;
        }
        std::this_thread::sleep_for(kPauseSlice);
    }
}
