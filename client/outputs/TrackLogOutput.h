#pragma once
// The CSV track log. Stand-in: it keeps its settings and an open state that
// Start and Stop switch, and writes no file yet; the real log replaces it
// behind the same operations.

#include <mutex>
#include <string>

struct TrackerData;

class TrackLogOutput {
public:
    static TrackLogOutput& Instance();

    void SetFile(const std::string& file);
    std::string GetFile() const;
    void SetRelativeTimestamp(bool relative);
    bool GetRelativeTimestamp() const;
    void SetTimestampFile(bool stamp);
    bool GetTimestampFile() const;
    void SetValueSeparator(const std::string& separator);
    std::string GetValueSeparator() const;
    void SetDecimalSeparator(const std::string& separator);
    std::string GetDecimalSeparator() const;
    void SetFramesToLog(int frames);
    int GetFramesToLog() const;
    // What a row carries: the target columns, the marker columns.
    void SetLogTargets(bool enabled);
    bool GetLogTargets() const;
    void SetLogMarkers(bool enabled);
    bool GetLogMarkers() const;

    // 1 started, 0 nothing to start (no file chosen), -1 failure (equal
    // separators).
    int Start();
    void Stop();
    bool IsRunning();
    // Per frame, in the output unit, from the fan-out on the pool thread.
    void WriteFrame(const TrackerData& frame);

private:
    TrackLogOutput() = default;

    // Settings: main thread only, no lock.
    std::string m_file;
    bool m_relativeTimestamp = false;
    bool m_timestampFile = false;
    std::string m_valueSeparator = ",";
    std::string m_decimalSeparator = ".";
    int m_framesToLog = 0;
    bool m_logTargets = true;
    bool m_logMarkers = false;

    std::mutex m_lock;  // guards the members below
    bool m_open = false;
    int m_frameCount = -1;
};
