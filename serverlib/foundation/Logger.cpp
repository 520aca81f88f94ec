#include "foundation/Logger.h"

#include <cstdio>
#include <mutex>

KOA::Logger LOG;

namespace KOA {

namespace {

// One lock for every entry of the process. std::mutex is constant-initialised,
// so it exists before any static constructor could write to the log.
std::mutex g_entryLock;

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

Logger::Entry::Entry(Logger& log) : m_log(log) {
    // Formatting settings made on the log (precision, base, ...) apply to the
    // entry as they would to the stream itself.
    m_text.copyfmt(log);
    m_text.exceptions(std::ios_base::goodbit);
    m_text << GetCurrentTimeAsString() << ' ';
}

Logger::Entry::Entry(Entry&& other)
    : m_log(other.m_log), m_text(std::move(other.m_text)), m_owner(other.m_owner) {
    other.m_owner = false;
}

Logger::Entry::~Entry() {
    if (m_owner) m_log.WriteEntry(m_text.str());
}

Logger::Entry& Logger::Entry::operator<<(const std::filesystem::path& path) {
    m_text << std::quoted(path.string(), '"', '&');
    return *this;
}

Logger::Entry& Logger::Entry::operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    manipulator(m_text);
    return *this;
}

Logger::Entry& Logger::Entry::operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
    manipulator(m_text);
    return *this;
}

Logger::~Logger() {
    std::lock_guard<std::mutex> lock(g_entryLock);
    std::ofstream::flush();
    std::ofstream::close();
}

void Logger::open(const std::string& path, std::ios_base::openmode mode) {
    std::lock_guard<std::mutex> lock(g_entryLock);
    m_toStandardError = false;
    std::ofstream::open(path, mode);
}

void Logger::open(const char* path, std::ios_base::openmode mode) {
    std::lock_guard<std::mutex> lock(g_entryLock);
    m_toStandardError = false;
    std::ofstream::open(path, mode);
}

void Logger::OpenStandardError() {
    std::lock_guard<std::mutex> lock(g_entryLock);
    if (std::ofstream::is_open()) std::ofstream::close();
    m_toStandardError = true;
}

void Logger::close() {
    std::lock_guard<std::mutex> lock(g_entryLock);
    m_toStandardError = false;
    std::ofstream::close();
}

void Logger::WriteEntry(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_entryLock);
    if (m_toStandardError) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    }
    // Without an open file the entry is dropped, and the stream's state is
    // left as it is.
    if (!is_open()) return;
    write(text.data(), static_cast<std::streamsize>(text.size()));
    std::ofstream::flush();
}

std::string Logger::FormatTime(const std::tm& time) {
    const int month = (time.tm_mon >= 0 && time.tm_mon < 12) ? time.tm_mon : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[month], time.tm_mday,
                  time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

std::string Logger::GetCurrentTimeAsString() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r: the log is written from several threads at once.
    if (localtime_r(&now, &local) == nullptr) return FormatTime(std::tm{});
    return FormatTime(local);
}

}  // namespace KOA
