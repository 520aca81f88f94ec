#include "connection/CalibrationCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/AppData.h"

namespace Norvek {
namespace Client {

namespace {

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

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The plain file name of `path` when the path is `folder` followed by one
// component; empty otherwise.
std::string NameInFolder(const std::string& path, const std::string& folder) {
    const std::string base = WithoutTrailingSlashes(folder);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash != base.size() || path.compare(0, slash, base) != 0) {
        return std::string();
    }
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == ".." || name.find('\0') != std::string::npos) return std::string();
    return name;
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

}  // namespace

std::string CalibrationCopyFolder() {
    return GetCommonAppdataDirectory("Norvek", "Temp", "norvektemp");
}

bool ReadCalibrationCopy(const std::string& path, const std::string& folder, std::string& content) {
    const std::string name = NameInFolder(path, folder);
    if (name.empty()) return false;
    const Descriptor directory(
        ::open(WithoutTrailingSlashes(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) return false;
    // Checked on the open descriptor, so a file swapped in after a check
    // cannot slip through; O_NONBLOCK keeps a pipe from blocking the open.
    const Descriptor file(::openat(directory.get(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return false;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    if (!ReadAll(file.get(), bytes)) return false;
    content.swap(bytes);
    return true;
}

}  // namespace Client
}  // namespace Norvek
