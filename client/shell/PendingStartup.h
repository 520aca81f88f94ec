#pragma once
// TEMPORARY: minimal forms of pieces that are being built beside the start-up
// (settings file, command line and instance lock, message boxes, the unit
// connection). Each keeps the name and the calling form the start-up uses, and
// only as much behaviour as the start-up and its tests need. This file goes
// away as soon as the real pieces are in the tree.

#include <string>

#include "foundation/ConfigFile.h"
#include "pool/ZAVInterface.h"

// ---- The client's tracker interface ---------------------------------------
// The process-wide pool, made on first use. ZAV_CLIENT_SHM_SUFFIX (tests only)
// is appended to the channel's segment names, as zav-server's ZAV_SHM_SUFFIX.
ZAVInterface* ClientTrackerInterface();
// Deletes the pool (stops and disconnects every unit); nothing may use it
// afterwards. Does nothing when none was made.
void DestroyClientTrackerInterface();
bool HasClientTrackerInterface();

// ---- Settings file ---------------------------------------------------------
class ClientSettings {
public:
    static ClientSettings& Instance();
    bool Load();
    bool Save();

    bool GetSetupComplete(int& value) const;
    void SetSetupComplete(int value);
    bool GetWindowPos(int& x, int& y) const;
    void SetWindowPos(int x, int y);
    bool GetWindowSize(int& w, int& h) const;
    void SetWindowSize(int w, int h);
    bool GetWindowState(int& value) const;
    void SetWindowState(int value);
    bool GetIgnoreVersionUpdate(std::string& value) const;
    bool GetAutoConnect(int& value) const;
    bool GetLastConnectedUnitName(int index, std::string& value) const;
    bool GetLastConnectedUnitIP(int index, std::string& value) const;

    bool GetPositionFilter(float& value) const;
    bool GetOrientationFilter(float& value) const;
    bool GetTremorReduction(bool& value) const;
    bool GetTranslationSpeedRange(float& low, float& high) const;
    void SetTranslationSpeedRange(float low, float high);
    bool GetTranslationOffsetRange(float& low, float& high) const;
    void SetTranslationOffsetRange(float low, float high);
    bool GetOrientationSpeedRange(float& low, float& high) const;
    void SetOrientationSpeedRange(float low, float high);
    bool GetOrientationOffsetRange(float& low, float& high) const;
    void SetOrientationOffsetRange(float low, float high);

    bool GetVRPN(int& value) const;
    void SetVRPN(int value);
    bool GetVRPNInterface(std::string& value) const;
    void SetVRPNInterface(const std::string& value);
    bool GetVRPNConfigFile(std::string& value) const;
    void SetVRPNConfigFile(const std::string& value);
    bool GetVRPNConfigFileEnabled(bool& value) const;
    void SetVRPNConfigFileEnabled(bool value);
    bool GetVRPNReachBatonsEnabled(bool& value) const;
    void SetVRPNReachBatonsEnabled(bool value);
    bool GetVRPNReachBatonsMerged(bool& value) const;
    void SetVRPNReachBatonsMerged(bool value);

    bool GetDTrack(int& value) const;
    void SetDTrack(int value);
    bool GetDTrackAddress(unsigned index, std::string& value) const;
    void SetDTrackAddress(unsigned index, const std::string& value);
    bool GetDTrackPort(unsigned index, int& value) const;
    void SetDTrackPort(unsigned index, int value);
    bool GetDTrackMulticastAddress(std::string& value) const;
    void SetDTrackMulticastAddress(const std::string& value);
    bool GetDTrackMulticastPort(int& value) const;
    void SetDTrackMulticastPort(int value);
    bool GetDTrackTimestamp(bool& value) const;
    void SetDTrackTimestamp(bool value);
    bool GetDTrackDevices(bool& value) const;
    void SetDTrackDevices(bool value);
    bool GetDTrackPoints(bool& value) const;
    void SetDTrackPoints(bool value);
    bool GetDTrackNumDevs(bool& value) const;
    void SetDTrackNumDevs(bool value);

    bool GetTrackLogFile(std::string& value) const;
    void SetTrackLogFile(const std::string& value);
    bool GetValueSeparator(std::string& value) const;
    void SetValueSeparator(const std::string& value);
    bool GetDecimalSeparator(std::string& value) const;
    void SetDecimalSeparator(const std::string& value);
    bool GetTimestampFile(bool& value) const;
    void SetTimestampFile(bool value);
    bool GetLogRelativeTimestamp(bool& value) const;
    void SetLogRelativeTimestamp(bool value);
    bool GetLoggingDevices(bool& value) const;
    void SetLoggingDevices(bool value);
    bool GetLogging3DPoints(bool& value) const;
    void SetLogging3DPoints(bool value);
    bool GetFramesLog(int& value) const;
    void SetFramesLog(int value);

private:
    bool GetInt(const char* section, const std::string& key, int& value) const;
    bool GetFlag(const char* section, const std::string& key, bool& value) const;
    bool GetReal(const char* section, const std::string& key, float& value) const;
    bool GetText(const char* section, const std::string& key, std::string& value) const;
    bool GetPair(const char* section, const std::string& key, float& a, float& b) const;
    void SetInt(const char* section, const std::string& key, int value);
    void SetText(const char* section, const std::string& key, const std::string& value);
    void SetRealPair(const char* section, const std::string& key, float a, float b);

    ConfigFile m_file;
};

// ---- Command line and single instance --------------------------------------
void ParseCommandLine(int argc, char** argv);
bool IsDaemonMode();
bool IsSdkOutputEnabled();
// True when this process must not run (another instance holds the lock).
bool AcquireInstanceLock();
void ReleaseInstanceLock();

// ---- Message boxes ---------------------------------------------------------
void ShowMessage(const std::string& title, const std::string& text);
int ShowChoice(const std::string& title, const std::string& text, const std::string& b0,
               const std::string& b1, const std::string& b2 = std::string(),
               const std::string& b3 = std::string());
// Test support: when set, every box is written to this file as
// "title|text" and answered with its first button without being shown.
void SetBoxLogFile(const std::string& path);

// ---- Unit connection -------------------------------------------------------
bool ConnectUnit(const std::string& name, const std::string& address, bool reconnect, int attempts,
                 bool quiet);
void ConnectByName(const std::string& name);
void AfterConnect();
void OnConnectionLost();
class ClientUI;
// The hidden File/Connect item's command; nothing to choose from yet.
bool ConnectToOtherUnits(ClientUI& ui);
