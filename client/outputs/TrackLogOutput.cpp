#include "outputs/TrackLogOutput.h"

#include "protocol/TrackerData.h"

TrackLogOutput& TrackLogOutput::Instance() {
    static TrackLogOutput output;
    return output;
}

void TrackLogOutput::SetFile(const std::string& file) {
    m_file = file;
}
std::string TrackLogOutput::GetFile() const {
    return m_file;
}
void TrackLogOutput::SetRelativeTimestamp(bool relative) {
    m_relativeTimestamp = relative;
}
bool TrackLogOutput::GetRelativeTimestamp() const {
    return m_relativeTimestamp;
}
void TrackLogOutput::SetTimestampFile(bool stamp) {
    m_timestampFile = stamp;
}
bool TrackLogOutput::GetTimestampFile() const {
    return m_timestampFile;
}
void TrackLogOutput::SetValueSeparator(const std::string& separator) {
    m_valueSeparator = separator;
}
std::string TrackLogOutput::GetValueSeparator() const {
    return m_valueSeparator;
}
void TrackLogOutput::SetDecimalSeparator(const std::string& separator) {
    m_decimalSeparator = separator;
}
std::string TrackLogOutput::GetDecimalSeparator() const {
    return m_decimalSeparator;
}
void TrackLogOutput::SetFramesToLog(int frames) {
    m_framesToLog = frames;
}
int TrackLogOutput::GetFramesToLog() const {
    return m_framesToLog;
}
void TrackLogOutput::SetLogTargets(bool enabled) {
    m_logTargets = enabled;
}
bool TrackLogOutput::GetLogTargets() const {
    return m_logTargets;
}
void TrackLogOutput::SetLogMarkers(bool enabled) {
    m_logMarkers = enabled;
}
bool TrackLogOutput::GetLogMarkers() const {
    return m_logMarkers;
}

int TrackLogOutput::Start() {
    if (m_valueSeparator == m_decimalSeparator) return -1;
    if (m_file.empty()) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = true;
    m_frameCount = 0;
    return 1;
}

void TrackLogOutput::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
}

bool TrackLogOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

void TrackLogOutput::WriteFrame(const TrackerData& /*frame*/) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open) return;
    ++m_frameCount;
}
