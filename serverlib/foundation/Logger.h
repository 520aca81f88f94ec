#pragma once
// The process-wide text log. Every entry starts with the local month, day and
// time of day; the rest of the line is whatever the writer streams after it:
//
//     LOG << "Initialize cameras" << std::endl;
//
// The log is written by several threads at once. An entry is therefore
// collected in a buffer of its own and handed to the file in one piece, under
// a lock, when the statement ends, so entries of two threads never mix. Each
// entry is flushed as it is written. While no file is open (and the log is
// not sent to standard error), entries are discarded.

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ios>
#include <ostream>
#include <sstream>
#include <string>

namespace KOA {

class Logger : public std::ofstream {
public:
    // Collects one entry; writes it to the log when the statement that started
    // it ends (the end of the full expression destroys the temporary).
    class Entry {
    public:
        explicit Entry(Logger& log);
        // The entry that is moved from writes nothing.
        Entry(Entry&& other);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        Entry& operator=(Entry&&) = delete;

        template <class T>
        Entry& operator<<(const T& value) {
            m_text << value;
            return *this;
        }
        // Paths appear in double quotes, with a double quote or an ampersand
        // inside preceded by an ampersand.
        Entry& operator<<(const std::filesystem::path& path);
        // Manipulators such as std::endl, std::flush and std::hex.
        Entry& operator<<(std::ostream& (*manipulator)(std::ostream&));
        Entry& operator<<(std::ios_base& (*manipulator)(std::ios_base&));

    private:
        Logger& m_log;
        std::ostringstream m_text;
        bool m_owner = true;
    };

    Logger() = default;
    // Flushes and closes the file.
    ~Logger() override;

    // Starts an entry: the time text, one blank and the value.
    template <class T>
    Entry operator<<(const T& value) {
        Entry entry(*this);
        entry << value;
        return entry;
    }

    // Opening and closing take the entry lock, so that they never run in the
    // middle of another thread's write.
    void open(const std::string& path, std::ios_base::openmode mode = std::ios_base::out);
    void open(const char* path, std::ios_base::openmode mode = std::ios_base::out);
    // Sends the entries to the process's standard error instead of a file,
    // until the next open or close; a program without a log file of its own
    // (the desktop client) uses it. Written through the process's stderr
    // stream, so the lines keep their place among its other messages.
    void OpenStandardError();
    // Closes the file, or stops the writing to standard error.
    void close();

    // The current local time: month abbreviation, blank, day padded with a
    // blank to width 2, blank, hh:mm:ss (15 characters, e.g. "Mar  5 09:04:17").
    static std::string GetCurrentTimeAsString();
    // The same layout for a given broken-down time.
    static std::string FormatTime(const std::tm& time);

private:
    friend class Entry;
    // Writes one whole entry and flushes it, under the entry lock.
    void WriteEntry(const std::string& text);

    // Guarded by the entry lock.
    bool m_toStandardError = false;
};

}  // namespace KOA

// The one log stream of the process.
extern KOA::Logger LOG;
