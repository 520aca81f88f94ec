#include "foundation/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KOA {

namespace {

// The same limit on chained symbolic links as the kernel's path lookup.
constexpr int kMaxLinkHops = 40;
// mkstemp replaces this many characters of the template.
constexpr std::size_t kUniqueChars = 6;
// Longest part of the target's name kept in a temporary name, so that the
// temporary name stays within the file system's 255-byte limit.
constexpr std::size_t kMaxNameInPrefix = 200;
// A temporary file younger than this is never removed: between mkstemp and
// flock a live writer holds no lock yet.
constexpr int kStaleAfterSeconds = 10;
// The temporary name of earlier versions, the same for every target.
const char* const kOldPrefix = ".tmp.";

std::atomic<FlushCall> g_flushForTesting{nullptr};
std::atomic<WriteFaultCall> g_faultForTesting{nullptr};

// The errno a test puts into this step of the write of `target` (0: none),
// also left in errno as the system call would.
int InjectedFault(const std::string& target, AtomicWriteStep step) {
    const WriteFaultCall fault = g_faultForTesting.load();
    const int err = fault != nullptr ? fault(target, step) : 0;
    if (err != 0) errno = err;
    return err;
}

int Flush(int fd) {
    const FlushCall flush = g_flushForTesting.load();
    return flush != nullptr ? flush(fd) : ::fsync(fd);
}

// Flushes the folder's entries, so that the rename survives a crash of the
// machine: until then the folder on disk may still name the old file. A file
// system that cannot flush a folder says so (EINVAL); nothing more can be
// done there.
int FlushFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = Flush(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (err == EINVAL || err == EOPNOTSUPP) err = 0;
    return err;
}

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

std::string BaseOfPath(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows the chain of symbolic links that `target` names, so that saving
// through a link replaces the file it points to instead of the link. A path
// that is not a link (or does not exist yet) is the file itself.
bool ResolveLinks(const std::string& target, std::string& resolved, std::string* error) {
    resolved = target;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        struct stat info;
        if (::lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        // A link's size is the length of the path it holds (0 on some file
        // systems); one byte more tells a link changed meanwhile.
        const auto size = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4095);
        std::vector<char> buffer(size + 1);
        ssize_t length = ::readlink(resolved.c_str(), buffer.data(), buffer.size());
        if (length < 0) return Fail(error, "cannot read the link " + resolved, errno);
        if (static_cast<std::size_t>(length) >= buffer.size()) {
            return Fail(error, "cannot read the link " + resolved, ENAMETOOLONG);
        }
        std::string next(buffer.data(), static_cast<std::size_t>(length));
        if (next.empty()) return Fail(error, "cannot follow the link " + resolved, ENOENT);
        resolved = next.front() == '/' ? next : FolderOfPath(resolved) + "/" + next;
    }
    return Fail(error, "cannot follow the link " + target, ELOOP);
}

bool IsTemporaryOf(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + kUniqueChars) return false;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];  // mkstemp's characters, whatever the locale
        const bool alnum =
            (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// A leftover may have lost its read permission with the mode copied from
// the target; a write-only descriptor serves the lock as well.
int OpenForLock(int folder, const char* name) {
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = ::openat(folder, name, O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = ::openat(folder, name, O_WRONLY | flags);
    return fd;
}

// Removes one entry when it is a temporary file of ours that no live writer
// holds: old enough, ours, a regular file, and lockable. The lock is taken
// before the name is removed, so a writer that still runs keeps its file.
bool RemoveIfStale(int folder, const char* name, std::time_t now) {
    struct stat info;
    if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
    if (now - info.st_mtime < kStaleAfterSeconds) return false;
    int fd = OpenForLock(folder, name);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
        opened.st_dev == info.st_dev && opened.st_ino == info.st_ino) {
        removed = ::unlinkat(folder, name, 0) == 0;
    }
    ::close(fd);
    return removed;
}

// Temporary files of the target that killed writers left behind would
// otherwise accumulate in the folder for good. Earlier versions named every
// temporary file of a folder ".tmp.XXXXXX", whatever its target; those are
// ours too and are removed under the same conditions.
void RemoveStaleTemporaries(const std::string& target) {
    DIR* folder = ::opendir(FolderOfPath(target).c_str());
    if (folder == nullptr) return;
    const std::string prefix = TemporaryPrefixOf(target);
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(folder)) {
        if (IsTemporaryOf(entry->d_name, prefix) || IsTemporaryOf(entry->d_name, kOldPrefix))
            RemoveIfStale(::dirfd(folder), entry->d_name, now);
    }
    ::closedir(folder);
}

// Mode of the new file: that of the file being replaced; a new file gets the
// usual mode for user files (0666 less the umask).
void CopyMode(int fd, const std::string& target) {
    struct stat old;
    if (::stat(target.c_str(), &old) == 0) {
        (void)::fchmod(fd, old.st_mode & 07777);
        return;
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    (void)::fchmod(fd, 0666 & ~mask);
}

// Writes, flushes and renames the open temporary file over the target, then
// flushes the folder; on failure the step and errno are given back. The
// target is untouched unless only the folder's flush failed.
int WriteAndRename(int fd, const std::string& tempName, const std::string& target,
                   const std::string& content, std::string& step, bool& renamed) {
    if (InjectedFault(target, AtomicWriteStep::Write) != 0 ||
        !WriteAll(fd, content.data(), content.size())) {
        step = "cannot write " + tempName;
        return errno;
    }
    if (Flush(fd) != 0) {
        step = "cannot flush " + tempName;
        return errno;
    }
    // Renamed while still open and locked, so that no cleaner of another
    // writer takes it for a leftover in between.
    if (InjectedFault(target, AtomicWriteStep::Rename) != 0 ||
        ::rename(tempName.c_str(), target.c_str()) != 0) {
        step = "cannot rename " + tempName + " to " + target;
        return errno;
    }
    renamed = true;
    const std::string folder = FolderOfPath(target);
    if (const int err = FlushFolder(folder)) {
        step = "cannot flush the folder " + folder + " (" + target +
               " holds the new content but may lose it in a crash of the machine)";
        return err;
    }
    return 0;
}

}  // namespace

std::string FolderOfPath(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string TemporaryPrefixOf(const std::string& target) {
    return "." + BaseOfPath(target).substr(0, kMaxNameInPrefix) + ".tmp.";
}

void SetFlushForTesting(FlushCall flush) {
    g_flushForTesting.store(flush);
}

void SetWriteFaultForTesting(WriteFaultCall fault) {
    g_faultForTesting.store(fault);
}

bool WriteFileAtomically(const std::string& target, const std::string& content,
                         std::string* error) {
    if (target.empty()) return Fail(error, "no file name", EINVAL);
    std::string file;
    if (!ResolveLinks(target, file, error)) return false;
    RemoveStaleTemporaries(file);

    const std::string folder = FolderOfPath(file);
    std::string pattern = folder + "/" + TemporaryPrefixOf(file) + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd =
        InjectedFault(file, AtomicWriteStep::Create) != 0 ? -1 : ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, "cannot create a temporary file in " + folder, errno);
    const std::string tempName(name.data());
    // Marks the file as being written until it is renamed or removed; a file
    // system without locks leaves only the age to protect it.
    (void)::flock(fd, LOCK_EX);
    CopyMode(fd, file);

    std::string step;
    bool renamed = false;
    int err = WriteAndRename(fd, tempName, file, content, step, renamed);
    // Once renamed, the temporary name is free again and may be another
    // writer's by now: only a file that was not renamed is removed.
    if (err != 0 && !renamed) ::unlink(tempName.c_str());
    // The content was flushed before the rename, so an error of close alone
    // cannot make the target hold anything else.
    ::close(fd);
    if (err != 0) return Fail(error, step, err);
    return true;
}

}  // namespace KOA
