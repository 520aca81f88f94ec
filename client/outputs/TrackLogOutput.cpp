#include "outputs/TrackLogOutput.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <FL/Fl.H>

#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "foundation/FileUtils.h"
#include "outputs/DTrackFormat.h"
#include "outputs/FixedDecimal.h"
#include "outputs/TrackLogFileName.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/TrackerData.h"

namespace {

std::vector<std::string> TargetNamesOfPool() {
    std::vector<std::string> names;
    ZAVInterface* tracker = GetZAVInterface();
    if (tracker == nullptr || tracker->GetMergedTargetNames(names) != 0) names.clear();
    return names;
}

void RunPostedTask(void* data) {
    auto* task = static_cast<std::function<void()>*>(data);
    (*task)();
    delete task;
}

// Fl::awake runs the task in the main thread's event loop (the client calls
// Fl::lock at start, which makes Fl::awake safe from other threads).
void PostThroughFltk(std::function<void()> task) {
    auto* posted = new std::function<void()>(std::move(task));
    if (Fl::awake(&RunPostedTask, posted) != 0) delete posted;
}

std::tm LocalTimeNow() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

std::string LowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A target's name as one field of the row. A name that holds the value
// separator, a double quote or a line end would split the row or run into
// the next one: it goes into double quotes with its quotes doubled, as CSV
// readers take a quoted field. Other names are written as they are.
void AppendName(std::string& row, const std::string& name, const std::string& separator) {
    const bool plain = name.find_first_of("\"\r\n") == std::string::npos &&
                       name.find(separator) == std::string::npos;
    if (plain) {
        row += name;
        return;
    }
    row += '"';
    for (char c : name) {
        if (c == '"') row += '"';
        row += c;
    }
    row += '"';
}

// A row of 4 targets and 40 markers takes about 2,300 bytes.
constexpr std::size_t kInitialRowCapacity = 16 * 1024;

constexpr int kChoiceCancel = 0;
constexpr int kChoiceKeepBoth = 1;

}  // namespace

TrackLogOutput& TrackLogOutput::Instance() {
    static TrackLogOutput output(&TargetNamesOfPool, &PostThroughFltk, &LocalTimeNow);
    return output;
}

TrackLogOutput::TrackLogOutput(TargetNameSource targetNames, MainThreadPoster poster, Clock clock)
    : m_targetNames(std::move(targetNames)),
      m_poster(std::move(poster)),
      m_clock(std::move(clock)) {
    m_row.reserve(kInitialRowCapacity);
}

TrackLogOutput::~TrackLogOutput() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_open) m_file.close();
}

void TrackLogOutput::SetFile(const std::string& file) {
    m_fileName = file;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_currentFile = file;
    }
    RequestUIRefresh();
}
std::string TrackLogOutput::GetFile() const {
    return m_fileName;
}
std::string TrackLogOutput::GetCurrentFile() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentFile;
}
void TrackLogOutput::SetRelativeTimestamp(bool relative) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_relativeTimestamp = relative;
}
bool TrackLogOutput::GetRelativeTimestamp() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_relativeTimestamp;
}
void TrackLogOutput::SetTimestampFile(bool stamp) {
    m_timestampFile = stamp;
}
bool TrackLogOutput::GetTimestampFile() const {
    return m_timestampFile;
}
void TrackLogOutput::SetValueSeparator(const std::string& separator) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_valueSeparator = separator;
}
std::string TrackLogOutput::GetValueSeparator() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_valueSeparator;
}
void TrackLogOutput::SetDecimalSeparator(const std::string& separator) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_decimalSeparator = separator;
}
std::string TrackLogOutput::GetDecimalSeparator() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_decimalSeparator;
}
void TrackLogOutput::SetFramesToLog(int frames) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_framesToLog = frames;
}
int TrackLogOutput::GetFramesToLog() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_framesToLog;
}
void TrackLogOutput::SetLogTargets(bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logTargets = enabled;
}
bool TrackLogOutput::GetLogTargets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logTargets;
}
void TrackLogOutput::SetLogMarkers(bool enabled) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_logMarkers = enabled;
}
bool TrackLogOutput::GetLogMarkers() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logMarkers;
}

std::string TrackLogOutput::ChooseFile() {
    std::string file = zavclient::ChooseFile("Enter filename", {"*.csv"}, m_fileName, "", true);
    if (file.empty()) return file;
    if (LowerCase(KOA::GetExtension(file, false)) != "csv") file += ".csv";
    SetFile(file);
    return file;
}

bool TrackLogOutput::ConfirmFileName(std::string& file) const {
    if (!KOA::FileExists(file)) return true;
    const int answer = zavclient::ShowChoice(
        "File exists", "%s already exists.\nDo you want to overwrite this file?", "Cancel",
        "Keep both files", "Yes", nullptr, file.c_str());
    if (answer == kChoiceCancel) return false;
    if (answer == kChoiceKeepBoth) {
        file = KeepBothLogFileName(file,
                                   [](const std::string& path) { return KOA::FileExists(path); });
    }
    return true;
}

bool TrackLogOutput::SeparatorsUsable() const {
    // A decimal point equal to the value separator, or none at all, would
    // make the numbers unreadable.
    return m_valueSeparator != m_decimalSeparator && !m_decimalSeparator.empty();
}

void TrackLogOutput::RestartLocked() {
    // The next frame is row 0 again: a new header, and relative times
    // count from it.
    m_frameCount = 0;
    RequestUIRefresh();
}

int TrackLogOutput::Start() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!SeparatorsUsable()) return -1;
        // A running log keeps its file (no chooser, stamp or question: they
        // would name a file that is not the one written) and starts over.
        if (m_open) {
            RestartLocked();
            return 1;
        }
    }
    if (m_fileName.empty() && ChooseFile().empty()) return 0;
    std::string file = m_fileName;
    if (m_timestampFile) file = StampedLogFileName(file, m_clock());
    if (!ConfirmFileName(file)) return 0;
    // The columns of the targets are those known at the start, whatever is
    // logged now: the target flag may be switched on later.
    std::vector<std::string> names;
    if (m_targetNames) names = m_targetNames();

    std::lock_guard<std::mutex> lock(m_lock);
    if (m_open) {
        RestartLocked();
        return 1;
    }
    m_currentFile = file;
    m_file.open(file, std::ios::out | std::ios::trunc);
    if (!m_file.is_open() || m_file.fail()) return -1;
    m_open = true;
    m_writeFailed = false;
    m_columnNames = std::move(names);
    RestartLocked();
    return 1;
}

void TrackLogOutput::Stop() {
    Report report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_open) return;
        report = CloseFile();
    }
    ShowReport(report);
}

bool TrackLogOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_open;
}

TrackLogOutput::Report TrackLogOutput::CloseFile() {
    m_open = false;
    m_file.close();
    Report report;
    report.file = m_currentFile;
    // A full disk often shows only when the last buffer is flushed at the
    // close.
    report.complete = !m_writeFailed && !m_file.fail();
    RequestUIRefresh();
    return report;
}

void TrackLogOutput::ShowReport(const Report& report) {
    if (report.complete) {
        zavclient::ShowAlert("File saved", "%s",
                             ("The file " + report.file + " was saved succesfully.\n").c_str());
    } else {
        zavclient::ShowAlert(
            "File not saved", "%s",
            ("The file " + report.file + " could not be written completely.\n").c_str());
    }
}

void TrackLogOutput::WriteFrame(const TrackerData& frame) {
    Report report;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_open) return;
        // A log of n frames closes when the frame after the n-th arrives.
        if (m_framesToLog > 0 && m_frameCount >= m_framesToLog) {
            report = CloseFile();
        } else {
            WriteRow(frame);
            return;
        }
    }
    // The box belongs to the main thread, and this is the pool's.
    if (m_poster) m_poster([report] { ShowReport(report); });
}

char TrackLogOutput::DecimalPointLocked() const {
    return m_decimalSeparator.empty() ? '.' : m_decimalSeparator[0];
}

void TrackLogOutput::WriteRow(const TrackerData& frame) {
    m_row.clear();
    if (m_frameCount == 0) {
        m_firstTimestamp = frame.timestamp;
        WriteHeader();
    }
    AppendInteger(m_row, m_frameCount++);
    m_row += m_valueSeparator;
    AppendFixed8(m_row, m_relativeTimestamp ? frame.timestamp - m_firstTimestamp : frame.timestamp,
                 DecimalPointLocked());
    if (m_logTargets) WriteTargets(frame);
    if (m_logMarkers) WriteMarkers(frame);
    m_row += '\n';
    m_file.write(m_row.data(), static_cast<std::streamsize>(m_row.size()));
    if (m_file.fail()) m_writeFailed = true;
}

void TrackLogOutput::WriteHeader() {
    const std::string& s = m_valueSeparator;
    m_row += "Frame";
    m_row += s;
    m_row += "timestamp";
    if (m_logTargets) {
        m_row += s;
        m_row += "numdevs";
        for (std::size_t i = 0; i < m_columnNames.size(); ++i) {
            for (const char* column : {"name", "x", "y", "z", "a1", "a2", "a3"}) {
                m_row += s;
                m_row += column;
            }
        }
    }
    if (m_logMarkers) {
        for (const char* column : {"numpnts", "id", "x", "y", "z"}) {
            m_row += s;
            m_row += column;
        }
    }
    m_row += '\n';
}

void TrackLogOutput::WriteTargets(const TrackerData& frame) {
    const std::string& s = m_valueSeparator;
    const char decimalPoint = DecimalPointLocked();
    m_row += s;
    AppendInteger(m_row, static_cast<std::int64_t>(m_columnNames.size()));
    for (const std::string& name : m_columnNames) {
        m_row += s;
        AppendName(m_row, name, s);
        const auto found =
            std::find_if(frame.target_poses.begin(), frame.target_poses.end(),
                         [&name](const DevicePose& target) { return target.name == name; });
        if (found == frame.target_poses.end()) {
            for (int field = 0; field < 6; ++field) m_row += s;
            continue;
        }
        const TMatrix<float>& pose = found->transformation_matrix;
        const DTrackAngles angles = DTrackRotationAngles(pose);
        for (float value : {pose(0, 3), pose(1, 3), pose(2, 3)}) {
            m_row += s;
            AppendFixed8(m_row, value, decimalPoint);
        }
        for (double value : {angles.rx, angles.ry, angles.rz}) {
            m_row += s;
            AppendFixed8(m_row, value, decimalPoint);
        }
    }
}

void TrackLogOutput::WriteMarkers(const TrackerData& frame) {
    const std::string& s = m_valueSeparator;
    const char decimalPoint = DecimalPointLocked();
    // By id, markers of one id in the frame's order: the pointers into the
    // frame's list break the ties, so no stable sort (and its buffer) is
    // needed.
    m_markerOrder.clear();
    for (const DataPoint& marker : frame.data_points) m_markerOrder.push_back(&marker);
    std::sort(m_markerOrder.begin(), m_markerOrder.end(),
              [](const DataPoint* a, const DataPoint* b) {
                  return a->id != b->id ? a->id < b->id : std::less<const DataPoint*>()(a, b);
              });
    m_row += s;
    AppendInteger(m_row, static_cast<std::int64_t>(m_markerOrder.size()));
    for (const DataPoint* marker : m_markerOrder) {
        m_row += s;
        AppendInteger(m_row, marker->id);
        for (float value : {marker->position.x, marker->position.y, marker->position.z}) {
            m_row += s;
            AppendFixed8(m_row, value, decimalPoint);
        }
    }
}
