#include "shell/BoundedFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zavclient {

bool ReadRegularFile(const std::string& path, std::size_t limit, std::string& content,
                     std::string& why) {
    // Opened without blocking (a FIFO would wait for a writer) and checked on
    // the descriptor, so the file read is the one that was checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ok = false;
    if (::fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<unsigned long long>(status.st_size) > limit) {
        why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        content.clear();
        char buffer[8192];
        ok = true;
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (got == 0) break;
            content.append(buffer, static_cast<std::size_t>(got));
            // A file that grows while it is read stops at the limit.
            if (content.size() > limit) {
                why = "larger than " + std::to_string(limit) + " bytes";
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    return ok;
}

}  // namespace zavclient
