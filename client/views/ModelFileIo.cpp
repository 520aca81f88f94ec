#include "views/ModelFileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zavclient {

FileInput::~FileInput() {
    if (m_fd >= 0) ::close(m_fd);
}

bool FileInput::Open(const std::string& path) {
    if (m_fd >= 0) return false;
    // Non-blocking, so that opening a pipe without a writer does not hang;
    // the descriptor is refused below anyway unless it is a regular file,
    // for which the flag changes nothing.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0) return false;
    struct stat status {};
    if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_size = static_cast<std::uint64_t>(status.st_size);
    m_position = 0;
    return true;
}

bool FileInput::Read(void* target, std::size_t count) {
    if (m_fd < 0 || count > Remaining()) return false;
    char* next = static_cast<char*>(target);
    std::size_t left = count;
    while (left > 0) {
        const ssize_t got = ::read(m_fd, next, left);
        if (got < 0 && errno == EINTR) continue;
        // 0: the file became shorter since it was opened.
        if (got <= 0) return false;
        next += got;
        left -= static_cast<std::size_t>(got);
    }
    m_position += count;
    return true;
}

bool FileInput::ReadRest(std::string& text) {
    text.assign(static_cast<std::size_t>(Remaining()), '\0');
    return text.empty() || Read(&text[0], text.size());
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t put = ::write(fd, next, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            ok = false;
            break;
        }
        next += put;
        left -= static_cast<std::size_t>(put);
    }
    // A network or quota file system may report a failed write only here.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace zavclient
