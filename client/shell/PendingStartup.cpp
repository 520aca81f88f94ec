// TEMPORARY: see PendingStartup.h.

#include "shell/PendingStartup.h"

#include <fcntl.h>
#include <unistd.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "foundation/AppData.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "shell/CalibrationInstaller.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/QuitPath.h"

// ---- The client's tracker interface ---------------------------------------

namespace {

class SuffixUnitFactory : public DoroUnitFactory {
public:
    explicit SuffixUnitFactory(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string&) override {
        return std::make_shared<DoroClientThread>(m_suffix);
    }

private:
    std::string m_suffix;
};

ZAVInterface* g_pool = nullptr;

}  // namespace

ZAVInterface* ClientTrackerInterface() {
    if (g_pool == nullptr) {
        const char* suffix = std::getenv("ZAV_CLIENT_SHM_SUFFIX");
        g_pool = suffix != nullptr ? new DoroPool(std::make_shared<SuffixUnitFactory>(suffix))
                                   : DoroPool::Create();
    }
    return g_pool;
}

void DestroyClientTrackerInterface() {
    delete g_pool;
    g_pool = nullptr;
}

bool HasClientTrackerInterface() {
    return g_pool != nullptr;
}

// ---- Settings file ---------------------------------------------------------

namespace {
constexpr const char* kGeometry = "Geometry";
constexpr const char* kSettings = "Settings";
constexpr const char* kFilter = "Filter settings";
constexpr const char* kLogging = "Logging";

std::string FormatReal(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}
}  // namespace

ClientSettings& ClientSettings::Instance() {
    static ClientSettings settings;
    return settings;
}

bool ClientSettings::Load() {
    const std::string folder = GetCommonAppdataDirectory("Norvek", "ZAV Kesa", "zavkesa");
    return m_file.Load(folder + "/zavclient.ini");
}

bool ClientSettings::Save() {
    return m_file.Save();
}

bool ClientSettings::GetInt(const char* section, const std::string& key, int& value) const {
    const std::string text = m_file.GetString(key, section);
    if (text.empty()) return false;
    value = std::atoi(text.c_str());
    return true;
}

bool ClientSettings::GetFlag(const char* section, const std::string& key, bool& value) const {
    int number = 0;
    if (!GetInt(section, key, number)) return false;
    value = number != 0;
    return true;
}

bool ClientSettings::GetReal(const char* section, const std::string& key, float& value) const {
    const std::string text = m_file.GetString(key, section);
    if (text.empty()) return false;
    value = std::strtof(text.c_str(), nullptr);
    return true;
}

bool ClientSettings::GetText(const char* section, const std::string& key,
                             std::string& value) const {
    value = m_file.GetString(key, section);
    return !value.empty();
}

bool ClientSettings::GetPair(const char* section, const std::string& key, float& a,
                             float& b) const {
    const std::string text = m_file.GetString(key, section);
    if (text.empty()) return false;
    char open = 0, comma = 0;
    std::istringstream in(text);
    in >> open >> a >> comma >> b;
    return true;
}

void ClientSettings::SetInt(const char* section, const std::string& key, int value) {
    m_file.SetString(std::to_string(value), key, section);
}

void ClientSettings::SetText(const char* section, const std::string& key,
                             const std::string& value) {
    m_file.SetString(value, key, section);
}

void ClientSettings::SetRealPair(const char* section, const std::string& key, float a, float b) {
    m_file.SetString("[" + FormatReal(a) + ", " + FormatReal(b) + "]", key, section);
}

bool ClientSettings::GetSetupComplete(int& v) const {
    return GetInt(kSettings, "SetupComplete", v);
}
void ClientSettings::SetSetupComplete(int v) {
    SetInt(kSettings, "SetupComplete", v);
}
bool ClientSettings::GetWindowPos(int& x, int& y) const {
    float a = 0, b = 0;
    if (!GetPair(kGeometry, "WindowPos", a, b)) return false;
    x = static_cast<int>(a);
    y = static_cast<int>(b);
    return true;
}
void ClientSettings::SetWindowPos(int x, int y) {
    SetText(kGeometry, "WindowPos", "[" + std::to_string(x) + ", " + std::to_string(y) + "]");
}
bool ClientSettings::GetWindowSize(int& w, int& h) const {
    float a = 0, b = 0;
    if (!GetPair(kGeometry, "WindowSize", a, b)) return false;
    w = static_cast<int>(a);
    h = static_cast<int>(b);
    return true;
}
void ClientSettings::SetWindowSize(int w, int h) {
    SetText(kGeometry, "WindowSize", "[" + std::to_string(w) + ", " + std::to_string(h) + "]");
}
bool ClientSettings::GetWindowState(int& v) const {
    return GetInt(kGeometry, "WindowState", v);
}
void ClientSettings::SetWindowState(int v) {
    SetInt(kGeometry, "WindowState", v);
}
bool ClientSettings::GetIgnoreVersionUpdate(std::string& v) const {
    return GetText(kSettings, "IgnoreVersionUpdate", v);
}
bool ClientSettings::GetAutoConnect(int& v) const {
    return GetInt(kSettings, "AutoConnect", v);
}
bool ClientSettings::GetLastConnectedUnitName(int i, std::string& v) const {
    return GetText(kSettings, "LastConnectedUnitName" + std::to_string(i), v);
}
bool ClientSettings::GetLastConnectedUnitIP(int i, std::string& v) const {
    return GetText(kSettings, "LastConnectedUnitIP" + std::to_string(i), v);
}

bool ClientSettings::GetPositionFilter(float& v) const {
    return GetReal(kFilter, "PositionFilter", v);
}
bool ClientSettings::GetOrientationFilter(float& v) const {
    return GetReal(kFilter, "OrientationFilter", v);
}
bool ClientSettings::GetTremorReduction(bool& v) const {
    return GetFlag(kFilter, "TremorReduction", v);
}
bool ClientSettings::GetTranslationSpeedRange(float& a, float& b) const {
    return GetPair(kFilter, "TranslationSpeedRange", a, b);
}
void ClientSettings::SetTranslationSpeedRange(float a, float b) {
    SetRealPair(kFilter, "TranslationSpeedRange", a, b);
}
bool ClientSettings::GetTranslationOffsetRange(float& a, float& b) const {
    return GetPair(kFilter, "TranslationOffsetRange", a, b);
}
void ClientSettings::SetTranslationOffsetRange(float a, float b) {
    SetRealPair(kFilter, "TranslationOffsetRange", a, b);
}
bool ClientSettings::GetOrientationSpeedRange(float& a, float& b) const {
    return GetPair(kFilter, "OrientationSpeedRange", a, b);
}
void ClientSettings::SetOrientationSpeedRange(float a, float b) {
    SetRealPair(kFilter, "OrientationSpeedRange", a, b);
}
bool ClientSettings::GetOrientationOffsetRange(float& a, float& b) const {
    return GetPair(kFilter, "OrientationOffsetRange", a, b);
}
void ClientSettings::SetOrientationOffsetRange(float a, float b) {
    SetRealPair(kFilter, "OrientationOffsetRange", a, b);
}

bool ClientSettings::GetVRPN(int& v) const {
    return GetInt(kSettings, "VRPN", v);
}
void ClientSettings::SetVRPN(int v) {
    SetInt(kSettings, "VRPN", v);
}
bool ClientSettings::GetVRPNInterface(std::string& v) const {
    return GetText(kSettings, "VRPNInterface", v);
}
void ClientSettings::SetVRPNInterface(const std::string& v) {
    SetText(kSettings, "VRPNInterface", v);
}
bool ClientSettings::GetVRPNConfigFile(std::string& v) const {
    return GetText(kSettings, "VRPNConfigFile", v);
}
void ClientSettings::SetVRPNConfigFile(const std::string& v) {
    SetText(kSettings, "VRPNConfigFile", v);
}
bool ClientSettings::GetVRPNConfigFileEnabled(bool& v) const {
    return GetFlag(kSettings, "VRPNConfigFileEnabled", v);
}
void ClientSettings::SetVRPNConfigFileEnabled(bool v) {
    SetInt(kSettings, "VRPNConfigFileEnabled", v ? 1 : 0);
}
bool ClientSettings::GetVRPNReachBatonsEnabled(bool& v) const {
    return GetFlag(kSettings, "VRPNReachBatonsEnabled", v);
}
void ClientSettings::SetVRPNReachBatonsEnabled(bool v) {
    SetInt(kSettings, "VRPNReachBatonsEnabled", v ? 1 : 0);
}
bool ClientSettings::GetVRPNReachBatonsMerged(bool& v) const {
    return GetFlag(kSettings, "VRPNReachBatonsMerged", v);
}
void ClientSettings::SetVRPNReachBatonsMerged(bool v) {
    SetInt(kSettings, "VRPNReachBatonsMerged", v ? 1 : 0);
}

bool ClientSettings::GetDTrack(int& v) const {
    return GetInt(kSettings, "DTrack", v);
}
void ClientSettings::SetDTrack(int v) {
    SetInt(kSettings, "DTrack", v);
}
bool ClientSettings::GetDTrackAddress(unsigned i, std::string& v) const {
    return GetText(kSettings, "DTrackAddress" + std::to_string(i), v);
}
void ClientSettings::SetDTrackAddress(unsigned i, const std::string& v) {
    SetText(kSettings, "DTrackAddress" + std::to_string(i), v);
}
bool ClientSettings::GetDTrackPort(unsigned i, int& v) const {
    return GetInt(kSettings, "DTrackPort" + std::to_string(i), v);
}
void ClientSettings::SetDTrackPort(unsigned i, int v) {
    SetInt(kSettings, "DTrackPort" + std::to_string(i), v);
}
bool ClientSettings::GetDTrackMulticastAddress(std::string& v) const {
    return GetText(kSettings, "DTrackMulticastAddress", v);
}
void ClientSettings::SetDTrackMulticastAddress(const std::string& v) {
    SetText(kSettings, "DTrackMulticastAddress", v);
}
bool ClientSettings::GetDTrackMulticastPort(int& v) const {
    return GetInt(kSettings, "DTrackMulticastPort", v);
}
void ClientSettings::SetDTrackMulticastPort(int v) {
    SetInt(kSettings, "DTrackMulticastPort", v);
}
bool ClientSettings::GetDTrackTimestamp(bool& v) const {
    return GetFlag(kSettings, "DTrackTimestamp", v);
}
void ClientSettings::SetDTrackTimestamp(bool v) {
    SetInt(kSettings, "DTrackTimestamp", v);
}
bool ClientSettings::GetDTrackDevices(bool& v) const {
    return GetFlag(kSettings, "DTrackDevices", v);
}
void ClientSettings::SetDTrackDevices(bool v) {
    SetInt(kSettings, "DTrackDevices", v);
}
bool ClientSettings::GetDTrackPoints(bool& v) const {
    return GetFlag(kSettings, "DTrackPoints", v);
}
void ClientSettings::SetDTrackPoints(bool v) {
    SetInt(kSettings, "DTrackPoints", v);
}
bool ClientSettings::GetDTrackNumDevs(bool& v) const {
    return GetFlag(kSettings, "DTrackNumDevs", v);
}
void ClientSettings::SetDTrackNumDevs(bool v) {
    SetInt(kSettings, "DTrackNumDevs", v);
}

bool ClientSettings::GetTrackLogFile(std::string& v) const {
    return GetText(kLogging, "TrackLogFile", v);
}
void ClientSettings::SetTrackLogFile(const std::string& v) {
    SetText(kLogging, "TrackLogFile", v);
}
bool ClientSettings::GetValueSeparator(std::string& v) const {
    return GetText(kLogging, "ValueSeparator", v);
}
void ClientSettings::SetValueSeparator(const std::string& v) {
    SetText(kLogging, "ValueSeparator", v);
}
bool ClientSettings::GetDecimalSeparator(std::string& v) const {
    return GetText(kLogging, "DecimalSeparator", v);
}
void ClientSettings::SetDecimalSeparator(const std::string& v) {
    SetText(kLogging, "DecimalSeparator", v);
}
bool ClientSettings::GetTimestampFile(bool& v) const {
    return GetFlag(kLogging, "TimestampFile", v);
}
void ClientSettings::SetTimestampFile(bool v) {
    SetInt(kLogging, "TimestampFile", v);
}
bool ClientSettings::GetLogRelativeTimestamp(bool& v) const {
    return GetFlag(kLogging, "LogRelativeTimestamp", v);
}
void ClientSettings::SetLogRelativeTimestamp(bool v) {
    SetInt(kLogging, "LogRelativeTimestamp", v);
}
bool ClientSettings::GetLoggingDevices(bool& v) const {
    return GetFlag(kLogging, "LoggingDevices", v);
}
void ClientSettings::SetLoggingDevices(bool v) {
    SetInt(kLogging, "LoggingDevices", v);
}
bool ClientSettings::GetLogging3DPoints(bool& v) const {
    return GetFlag(kLogging, "Logging3DPoints", v);
}
void ClientSettings::SetLogging3DPoints(bool v) {
    SetInt(kLogging, "Logging3DPoints", v);
}
bool ClientSettings::GetFramesLog(int& v) const {
    return GetInt(kLogging, "FramesLog", v);
}
void ClientSettings::SetFramesLog(int v) {
    SetInt(kLogging, "FramesLog", v);
}

// ---- Command line and single instance --------------------------------------

namespace {
bool g_daemon = false;
bool g_sdkOutput = true;
int g_lockFd = -1;
std::string g_lockPath;
}  // namespace

void ParseCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-d") g_daemon = true;
        if (arg == "-n") g_sdkOutput = false;
    }
}

bool IsDaemonMode() {
    return g_daemon;
}
bool IsSdkOutputEnabled() {
    return g_sdkOutput;
}

bool AcquireInstanceLock() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && *runtime != '\0' ? runtime : "/tmp";
    g_lockPath = folder + "/zavclient" + std::to_string(getuid()) + ".lock";
    const int fd = ::open(g_lockPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        return true;
    }
    g_lockFd = fd;
    return false;
}

void ReleaseInstanceLock() {
    if (g_lockFd < 0) return;
    ::unlink(g_lockPath.c_str());
    ::close(g_lockFd);
    g_lockFd = -1;
}

// ---- Message boxes ---------------------------------------------------------

namespace {
std::string g_boxLog;

bool LogBox(const std::string& title, const std::string& text) {
    if (g_boxLog.empty()) return false;
    std::ofstream out(g_boxLog, std::ios::app);
    out << title << "|" << text << "\n";
    return true;
}
}  // namespace

void SetBoxLogFile(const std::string& path) {
    g_boxLog = path;
}

void ShowMessage(const std::string& title, const std::string& text) {
    if (LogBox(title, text)) return;
    fl_message_title(title.c_str());
    fl_message("%s", text.c_str());
}

int ShowChoice(const std::string& title, const std::string& text, const std::string& b0,
               const std::string& b1, const std::string& b2, const std::string& /*b3*/) {
    if (LogBox(title, text)) return 0;
    fl_message_title(title.c_str());
    return fl_choice("%s", b0.c_str(), b1.c_str(), b2.empty() ? nullptr : b2.c_str(), text.c_str());
}

// ---- Unit connection -------------------------------------------------------

namespace {
std::atomic<int> g_connectCancel{0};

void CancelConnection(Fl_Widget*, void*) {
    g_connectCancel = 1;
}
}  // namespace

bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect,
                 int /*attempts*/, bool quiet) {
    g_connectCancel = 0;
    ZAVInterface* tracker = ClientTrackerInterface();
    std::unique_ptr<Fl_Window> progress;
    if (!IsDaemonMode()) {
        progress.reset(ClientUI::Instance().CreateProgressWindow(
            (reconnect ? "Reconnecting to \"" : "Connecting to \"") + name + "\""));
        ClientUI::Instance().progressCancelButton->callback(CancelConnection);
        progress->show();
        Fl::flush();
        Fl::check();
    }
    std::atomic<bool> done{false};
    std::uint32_t unit = 0;
    int error = 0;
    std::thread worker([&] {
        unit = tracker->Connect(address, &g_connectCancel, &error);
        done = true;
    });
    while (!done) {
        if (!IsDaemonMode()) Fl::wait(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    progress.reset();
    ClientUI::Instance().progressWindow = nullptr;
    if (unit != 0 && g_connectCancel == 0) {
        SetTrackerConnectedFlag(1);
        return true;
    }
    if (unit != 0) tracker->Disconnect(unit);
    if (!quiet && !IsDaemonMode() && g_connectCancel == 0)
        ShowMessage("Connection error", "Unable to connect (error " + std::to_string(error) + ")");
    return false;
}

void ConnectByName(const std::string&) {}

void AfterConnect() {
    if (!InitializeCalibration("", false)) {
        if (MayLeaveCurrentTab()) SaveAndStop(true);
        return;
    }
    ZAVInterface* tracker = ClientTrackerInterface();
    if (tracker->GetNumUnits() > 0) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            tracker->Start();
            done = true;
        });
        while (!done) {
            Fl::wait(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        worker.join();
        tracker->SetExtData(ZAVInterface::kAllUnits, true);
    }
    RefreshMainWindow();
}

void OnConnectionLost() {
    RefreshMainWindow();
    if (ClientTrackerInterface()->IsStarted()) return;
    const bool ok = ConnectUnit("ZAV", "local", false, 1, true);
    if (!ok) {
        if (!IsDaemonMode())
            ShowMessage("Communication error", "Connection to ZAV Interface service is lost");
        if (MayLeaveCurrentTab()) SaveAndStop(true);
    }
    AfterConnect();
}

bool ConnectToOtherUnits(ClientUI&) {
    return true;
}
