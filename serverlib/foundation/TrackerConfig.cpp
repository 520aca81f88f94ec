#include "foundation/TrackerConfig.h"

#include <locale>
#include <sstream>

namespace {

const char* const kCamera = "Camera";
const char* const kIllumination = "Illumination";
const char* const kTracking = "Tracking";
const char* const kTriggering = "Triggering";

}  // namespace

TrackerConfig& TrackerConfig::Inst() {
    // Created on first use (thread-safe), destroyed at process exit; the
    // settings file then writes itself when it holds unsaved changes.
    static TrackerConfig instance;
    return instance;
}

bool TrackerConfig::Load(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    path_ = path;
    return config_.Load(path);
}

bool TrackerConfig::Save(std::string* error) {
    return config_.Save(error);
}

// Reads one number from the front of the stored text, as formatted stream
// input does in the classic locale: trailing text (a unit) is ignored, text
// that is not a number gives 0, out-of-range numbers give the type's limit.
// The text is a copy, so the conversion runs without any lock held.
template <class T>
bool TrackerConfig::Get(const char* section, const char* key, T& value) const {
    std::string text = config_.GetString(key, section);
    if (text.empty()) return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> value;
    return true;
}

template <class T>
bool TrackerConfig::Set(const char* section, const char* key, T value) {
    return config_.SetValue(value, key, section);
}

bool TrackerConfig::GetSyncOffset(int& value) const {
    return Get(kCamera, "SyncOffset", value);
}
bool TrackerConfig::SetSyncOffset(int value) {
    return Set(kCamera, "SyncOffset", value);
}

bool TrackerConfig::GetPacketSize(unsigned int& value) const {
    return Get(kCamera, "PacketSize", value);
}
bool TrackerConfig::SetPacketSize(unsigned int value) {
    return Set(kCamera, "PacketSize", value);
}

bool TrackerConfig::GetExposure(float& value) const {
    return Get(kCamera, "Exposure", value);
}
bool TrackerConfig::SetExposure(float value) {
    return Set(kCamera, "Exposure", value);
}

bool TrackerConfig::GetIntensity(int& value) const {
    return Get(kIllumination, "Intensity", value);
}
bool TrackerConfig::SetIntensity(int value) {
    return Set(kIllumination, "Intensity", value);
}

bool TrackerConfig::GetThreePointMatching(unsigned int& value) const {
    return Get(kTracking, "ThreePointMatching", value);
}
bool TrackerConfig::SetThreePointMatching(unsigned int value) {
    return Set(kTracking, "ThreePointMatching", value);
}

bool TrackerConfig::GetBlobDetectionMethod(int& value) const {
    return Get(kTracking, "BlobDetectionMethod", value);
}
bool TrackerConfig::SetBlobdetectionMethod(int value) {
    return Set(kTracking, "BlobDetectionMethod", value);
}

bool TrackerConfig::GetModelpointsToMatch(unsigned int& value) const {
    return Get(kTracking, "ModelpointsToMatch", value);
}
bool TrackerConfig::SetModelpointsToMatch(unsigned int value) {
    return Set(kTracking, "ModelpointsToMatch", value);
}

bool TrackerConfig::GetFrameToFrameDistance(float& value) const {
    return Get(kTracking, "FrameToFrameDistance", value);
}
bool TrackerConfig::SetFrameToFrameDistance(float value) {
    return Set(kTracking, "FrameToFrameDistance", value);
}

bool TrackerConfig::GetMaximumBlobs(unsigned int& value) const {
    return Get(kTracking, "MaximumBlobs", value);
}
bool TrackerConfig::SetMaximumBlobs(unsigned int value) {
    return Set(kTracking, "MaximumBlobs", value);
}

bool TrackerConfig::GetStereoEpiError(float& value) const {
    return Get(kTracking, "StereoEpiError", value);
}
bool TrackerConfig::SetStereoEpiError(float value) {
    return Set(kTracking, "StereoEpiError", value);
}

// The accessors' name and the stored key differ: the file says "MaximumMismatch".
bool TrackerConfig::GetMaximumTrackingMismatch(float& value) const {
    return Get(kTracking, "MaximumMismatch", value);
}
bool TrackerConfig::SetMaximumTrackingMismatch(float value) {
    return Set(kTracking, "MaximumMismatch", value);
}

bool TrackerConfig::GetTriggerFrequency(float& value) const {
    return Get(kTriggering, "TriggerFrequency", value);
}
bool TrackerConfig::SetTriggerFrequency(float value) {
    return Set(kTriggering, "TriggerFrequency", value);
}
