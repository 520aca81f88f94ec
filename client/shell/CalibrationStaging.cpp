/*
 * Keeps one temporary folder and a list of the files written into it. Create has to succeed before
 * WriteFile can work, and it starts with Clear, so an object holds at most one folder at a time.
 * Clear deletes by the list, which therefore has to match what was really created.
 */
#include "shell/CalibrationStaging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zavclient {

namespace {

// A "/" or ".." could lead out of the folder, and a NUL would cut the path short at c_str().
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    // write may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6. An interrupted call is repeated, while a return of 0 counts as failure, so the loop
    // cannot spin.
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

}  // namespace

CalibrationStaging::~CalibrationStaging() {
    Clear();
}

std::string CalibrationStaging::TemporaryFolder() {
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "/tmp";
}

bool CalibrationStaging::Create(std::string& why) {
    Clear();
    std::string pattern = TemporaryFolder();
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
    pattern += "/zav-calibration-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer with its own terminator.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder with mode 0700 under a name nobody could
    // have prepared.
    if (::mkdtemp(buffer.data()) == nullptr) {
        why = "cannot create a folder in " + TemporaryFolder() + ": " + std::strerror(errno);
        return false;
    }
    m_folder = buffer.data();
    return true;
}

bool CalibrationStaging::WriteFile(const std::string& name, const std::string& bytes,
                                   std::string& path, std::string& why) {
    if (m_folder.empty()) {
        why = "no staging folder";
        return false;
    }
    if (!IsPlainFileName(name)) {
        why = "not a plain file name: " + name;
        return false;
    }
    const std::string target = m_folder + "/" + name;
    const int fd =
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = target + ": " + std::strerror(errno);
        return false;
    }
    // Remembered at once: the file is ours from here on, also when the
    // write fails.
    m_created.push_back(target);
    const bool written = WriteAll(fd, bytes);
    // Closed on its own line so that it also happens after a failed write. Its result counts
    // because some file systems report a write error only here.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        why = target + ": write failed";
        ::unlink(target.c_str());
        // The file is gone again, so Clear must not try to delete that path later.
        m_created.pop_back();
        return false;
    }
    path = target;
    return true;
}

void CalibrationStaging::Clear() {
    // Files go first because rmdir removes only an empty folder.
    for (const std::string& file : m_created) ::unlink(file.c_str());
    m_created.clear();
    if (!m_folder.empty()) ::rmdir(m_folder.c_str());
    m_folder.clear();
}

}  // namespace zavclient
