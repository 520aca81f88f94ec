/*
 * Keeps the client's settings as text entries in one ConfigFile, addressed by key and section, and
 * gives them typed access. The named getters and setters fix the key, the section and the stored
 * form, then go through a few generic helpers that convert with the forms functions. Load fills
 * the entries from the file; the setters change them in memory only, and Save writes them out. The
 * getters return whether something was stored, so a caller has to supply its own default when the
 * answer is false.
 */
#include "base/ClientSettings.h"

#include <iostream>

#include "base/SettingForms.h"
#include "base/SettingsChecks.h"
#include "foundation/AppData.h"

namespace zavclient {

namespace {

// Appends the number straight to the family name: Indexed("DTrackPort", 2) gives "DTrackPort2".
// The long long parameter takes both the int and the unsigned indexes used below without changing
// their value. The index is not checked, and a negative one simply puts its minus sign into the
// key.
std::string Indexed(const char* family, long long index) {
    return family + std::to_string(index);
}

}  // namespace

// The instance is made at the first call and destroyed at normal program exit, which is when the
// destructor below runs.
ClientSettings& ClientSettings::Instance() {
    static ClientSettings instance;
    return instance;
}

ClientSettings::~ClientSettings() {
    // ConfigFile saves changed content when it is destroyed; the client's
    // settings reach the file only through an explicit Save.
    settings_.Clear();
}

bool ClientSettings::Load() {
    return Load(std::cerr);
}

// Can be called again to go back to the file's content, at the price of changes not yet saved. The
// result is that of the file load alone; dropped lines are reported but do not turn it to false.
bool ClientSettings::Load(std::ostream& report) {
    // Has to come first, because GetFilePath builds the path from folder_.
    folder_ = GetCommonAppdataDirectory("Norvek", "ZAV Kesa", "zavkesa");
    // Entries from an earlier load or from setters must not survive beside those of the file.
    settings_.Clear();
    const bool loaded = settings_.Load(GetFilePath());
    // Runs after a failed load too, so the lines dropped up to then are still reported.
    ReportDroppedSettingLines(GetFilePath(), settings_.DroppedLines(), report);
    return loaded;
}

// Takes no path: the only one this code hands to settings_ is the one given in Load, so Load comes
// before Save.
bool ClientSettings::Save(std::string* error) {
    return settings_.Save(error);
}

// Without the check an empty folder would give "/" plus the file name, a path in the root
// directory.
std::string ClientSettings::GetFilePath() const {
    return folder_.empty() ? std::string() : folder_ + "/" + kFileName;
}

// The base of most typed getters. An entry with empty text counts as not set, so it cannot be told
// from a missing one. The text goes through a local string so that the caller's value stays
// untouched when the result is false; a caller may therefore put its default into the variable
// first.
bool ClientSettings::GetRaw(std::string& value, const std::string& key,
                            const std::string& section) const {
    std::string stored = settings_.GetString(key, section);
    if (stored.empty()) return false;
    value = std::move(stored);
    return true;
}

// True means that some text was stored, not that it was a valid number: whatever ReadInt makes of
// the text replaces the caller's value. The flag and real getters below follow the same pattern.
bool ClientSettings::GetInt(int& value, const std::string& key, const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    value = forms::ReadInt(text);
    return true;
}

void ClientSettings::SetInt(int value, const std::string& key, const std::string& section) {
    settings_.SetString(forms::WriteInt(value), key, section);
}

bool ClientSettings::GetBool(bool& value, const std::string& key,
                             const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    value = forms::ReadFlag(text);
    return true;
}

// The form written here must stay one that ReadFlag understands, since GetBool reads the entry
// back through it. The other setters are tied to their getters in the same way.
void ClientSettings::SetBool(bool value, const std::string& key, const std::string& section) {
    settings_.SetString(forms::WriteFlag(value), key, section);
}

bool ClientSettings::GetFloat(float& value, const std::string& key,
                              const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    value = forms::ReadReal(text);
    return true;
}

void ClientSettings::SetFloat(float value, const std::string& key, const std::string& section) {
    settings_.SetString(forms::WriteReal(value), key, section);
}

// Both numbers share one entry, so they are present or absent together. Once text is found the
// result is true, whatever ReadRealPair did with it.
bool ClientSettings::GetFloatPair(float& first, float& second, const std::string& key,
                                  const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    forms::ReadRealPair(text, first, second);
    return true;
}

void ClientSettings::SetFloatPair(float first, float second, const std::string& key,
                                  const std::string& section) {
    settings_.SetString(forms::WriteRealPair(first, second), key, section);
}

bool ClientSettings::GetIntPair(int& first, int& second, const std::string& key,
                                const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    forms::ReadIntPair(text, first, second);
    return true;
}

// The order of the two numbers is part of the stored form; GetIntPair hands them back in the same
// order.
void ClientSettings::SetIntPair(int first, int second, const std::string& key,
                                const std::string& section) {
    settings_.SetString(forms::WriteIntPair(first, second), key, section);
}

// Differs from the getters built on GetRaw: the caller's string is assigned in either case, and is
// empty when the result is false. A default put into it beforehand is lost, so it has to be set
// after the call. Text that decodes to nothing also counts as not set.
bool ClientSettings::GetText(std::string& value, const std::string& key,
                             const std::string& section) const {
    value = forms::DecodeText(settings_.GetString(key, section));
    return !value.empty();
}

void ClientSettings::SetText(const std::string& value, const std::string& key,
                             const std::string& section) {
    settings_.SetString(forms::EncodeText(value), key, section);
}

// Here the caller's string is kept when nothing is stored, unlike in GetText. A stored entry gives
// true even if its first word turns out empty.
bool ClientSettings::GetWord(std::string& value, const std::string& key,
                             const std::string& section) const {
    std::string text;
    if (!GetRaw(text, key, section)) return false;
    // Decoding comes first, so that the word is cut from the real text and not from its stored
    // form.
    value = forms::FirstWord(forms::DecodeText(text));
    return true;
}

// Section "Geometry".

bool ClientSettings::GetWindowPos(int& x, int& y) const {
    // Position and size are separate entries, so one may be found while the other is missing;
    // check both results.
    return GetIntPair(x, y, "WindowPos", kGeometry);
}
void ClientSettings::SetWindowPos(int x, int y) {
    SetIntPair(x, y, "WindowPos", kGeometry);
}
bool ClientSettings::GetWindowSize(int& width, int& height) const {
    return GetIntPair(width, height, "WindowSize", kGeometry);
}
void ClientSettings::SetWindowSize(int width, int height) {
    SetIntPair(width, height, "WindowSize", kGeometry);
}
bool ClientSettings::GetWindowState(int& state) const {
    return GetInt(state, "WindowState", kGeometry);
}
void ClientSettings::SetWindowState(int state) {
    SetInt(state, "WindowState", kGeometry);
}

// Section "Settings".

bool ClientSettings::GetSetupComplete(int& value) const {
    return GetInt(value, "SetupComplete", kSettings);
}
void ClientSettings::SetSetupComplete(int value) {
    SetInt(value, "SetupComplete", kSettings);
}
// Read as a number and not as a flag, because the caller gets a count.
bool ClientSettings::GetAutoConnect(int& count) const {
    return GetInt(count, "AutoConnect", kSettings);
}
void ClientSettings::SetAutoConnect(int count) {
    SetInt(count, "AutoConnect", kSettings);
}
// Name and address of a unit lie under two keys with the same index, for example
// "LastConnectedUnitName0" and "LastConnectedUnitIP0". Either can be missing without the other, so
// both results matter.
bool ClientSettings::GetLastConnectedUnitName(int index, std::string& name) const {
    return GetText(name, Indexed("LastConnectedUnitName", index), kSettings);
}
void ClientSettings::SetLastConnectedUnitName(int index, const std::string& name) {
    SetText(name, Indexed("LastConnectedUnitName", index), kSettings);
}
bool ClientSettings::GetLastConnectedUnitIP(int index, std::string& address) const {
    return GetText(address, Indexed("LastConnectedUnitIP", index), kSettings);
}
void ClientSettings::SetLastConnectedUnitIP(int index, const std::string& address) {
    SetText(address, Indexed("LastConnectedUnitIP", index), kSettings);
}
// Removes both entries, so that no name is left without its address. The other indexes are not
// moved up: after forgetting unit 0, unit 1 is still found at 1.
void ClientSettings::ForgetLastConnectedUnit(int index) {
    settings_.DeleteKey(Indexed("LastConnectedUnitName", index), kSettings);
    settings_.DeleteKey(Indexed("LastConnectedUnitIP", index), kSettings);
}
bool ClientSettings::GetIgnoreVersionUpdate(std::string& version) const {
    return GetText(version, "IgnoreVersionUpdate", kSettings);
}
void ClientSettings::SetIgnoreVersionUpdate(const std::string& version) {
    SetText(version, "IgnoreVersionUpdate", kSettings);
}
bool ClientSettings::GetUsedReferenceDevice(int& device) const {
    return GetInt(device, "UsedReferenceDevice", kSettings);
}
void ClientSettings::SetUsedReferenceDevice(int device) {
    SetInt(device, "UsedReferenceDevice", kSettings);
}
bool ClientSettings::GetBroadcastAddress(std::string& address) const {
    return GetText(address, "BroadcastAddress", kSettings);
}
void ClientSettings::SetBroadcastAddress(const std::string& address) {
    SetText(address, "BroadcastAddress", kSettings);
}
// Kept in the number form, as DTrack is below, while the switches after it use the flag form.
// Changing the form on one side only would make getter and setter disagree about the stored text.
bool ClientSettings::GetVRPN(int& running) const {
    return GetInt(running, "VRPN", kSettings);
}
void ClientSettings::SetVRPN(int running) {
    SetInt(running, "VRPN", kSettings);
}
// The setter stores the whole name, but only its first word is returned, so reading back need not
// give the string that was set.
bool ClientSettings::GetVRPNInterface(std::string& name) const {
    return GetWord(name, "VRPNInterface", kSettings);
}
void ClientSettings::SetVRPNInterface(const std::string& name) {
    SetText(name, "VRPNInterface", kSettings);
}
bool ClientSettings::GetVRPNConfigFile(std::string& path) const {
    return GetText(path, "VRPNConfigFile", kSettings);
}
void ClientSettings::SetVRPNConfigFile(const std::string& path) {
    SetText(path, "VRPNConfigFile", kSettings);
}
bool ClientSettings::GetVRPNConfigFileEnabled(bool& enabled) const {
    return GetBool(enabled, "VRPNConfigFileEnabled", kSettings);
}
void ClientSettings::SetVRPNConfigFileEnabled(bool enabled) {
    SetBool(enabled, "VRPNConfigFileEnabled", kSettings);
}
bool ClientSettings::GetVRPNReachBatonsEnabled(bool& enabled) const {
    return GetBool(enabled, "VRPNReachBatonsEnabled", kSettings);
}
void ClientSettings::SetVRPNReachBatonsEnabled(bool enabled) {
    SetBool(enabled, "VRPNReachBatonsEnabled", kSettings);
}
bool ClientSettings::GetVRPNReachBatonsMerged(bool& merged) const {
    return GetBool(merged, "VRPNReachBatonsMerged", kSettings);
}
void ClientSettings::SetVRPNReachBatonsMerged(bool merged) {
    SetBool(merged, "VRPNReachBatonsMerged", kSettings);
}
bool ClientSettings::GetDTrack(int& running) const {
    return GetInt(running, "DTrack", kSettings);
}
void ClientSettings::SetDTrack(int running) {
    SetInt(running, "DTrack", kSettings);
}
// The address and port of one destination belong together through the index: index 1 uses
// "DTrackAddress1" and "DTrackPort1". They are read one by one, so a caller has to handle an
// address without a port.
bool ClientSettings::GetDTrackAddress(unsigned index, std::string& address) const {
    return GetText(address, Indexed("DTrackAddress", index), kSettings);
}
void ClientSettings::SetDTrackAddress(unsigned index, const std::string& address) {
    SetText(address, Indexed("DTrackAddress", index), kSettings);
}
// The number is passed on as read; its range as a port is not checked here.
bool ClientSettings::GetDTrackPort(unsigned index, int& port) const {
    return GetInt(port, Indexed("DTrackPort", index), kSettings);
}
void ClientSettings::SetDTrackPort(unsigned index, int port) {
    SetInt(port, Indexed("DTrackPort", index), kSettings);
}
// The multicast address and port have no index, so there is one such pair beside the numbered
// destinations.
bool ClientSettings::GetDTrackMulticastAddress(std::string& address) const {
    return GetText(address, "DTrackMulticastAddress", kSettings);
}
void ClientSettings::SetDTrackMulticastAddress(const std::string& address) {
    SetText(address, "DTrackMulticastAddress", kSettings);
}
bool ClientSettings::GetDTrackMulticastPort(int& port) const {
    return GetInt(port, "DTrackMulticastPort", kSettings);
}
void ClientSettings::SetDTrackMulticastPort(int port) {
    SetInt(port, "DTrackMulticastPort", kSettings);
}
bool ClientSettings::GetDTrackTimestamp(bool& on) const {
    return GetBool(on, "DTrackTimestamp", kSettings);
}
void ClientSettings::SetDTrackTimestamp(bool on) {
    SetBool(on, "DTrackTimestamp", kSettings);
}
bool ClientSettings::GetDTrackDevices(bool& on) const {
    return GetBool(on, "DTrackDevices", kSettings);
}
void ClientSettings::SetDTrackDevices(bool on) {
    SetBool(on, "DTrackDevices", kSettings);
}
bool ClientSettings::GetDTrackPoints(bool& on) const {
    return GetBool(on, "DTrackPoints", kSettings);
}
void ClientSettings::SetDTrackPoints(bool on) {
    SetBool(on, "DTrackPoints", kSettings);
}
bool ClientSettings::GetDTrackNumDevs(bool& on) const {
    return GetBool(on, "DTrackNumDevs", kSettings);
}
void ClientSettings::SetDTrackNumDevs(bool on) {
    SetBool(on, "DTrackNumDevs", kSettings);
}

// Succeeds only if all four options are stored. The chain stops at the first missing one, and the
// outputs before it are already changed: with "DTrackPoints" missing, timestamp and devices are
// filled in, while points and numDevs keep their values even if "DTrackNumDevs" is stored. On
// false, a caller that wants defaults has to set all four again.
bool ClientSettings::GetDTrackOptions(bool& timestamp, bool& devices, bool& points,
                                      bool& numDevs) const {
    return GetDTrackTimestamp(timestamp) && GetDTrackDevices(devices) && GetDTrackPoints(points) &&
           GetDTrackNumDevs(numDevs);
}

// Writes the same four entries as the single setters, so both ways of access can be mixed.
void ClientSettings::SetDTrackOptions(bool timestamp, bool devices, bool points, bool numDevs) {
    SetDTrackTimestamp(timestamp);
    SetDTrackDevices(devices);
    SetDTrackPoints(points);
    SetDTrackNumDevs(numDevs);
}

// Section "Logging".

bool ClientSettings::GetTrackLogFile(std::string& path) const {
    return GetText(path, "TrackLogFile", kLogging);
}
void ClientSettings::SetTrackLogFile(const std::string& path) {
    SetText(path, "TrackLogFile", kLogging);
}
// An empty separator cannot be told from one that was never set; both give false and an empty
// string.
bool ClientSettings::GetValueSeparator(std::string& separator) const {
    return GetText(separator, "ValueSeparator", kLogging);
}
void ClientSettings::SetValueSeparator(const std::string& separator) {
    SetText(separator, "ValueSeparator", kLogging);
}
bool ClientSettings::GetDecimalSeparator(std::string& separator) const {
    return GetText(separator, "DecimalSeparator", kLogging);
}
void ClientSettings::SetDecimalSeparator(const std::string& separator) {
    SetText(separator, "DecimalSeparator", kLogging);
}
bool ClientSettings::GetTimestampFile(bool& on) const {
    return GetBool(on, "TimestampFile", kLogging);
}
void ClientSettings::SetTimestampFile(bool on) {
    SetBool(on, "TimestampFile", kLogging);
}
bool ClientSettings::GetLogRelativeTimestamp(bool& on) const {
    return GetBool(on, "LogRelativeTimestamp", kLogging);
}
void ClientSettings::SetLogRelativeTimestamp(bool on) {
    SetBool(on, "LogRelativeTimestamp", kLogging);
}
bool ClientSettings::GetLoggingDevices(bool& on) const {
    return GetBool(on, "LoggingDevices", kLogging);
}
void ClientSettings::SetLoggingDevices(bool on) {
    SetBool(on, "LoggingDevices", kLogging);
}
bool ClientSettings::GetLogging3DPoints(bool& on) const {
    return GetBool(on, "Logging3DPoints", kLogging);
}
void ClientSettings::SetLogging3DPoints(bool on) {
    SetBool(on, "Logging3DPoints", kLogging);
}

// Stops at the first missing entry as GetDTrackOptions does: without "LoggingDevices" the points
// option is not read, even if it is stored.
bool ClientSettings::GetLoggingOptions(bool& devices, bool& points) const {
    return GetLoggingDevices(devices) && GetLogging3DPoints(points);
}

void ClientSettings::SetLoggingOptions(bool devices, bool points) {
    SetLoggingDevices(devices);
    SetLogging3DPoints(points);
}

bool ClientSettings::GetFramesLog(int& frames) const {
    return GetInt(frames, "FramesLog", kLogging);
}
void ClientSettings::SetFramesLog(int frames) {
    SetInt(frames, "FramesLog", kLogging);
}

// Tracking filters.

bool ClientSettings::GetPositionFilter(const std::string& section, float& value) const {
    return GetFloat(value, "PositionFilter", section);
}
void ClientSettings::SetPositionFilter(const std::string& section, float value) {
    SetFloat(value, "PositionFilter", section);
}
bool ClientSettings::GetOrientationFilter(const std::string& section, float& value) const {
    return GetFloat(value, "OrientationFilter", section);
}
void ClientSettings::SetOrientationFilter(const std::string& section, float value) {
    SetFloat(value, "OrientationFilter", section);
}

// Only a stored 1 means on; 0, 2 or -1 all read as off. The number goes through a local variable,
// so the caller's flag is kept when nothing is stored.
bool ClientSettings::GetTremorReduction(const std::string& section, bool& on) const {
    int stored = 0;
    if (!GetInt(stored, "TremorReduction", section)) return false;
    on = stored == 1;
    return true;
}

// Writes exactly the 1 that the getter compares with, so do not switch this to SetBool alone.
void ClientSettings::SetTremorReduction(const std::string& section, bool on) {
    SetInt(on ? 1 : 0, "TremorReduction", section);
}

// Both limits come from one entry and are never found singly. Whether low is below high is not
// checked, on reading or on writing.
bool ClientSettings::GetTranslationSpeedRange(const std::string& section, float& low,
                                              float& high) const {
    return GetFloatPair(low, high, "TranslationSpeedRange", section);
}
void ClientSettings::SetTranslationSpeedRange(const std::string& section, float low, float high) {
    SetFloatPair(low, high, "TranslationSpeedRange", section);
}
bool ClientSettings::GetTranslationOffsetRange(const std::string& section, float& low,
                                               float& high) const {
    return GetFloatPair(low, high, "TranslationOffsetRange", section);
}
void ClientSettings::SetTranslationOffsetRange(const std::string& section, float low, float high) {
    SetFloatPair(low, high, "TranslationOffsetRange", section);
}
bool ClientSettings::GetOrientationSpeedRange(const std::string& section, float& low,
                                              float& high) const {
    return GetFloatPair(low, high, "OrientationSpeedRange", section);
}
void ClientSettings::SetOrientationSpeedRange(const std::string& section, float low, float high) {
    SetFloatPair(low, high, "OrientationSpeedRange", section);
}
// If nothing is stored, both limits keep the caller's values, so defaults can be filled in before
// the call.
bool ClientSettings::GetOrientationOffsetRange(const std::string& section, float& low,
                                               float& high) const {
    return GetFloatPair(low, high, "OrientationOffsetRange", section);
}
void ClientSettings::SetOrientationOffsetRange(const std::string& section, float low, float high) {
    SetFloatPair(low, high, "OrientationOffsetRange", section);
}

}  // namespace zavclient
