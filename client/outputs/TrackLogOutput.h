#pragma once
// The CSV track log: a header line and one row per frame with the frame
// number, the time stamp, every known target's pose and, on request, the 3D
// markers, in the chosen value and decimal separators.
//
// The separators, the relative-time flag, what is logged and the frame
// limit count from the next frame written, also while the log runs. The
// target columns are those of the names the tracker interface knows at the
// start, so every row carries the same target groups (six empty fields for
// a target that is not in view). A name that holds the value separator, a
// double quote or a line end is written in double quotes (quotes doubled),
// so that every row keeps the header's fields. The stamp flag counts at the
// next start.
//
// Threads: the setters, Start, Stop and ChooseFile belong to the main
// thread; WriteFrame runs on the pool thread. m_lock makes opening, closing
// and writing exclusive and guards the settings that WriteFrame reads. No
// box is shown while m_lock is held: the chooser and the overwrite question
// come before it is taken, the report after it is released. When the frame
// limit closes the log on the pool thread, the report is handed to the main
// thread (Fl::awake in the product).
// Lock order: m_lock is a leaf; nothing calls out while it is held.

#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct DataPoint;
struct TrackerData;

class TrackLogOutput {
public:
    // The names of the targets the tracker interface knows, in its order.
    using TargetNameSource = std::function<std::vector<std::string>()>;
    // Runs a task on the main thread later.
    using MainThreadPoster = std::function<void(std::function<void()>)>;
    // The local time of now, for the stamped file name.
    using Clock = std::function<std::tm()>;

    // The product's log: names from GetZAVInterface, reports through
    // Fl::awake, the system's local time.
    static TrackLogOutput& Instance();

    // A log of its own (tests, benchmarks); the product uses Instance.
    TrackLogOutput(TargetNameSource targetNames, MainThreadPoster poster, Clock clock);
    // Closes an open file without a report.
    ~TrackLogOutput();
    TrackLogOutput(const TrackLogOutput&) = delete;
    TrackLogOutput& operator=(const TrackLogOutput&) = delete;

    // Sets the file name and the current file.
    void SetFile(const std::string& file);
    std::string GetFile() const;
    // The file the running (or last) log writes: after stamping and renaming.
    std::string GetCurrentFile() const;
    void SetRelativeTimestamp(bool relative);
    bool GetRelativeTimestamp() const;
    void SetTimestampFile(bool stamp);
    bool GetTimestampFile() const;
    void SetValueSeparator(const std::string& separator);
    std::string GetValueSeparator() const;
    // Its first character is the decimal point of every number.
    void SetDecimalSeparator(const std::string& separator);
    std::string GetDecimalSeparator() const;
    // Rows to write before the log closes itself; 0 logs until stopped.
    void SetFramesToLog(int frames);
    int GetFramesToLog() const;
    // What a row carries: the target columns, the marker columns.
    void SetLogTargets(bool enabled);
    bool GetLogTargets() const;
    void SetLogMarkers(bool enabled);
    bool GetLogMarkers() const;

    // The save chooser for a ".csv" file; the chosen path (also set as the
    // file), or empty when cancelled.
    std::string ChooseFile();
    // 1 logging started, 0 cancelled by the user, -1 failure: equal
    // separators, an empty decimal separator, or a file that cannot be
    // created. A start while the log runs keeps its file and starts over:
    // the next frame is row 0 under a new header.
    int Start();
    // Closes the file and tells the user whether it was saved completely.
    void Stop();
    bool IsRunning();
    // Per frame, in the output unit, from the fan-out on the pool thread.
    void WriteFrame(const TrackerData& frame);

private:
    // The outcome of a closed log, for the user.
    struct Report {
        std::string file;
        bool complete = true;
    };

    // Asks before overwriting; false when the user cancelled. m_lock free.
    bool ConfirmFileName(std::string& file) const;
    // m_lock held.
    bool SeparatorsUsable() const;
    void RestartLocked();
    char DecimalPointLocked() const;
    Report CloseFile();
    void WriteHeader();
    void WriteRow(const TrackerData& frame);
    void WriteTargets(const TrackerData& frame);
    void WriteMarkers(const TrackerData& frame);
    static void ShowReport(const Report& report);

    const TargetNameSource m_targetNames;
    const MainThreadPoster m_poster;
    const Clock m_clock;

    // Settings used only by the start: main thread only, no lock.
    std::string m_fileName;
    bool m_timestampFile = false;

    mutable std::mutex m_lock;  // guards the members below
    // Settings that every frame reads.
    bool m_relativeTimestamp = false;
    std::string m_valueSeparator = ",";
    std::string m_decimalSeparator = ".";
    int m_framesToLog = 0;
    bool m_logTargets = true;
    bool m_logMarkers = false;
    // The log's state.
    std::string m_currentFile;
    std::ofstream m_file;
    bool m_open = false;
    bool m_writeFailed = false;
    int m_frameCount = -1;
    double m_firstTimestamp = -1.0;
    // The target names of the columns, asked at the start.
    std::vector<std::string> m_columnNames;
    // One frame's text and its markers in id order, reused: once they have
    // grown, a row allocates nothing.
    std::string m_row;
    std::vector<const DataPoint*> m_markerOrder;
};
