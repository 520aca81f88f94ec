// TEMPORARY stand-ins; see PendingPieces.h.
#include "shell/PendingPieces.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

void PrintBox(const char* title, const char* format, va_list args) {
    std::fprintf(stderr, "[%s] ", title != nullptr ? title : "");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

std::map<std::string, std::string>& Store() {
    static std::map<std::string, std::string> store;
    return store;
}

bool Read(const std::string& key, std::string& value) {
    const auto found = Store().find(key);
    if (found == Store().end() || found->second.empty()) return false;
    value = found->second;
    return true;
}

}  // namespace

namespace zavclient {

void ShowMessage(const char* title, const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintBox(title, format, args);
    va_end(args);
}

int ShowChoice(const char* title, const char* format, const char* /*label0*/,
               const char* /*label1*/, const char* /*label2*/, const char* label3, ...) {
    va_list args;
    va_start(args, label3);
    PrintBox(title, format, args);
    va_end(args);
    return 0;
}

}  // namespace zavclient

bool IsDaemonMode() {
    return false;
}
bool IsReprojectionEnabled() {
    return true;
}

ClientSettings& ClientSettings::Instance() {
    static ClientSettings settings;
    return settings;
}
bool ClientSettings::Save() {
    return true;
}
bool ClientSettings::GetAutoConnect(int& value) {
    std::string text;
    if (!Read("AutoConnect", text)) return false;
    value = std::atoi(text.c_str());
    return true;
}
void ClientSettings::SetAutoConnect(int value) {
    Store()["AutoConnect"] = std::to_string(value);
}
bool ClientSettings::GetLastConnectedUnitName(int index, std::string& name) {
    return Read("LastConnectedUnitName" + std::to_string(index), name);
}
void ClientSettings::SetLastConnectedUnitName(int index, const std::string& name) {
    Store()["LastConnectedUnitName" + std::to_string(index)] = name;
}
bool ClientSettings::GetLastConnectedUnitIP(int index, std::string& address) {
    return Read("LastConnectedUnitIP" + std::to_string(index), address);
}
void ClientSettings::SetLastConnectedUnitIP(int index, const std::string& address) {
    Store()["LastConnectedUnitIP" + std::to_string(index)] = address;
}
bool ClientSettings::GetBroadcastAddress(std::string& address) {
    address.clear();
    return Read("BroadcastAddress", address);
}
bool ClientSettings::GetUsedReferenceDevice(int& device) {
    std::string text;
    if (!Read("UsedReferenceDevice", text)) return false;
    device = std::atoi(text.c_str());
    return true;
}
void ClientSettings::SetUsedReferenceDevice(int device) {
    Store()["UsedReferenceDevice"] = std::to_string(device);
}

ClientUI& ClientUI::Instance() {
    static ClientUI ui;
    return ui;
}

Fl_Window* ClientUI::CreateProgressWindow(const std::string& text) {
    progressWindow = new Fl_Window(335, 100, "Connecting...");
    progressText = new Fl_Box(167, 35, 0, 0);
    progressText->copy_label(text.c_str());
    progressText->labelsize(11);
    progressCancelButton = new Fl_Button(123, 61, 85, 25, "Cancel");
    progressCancelButton->labelsize(12);
    progressWindow->end();
    progressWindow->set_modal();
    return progressWindow;
}

bool MayLeaveCurrentTab() {
    return true;
}
void SaveAndStop(bool /*save*/) {}
void RefreshMainWindow() {}
void RequestUIRefresh() {}
void CloseCameraWindow() {}
void ClearTrackerViewUnitCache() {}
bool InitializeCalibration(const std::string& /*question*/, bool /*allCameras*/) {
    return true;
}

ConnectionDialogOutcome RunConnectionDialog(bool /*autoConnect*/) {
    return {};
}

bool ReadModelBinary(const std::string& /*path*/, ModelData& /*model*/) {
    return false;
}

bool SetTrackerConnectedFlag(int /*value*/) { return true; }
