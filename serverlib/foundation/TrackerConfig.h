#pragma once
// The tracking core's persistent settings, kept in "server.cfg" (INI dialect
// of ConfigFile) in the application-data folder. One typed getter and setter
// per setting. A getter returns false and leaves its argument untouched when
// the setting is missing or empty, so every caller keeps its own default.
// Setters change the settings in memory only; the file changes on Save, or
// when the process ends with unsaved changes.
//
// Threads: every operation may be called from several threads at once. The
// settings themselves are guarded by the ConfigFile's lock; this object's own
// lock guards only the remembered path and is held across the ConfigFile's
// Load, so that the path and the file's path always agree (order: this lock,
// then the ConfigFile's locks). Both are leaf locks: they are taken after
// every lock of the server core, and nothing else is locked, logged or called
// back while they are held. A getter reads one setting in one step; a caller
// that needs several settings to agree with each other reads or changes them
// through InOneStep.

#include <functional>
#include <mutex>
#include <string>

#include "foundation/ConfigFile.h"

class TrackerConfig {
public:
    static TrackerConfig& Inst();

    TrackerConfig(const TrackerConfig&) = delete;
    TrackerConfig& operator=(const TrackerConfig&) = delete;

    // Remembers the path and merges the file into the settings; false when it
    // cannot be read (the settings stay, and Save creates the file there).
    bool Load(const std::string& path);
    // Writes the settings to the path of the last Load; `error` (when given)
    // says why a save failed.
    bool Save(std::string* error = nullptr);
    // Runs `operations` (getters and setters of this object) in one step of
    // the settings file (ConfigFile::InOneStep): a save or a reader on another
    // thread sees all of the changes or none. Every change of several
    // settings that belong together goes through it.
    void InOneStep(const std::function<void()>& operations) { config_.InOneStep(operations); }
    // The settings file itself, for settings without an accessor of their own.
    ConfigFile& GetConfigFile() { return config_; }

    // [Camera]
    bool GetSyncOffset(int& value) const;
    bool SetSyncOffset(int value);
    bool GetPacketSize(unsigned int& value) const;
    bool SetPacketSize(unsigned int value);
    bool GetExposure(float& value) const;
    bool SetExposure(float value);

    // [Illumination]
    bool GetIntensity(int& value) const;
    bool SetIntensity(int value);

    // [Tracking]
    bool GetThreePointMatching(unsigned int& value) const;
    bool SetThreePointMatching(unsigned int value);
    bool GetBlobDetectionMethod(int& value) const;
    bool SetBlobdetectionMethod(int value);
    bool GetModelpointsToMatch(unsigned int& value) const;
    bool SetModelpointsToMatch(unsigned int value);
    bool GetFrameToFrameDistance(float& value) const;
    bool SetFrameToFrameDistance(float value);
    bool GetMaximumBlobs(unsigned int& value) const;
    bool SetMaximumBlobs(unsigned int value);
    bool GetStereoEpiError(float& value) const;
    bool SetStereoEpiError(float value);
    bool GetMaximumTrackingMismatch(float& value) const;
    bool SetMaximumTrackingMismatch(float value);

    // [Triggering]
    bool GetTriggerFrequency(float& value) const;
    bool SetTriggerFrequency(float value);

private:
    TrackerConfig() = default;

    template <class T>
    bool Get(const char* section, const char* key, T& value) const;
    template <class T>
    bool Set(const char* section, const char* key, T value);

    std::mutex m_mutex;  // guards path_
    ConfigFile config_;
    std::string path_;
};
