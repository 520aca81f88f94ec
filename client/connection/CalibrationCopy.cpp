#include "connection/CalibrationCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Norvek {
namespace Client {

const char* const kCalibrationCopyFolderName = ".norvektemp";

std::string CalibrationCopyName(int camera) {
    return "kesa_" + std::to_string(camera) + ".cam";
}

namespace {

// The file system stamps files from a clock that may lag the one read
// before the request by a tick; a copy is also fresh when it seems to be
// this much older than the request.
constexpr std::chrono::seconds kStampSlack{2};

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Splits an absolute path into its folder and last component. Empty
// components (doubled slashes) are harmless; "." and ".." are refused, so
// that the folder checked below is the one the path names.
bool SplitPlainPath(const std::string& path, std::string& folder, std::string& name) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") return false;
        start = end + 1;
    }
    const std::size_t slash = path.rfind('/');
    folder = path.substr(0, slash);
    name = path.substr(slash + 1);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return !folder.empty() && !name.empty();
}

std::string LastComponent(const std::string& folder) {
    return folder.substr(folder.rfind('/') + 1);
}

bool WrittenSince(const struct stat& status, std::chrono::system_clock::time_point asked) {
    const auto written = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) +
            std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
    return written >= asked - kStampSlack;
}

bool ReadAll(int fd, std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::read(fd, &content[done], content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Why the folder is not the server's temporary folder, empty when it is.
std::string FolderProblem(int folder, uid_t owner) {
    struct stat status {};
    if (::fstat(folder, &status) != 0) return Reason("the folder cannot be examined");
    if (status.st_uid != owner) return "the folder does not belong to the server's user";
    // Nobody but the server's user can have put a file there.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "the folder is writable by others";
    return std::string();
}

// Why the opened copy is not one the server made for the request, empty
// when it is.
std::string CopyProblem(const struct stat& status, const CalibrationCopyRequest& request) {
    if (!S_ISREG(status.st_mode)) return "not a regular file";
    if (status.st_uid != request.owner) return "the file does not belong to the server's user";
    if (status.st_nlink != 1) return "the file has more than one link";
    if (!WrittenSince(status, request.asked)) return "the file is older than the request";
    return std::string();
}

}  // namespace

std::string ReadCalibrationCopy(const std::string& path, const CalibrationCopyRequest& request,
                                std::string& content) {
    std::string folderPath;
    std::string name;
    if (!SplitPlainPath(path, folderPath, name)) return "not a plain absolute path";
    if (name != CalibrationCopyName(request.camera)) return "not the name of the camera's copy";
    if (LastComponent(folderPath) != kCalibrationCopyFolderName) {
        return "not in the server's temporary folder";
    }
    // The server's user may have made the folder a symbolic link to one
    // elsewhere: the checks below are made on the folder it leads to.
    const Descriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return Reason("the folder cannot be opened");
    std::string problem = FolderProblem(folder.get(), request.owner);
    if (!problem.empty()) return problem;
    // Checked on the open descriptor, so a file swapped in after a check
    // cannot slip through; O_NONBLOCK keeps a pipe from blocking the open.
    const Descriptor file(::openat(folder.get(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return Reason("the file cannot be opened");
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return Reason("the file cannot be examined");
    problem = CopyProblem(status, request);
    if (!problem.empty()) return problem;
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (!ReadAll(file.get(), bytes)) return "the file cannot be read whole";
    content.swap(bytes);
    return std::string();
}

}  // namespace Client
}  // namespace Norvek
