#include "shell/BrowserLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return text.size() >= length && strncasecmp(text.c_str(), prefix, length) == 0;
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

std::string SearchPath() {
    const char* path = std::getenv("PATH");
    if (path != nullptr) return path;
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return "/bin:/usr/bin";
    std::string fallback(size, '\0');
    confstr(_CS_PATH, &fallback[0], size);
    fallback.resize(size - 1);
    return fallback;
}

ssize_t ReadFully(int fd, void* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

void WaitForChild(pid_t pid) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Starts `path` with the arguments `name` and `url`. The client forks an
// intermediate child that forks the browser and ends at once; the client
// reaps it, and the browser, an orphan then, is reaped by the system. A
// close-on-exec pipe tells whether the browser's exec succeeded: it closes
// without data on success and carries errno on failure. Only async-signal-
// safe calls run between fork and exec; a failed exec ends with _exit, so
// no child ever returns into the client's code.
bool Launch(const std::string& path, const std::string& name, const std::string& url) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    char* const argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>(url.c_str()), nullptr};
    const pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (middle == 0) {
        close(report[0]);
        const pid_t browser = fork();
        if (browser == 0) {
            execv(path.c_str(), argv);
            const int error = errno;
            (void)!write(report[1], &error, sizeof(error));
            _exit(127);
        }
        if (browser < 0) {
            const int error = errno;
            (void)!write(report[1], &error, sizeof(error));
        }
        _exit(0);
    }
    close(report[1]);
    WaitForChild(middle);
    int error = 0;
    const ssize_t got = ReadFully(report[0], &error, sizeof(error));
    close(report[0]);
    return got == 0;
}

}  // namespace

const std::vector<std::string>& BrowserNames() {
    static const std::vector<std::string> names = {
        "htmlview", "xdg-open",  "firefox", "chromium-browser", "google-chrome", "opera",
        "mozilla",  "konqueror", "galeon",  "epiphany",         "iceweasel",     "netscape"};
    return names;
}

bool IsWebAddress(const std::string& url) {
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) return false;
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

std::string FindInPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return std::string();
    const std::string path = SearchPath();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        // The working folder is never searched: a browser is a program the
        // machine has, not a file that happens to lie where the client runs.
        if (!folder.empty() && folder[0] == '/') {
            const std::string candidate = folder + "/" + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

bool OpenInBrowser(const std::string& url) {
    if (!IsWebAddress(url)) return false;
    for (const std::string& name : BrowserNames()) {
        const std::string path = FindInPath(name);
        if (!path.empty() && Launch(path, name, url)) return true;
    }
    return false;
}
