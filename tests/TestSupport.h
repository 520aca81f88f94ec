#pragma once
// Small helpers shared by the test suites.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// In a child process (a death test's statement): a failed check is printed
// and ends the child with 1.
#define CHILD_CHECK(condition)                                                   \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::_Exit(1);                                                       \
        }                                                                        \
    } while (false)

namespace zavtest {

// The run of the test command a test belongs to. scripts/test.sh exports a
// tag of the run's own (ZAV_TEST_RUN) and a folder of its own
// (ZAV_TEST_RUN_DIR): everything a test makes outside its build folder
// carries the tag in its name (RunTag, right after the name's fixed part)
// or has its key noted in the folder (NoteRunKey), so that the command's
// check for leftovers counts what this run made and nothing that another
// run beside it, or a program of the project started by hand, makes
// meanwhile. Outside the test command the tag is empty and nothing is
// noted.
inline std::string RunTag() {
    const char* tag = std::getenv("ZAV_TEST_RUN");
    return tag != nullptr && *tag != '\0' ? std::string(tag) + "." : std::string();
}

// Notes an output-block key a test uses (its semaphore set's and its other
// clients' keys follow it, up to 3 above), and gives it back.
inline int NoteRunKey(int key) {
    const char* folder = std::getenv("ZAV_TEST_RUN_DIR");
    if (folder == nullptr || *folder == '\0') return key;
    std::ofstream keys(std::string(folder) + "/keys", std::ios::app);
    keys << key << "\n";
    return key;
}

// A fresh folder below the system's temporary folder, removed again when the
// object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/zavtest." + RunTag() + "XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (made == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string dataFile(const std::string& name) {
    return std::string(ZAV_TEST_DATA_DIR) + "/" + name;
}

// The whole content of a file, empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces a file's content by the given bytes.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The state letter of process `pid` as /proc tells it (R, S, D, T, Z, ...),
// '?' when it cannot be read. The program's name in the line is in
// parentheses and may hold any character, so the letter is read after the
// last closing one.
inline char ProcessState(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// The number of entries in a folder.
inline size_t CountEntries(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++n;
    }
    return n;
}

// While it lives, writes that would make a file larger than `bytes` fail
// (EFBIG) instead of succeeding. The file-size limit binds root too, so tests
// of failed writes work in CI, which runs as root and ignores folder
// permissions.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
        previous_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) throw std::runtime_error("setrlimit failed");
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, previous_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit saved_;
    void (*previous_)(int);
};

// Makes `file` unreadable for the code under test and runs `body`, which
// must not use GoogleTest assertions (it may run in another process); the
// result is body's. Root reads every file, so as root the body runs in a
// forked child that has become user "nobody" (uid and gid 65534); the file's
// folder is opened to everybody so that the child could write there.
// Otherwise the file's permissions are taken away and the body runs here.
inline bool WithUnreadableFile(const std::string& file, const std::function<bool()>& body) {
    if (::chmod(file.c_str(), 0) != 0) return false;
    if (::geteuid() != 0) return body();
    const std::string folder = std::filesystem::path(file).parent_path().string();
    if (::chmod(folder.c_str(), 0777) != 0) return false;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        const bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 && body();
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Polls `done` every few milliseconds until it holds; false when `seconds`
// passed first. For waits on another thread or process: the deadline is
// generous because a busy machine may take long to get there, and a test
// that passes never waits for it.
// `pause` between looks: looks that open an X connection each (another
// process's window read from the screen) want a longer one, or a starved X
// server's backlog of connections fills and the program under test cannot
// open its display.
inline bool PollUntil(const std::function<bool()>& done, double seconds = 30.0,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(pause);
    }
    return true;
}

// Seconds from `start` to now on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How often `part` occurs in `text`, overlapping occurrences included.
inline std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The standard output of a shell command, read to its end; `status` (when
// given) gets what pclose says of the command, -1 when it could not start.
inline std::string CommandOutput(const std::string& command, int* status = nullptr) {
    std::string output;
    std::fflush(nullptr);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    }
    const int result = pipe != nullptr ? pclose(pipe) : -1;
    if (status != nullptr) *status = result;
    return output;
}

// The Python program that a guide prints in the ```python block holding
// `marker` (a line of its docstring), exactly as printed; empty when the
// guide holds no such block.
inline std::string GuidePythonProgram(const std::string& guidePath, const std::string& marker) {
    const std::string all = ReadFile(guidePath);
    const std::size_t at = all.find(marker);
    if (at == std::string::npos) return std::string();
    const std::size_t begin = all.rfind("```python\n", at);
    if (begin == std::string::npos) return std::string();
    const std::size_t codeBegin = begin + 10;
    const std::size_t end = all.find("\n```", codeBegin);
    return end == std::string::npos ? std::string() : all.substr(codeBegin, end + 1 - codeBegin);
}

}  // namespace zavtest
