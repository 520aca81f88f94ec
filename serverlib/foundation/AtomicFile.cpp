#include "foundation/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KOA {

namespace {

bool Fail(std::string* error, const std::string& step, int err) {
    if (error != nullptr) *error = step + ": " + std::strerror(err);
    return false;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool WriteFileAtomically(const std::string& target, const std::string& content,
                         std::string* error) {
    if (target.empty()) return Fail(error, "no file name", EINVAL);

    std::string pattern = FolderOfPath(target) + "/.tmp.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) return Fail(error, "cannot create a temporary file in " + FolderOfPath(target), errno);
    std::string tempName(name.data());

    // Keep the permissions of the file being replaced; a new file gets the
    // usual mode for user files (0666 less the umask).
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) {
        (void)::fchmod(fd, old.st_mode & 07777);
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd, 0666 & ~mask);
    }

    int err = 0;
    std::string step;
    if (!WriteAll(fd, content.data(), content.size())) {
        err = errno;
        step = "cannot write " + tempName;
    } else if (::fsync(fd) != 0) {
        err = errno;
        step = "cannot flush " + tempName;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
        step = "cannot close " + tempName;
    }
    if (err == 0 && ::rename(tempName.c_str(), target.c_str()) != 0) {
        err = errno;
        step = "cannot rename " + tempName + " to " + target;
    }
    if (err != 0) {
        ::unlink(tempName.c_str());
        return Fail(error, step, err);
    }
    return true;
}

}  // namespace KOA
