#pragma once
// The desktop client's persistent settings: one INI file, "zavclient.ini", in
// the per-user application-data folder ($HOME/.zavkesa), held in memory
// between a Load and a Save.
//
// The store converts values to and from text and nothing more: it holds no
// defaults. A getter fills the caller's variable and returns true when its
// key is present; when the key is missing it returns false and leaves the
// variable alone, so every caller keeps its own default. The exception are
// the text getters, which always assign the stored text (empty when missing)
// and return whether it is non-empty. Setters change only the memory; the
// file changes at the next Save. Storing an empty text adds no key and empties
// an existing one, which the next save leaves out.
//
// Threads: none of its own and no lock; the client uses it from its main
// thread only.

#include <ostream>
#include <string>

#include "foundation/ConfigFile.h"

namespace zavclient {

class ClientSettings {
public:
    static constexpr const char* kFileName = "zavclient.ini";
    static constexpr const char* kGeometry = "Geometry";
    static constexpr const char* kSettings = "Settings";
    static constexpr const char* kLogging = "Logging";
    // The section every caller passes to the filter accessors.
    static constexpr const char* kFilterSettings = "Filter settings";

    // The process-wide store, created on first use.
    static ClientSettings& Instance();

    // An empty store. The program uses Instance(); tests make their own.
    ClientSettings() = default;
    // Never writes the file: changes made since the last Save are dropped.
    ~ClientSettings();
    ClientSettings(const ClientSettings&) = delete;
    ClientSettings& operator=(const ClientSettings&) = delete;

    // Finds (and creates, mode 0700) the settings folder and reads the file,
    // replacing what the store held. False when the file cannot be opened or
    // read; the path is kept, so that a later Save creates the file. Lines
    // that are no key = value pair are not kept; `report` (standard error
    // without it) names them.
    bool Load();
    bool Load(std::ostream& report);
    // Writes every section and key to the file (temporary file, flushed,
    // then renamed over the old one, which stays whole when the write
    // fails). False when there is nothing to write, Load was not called, or
    // the file cannot be written; the values stay in memory, and `error`
    // (when given) says why.
    bool Save(std::string* error = nullptr);
    bool HasAccessRights() const { return settings_.HasAccessRights(); }
    // The folder and file that Load found; empty before Load.
    const std::string& GetFolder() const { return folder_; }
    std::string GetFilePath() const;

    // Typed building blocks: value, key name, section name.
    bool GetInt(int& value, const std::string& key, const std::string& section) const;
    void SetInt(int value, const std::string& key, const std::string& section);
    bool GetBool(bool& value, const std::string& key, const std::string& section) const;
    void SetBool(bool value, const std::string& key, const std::string& section);
    bool GetFloat(float& value, const std::string& key, const std::string& section) const;
    void SetFloat(float value, const std::string& key, const std::string& section);
    bool GetFloatPair(float& first, float& second, const std::string& key,
                      const std::string& section) const;
    void SetFloatPair(float first, float second, const std::string& key,
                      const std::string& section);

    // Section "Geometry".
    bool GetWindowPos(int& x, int& y) const;
    void SetWindowPos(int x, int y);
    bool GetWindowSize(int& width, int& height) const;
    void SetWindowSize(int width, int height);
    bool GetWindowState(int& state) const;
    void SetWindowState(int state);

    // Section "Settings".
    bool GetSetupComplete(int& value) const;
    void SetSetupComplete(int value);
    bool GetAutoConnect(int& count) const;
    void SetAutoConnect(int count);
    bool GetLastConnectedUnitName(int index, std::string& name) const;
    void SetLastConnectedUnitName(int index, const std::string& name);
    bool GetLastConnectedUnitIP(int index, std::string& address) const;
    void SetLastConnectedUnitIP(int index, const std::string& address);
    // Removes the name and address of that index, so that no save writes them.
    void ForgetLastConnectedUnit(int index);
    bool GetIgnoreVersionUpdate(std::string& version) const;
    void SetIgnoreVersionUpdate(const std::string& version);
    bool GetUsedReferenceDevice(int& device) const;
    void SetUsedReferenceDevice(int device);
    bool GetBroadcastAddress(std::string& address) const;
    void SetBroadcastAddress(const std::string& address);
    bool GetVRPN(int& running) const;
    void SetVRPN(int running);
    bool GetVRPNInterface(std::string& name) const;
    void SetVRPNInterface(const std::string& name);
    bool GetVRPNConfigFile(std::string& path) const;
    void SetVRPNConfigFile(const std::string& path);
    bool GetVRPNConfigFileEnabled(bool& enabled) const;
    void SetVRPNConfigFileEnabled(bool enabled);
    bool GetVRPNReachBatonsEnabled(bool& enabled) const;
    void SetVRPNReachBatonsEnabled(bool enabled);
    bool GetVRPNReachBatonsMerged(bool& merged) const;
    void SetVRPNReachBatonsMerged(bool merged);
    bool GetDTrack(int& running) const;
    void SetDTrack(int running);
    bool GetDTrackAddress(unsigned index, std::string& address) const;
    void SetDTrackAddress(unsigned index, const std::string& address);
    bool GetDTrackPort(unsigned index, int& port) const;
    void SetDTrackPort(unsigned index, int port);
    bool GetDTrackMulticastAddress(std::string& address) const;
    void SetDTrackMulticastAddress(const std::string& address);
    bool GetDTrackMulticastPort(int& port) const;
    void SetDTrackMulticastPort(int port);
    bool GetDTrackTimestamp(bool& on) const;
    void SetDTrackTimestamp(bool on);
    bool GetDTrackDevices(bool& on) const;
    void SetDTrackDevices(bool on);
    bool GetDTrackPoints(bool& on) const;
    void SetDTrackPoints(bool on);
    bool GetDTrackNumDevs(bool& on) const;
    void SetDTrackNumDevs(bool on);
    // The four DTrack line flags in this order. Reading stops at the first
    // missing key (false): the flags after it keep the caller's values even
    // when their keys are present.
    bool GetDTrackOptions(bool& timestamp, bool& devices, bool& points, bool& numDevs) const;
    void SetDTrackOptions(bool timestamp, bool devices, bool points, bool numDevs);

    // Section "Logging".
    bool GetTrackLogFile(std::string& path) const;
    void SetTrackLogFile(const std::string& path);
    bool GetValueSeparator(std::string& separator) const;
    void SetValueSeparator(const std::string& separator);
    bool GetDecimalSeparator(std::string& separator) const;
    void SetDecimalSeparator(const std::string& separator);
    bool GetTimestampFile(bool& on) const;
    void SetTimestampFile(bool on);
    bool GetLogRelativeTimestamp(bool& on) const;
    void SetLogRelativeTimestamp(bool on);
    bool GetLoggingDevices(bool& on) const;
    void SetLoggingDevices(bool on);
    bool GetLogging3DPoints(bool& on) const;
    void SetLogging3DPoints(bool on);
    // "LoggingDevices" then "Logging3DPoints"; stops at the first missing key.
    bool GetLoggingOptions(bool& devices, bool& points) const;
    void SetLoggingOptions(bool devices, bool points);
    bool GetFramesLog(int& frames) const;
    void SetFramesLog(int frames);

    // Tracking filters, in the section the caller names (kFilterSettings).
    bool GetPositionFilter(const std::string& section, float& value) const;
    void SetPositionFilter(const std::string& section, float value);
    bool GetOrientationFilter(const std::string& section, float& value) const;
    void SetOrientationFilter(const std::string& section, float value);
    // Stored as 1 or 0; on only when the stored integer is exactly 1.
    bool GetTremorReduction(const std::string& section, bool& on) const;
    void SetTremorReduction(const std::string& section, bool on);
    bool GetTranslationSpeedRange(const std::string& section, float& low, float& high) const;
    void SetTranslationSpeedRange(const std::string& section, float low, float high);
    bool GetTranslationOffsetRange(const std::string& section, float& low, float& high) const;
    void SetTranslationOffsetRange(const std::string& section, float low, float high);
    bool GetOrientationSpeedRange(const std::string& section, float& low, float& high) const;
    void SetOrientationSpeedRange(const std::string& section, float low, float high);
    bool GetOrientationOffsetRange(const std::string& section, float& low, float& high) const;
    void SetOrientationOffsetRange(const std::string& section, float low, float high);

    // The value as the file holds it; false when it is missing (empty).
    bool GetRaw(std::string& value, const std::string& key, const std::string& section) const;

private:
    bool GetIntPair(int& first, int& second, const std::string& key,
                    const std::string& section) const;
    void SetIntPair(int first, int second, const std::string& key, const std::string& section);
    // The text form: always assigns, true when non-empty.
    bool GetText(std::string& value, const std::string& key, const std::string& section) const;
    void SetText(const std::string& value, const std::string& key, const std::string& section);
    // The word form: the first blank-delimited word, when present.
    bool GetWord(std::string& value, const std::string& key, const std::string& section) const;

    ConfigFile settings_;
    std::string folder_;
};

}  // namespace zavclient
