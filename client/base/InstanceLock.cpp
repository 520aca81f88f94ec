#include "base/InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace zavclient {

namespace {

// The fixed folder of the lock file and the product's block key, whose lock
// keeps the name without a key.
constexpr const char* kLockFolder = "/tmp";
constexpr int kProductBlockKey = 5280;

// The descriptor of the held lock file (-1 while none is held) and its path.
int g_lockFd = -1;
std::string g_lockPath;

// Why the folder is no place for the lock file; empty when it is one: a real
// folder (not a link) of root or of this user where nobody else may remove
// or rename the entries of others, so that nobody can take the file away
// from under a running client.
std::string FolderProblem(const std::string& folder) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return folder + " is not a folder";
    if (info.st_uid != 0 && info.st_uid != geteuid()) {
        return folder + " belongs to user " + std::to_string(static_cast<long>(info.st_uid));
    }
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && (info.st_mode & S_ISVTX) == 0) {
        return folder + " lets other users remove any file in it (its sticky bit is not set)";
    }
    return std::string();
}

// "name (uid)", or the number alone when the user has no name.
std::string UserName(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    const std::string number = std::to_string(static_cast<long>(uid));
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return number;
    return std::string(found->pw_name) + " (" + number + ")";
}

void Report(const std::string& path, const std::string& text) {
    std::fprintf(stderr, "zav-client: lock file %s: %s\n", path.c_str(), text.c_str());
}

// What is at `path` instead of a lock file of ours; empty when it is one (or
// nothing is there).
std::string PlantedKind(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return std::string();
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a named pipe";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != geteuid()) return "a file of user " + UserName(info.st_uid);
    // Another name of the same file: changing its mode would change that
    // file's, which may be anybody's.
    if (info.st_nlink != 1) {
        return "a file with " + std::to_string(static_cast<unsigned long>(info.st_nlink)) +
               " links (a hard link to another file)";
    }
    return std::string();
}

// The outcome of one step, with the problem text of kUnusable.
struct Step {
    InstanceLockResult result;
    bool retry;
    std::string problem;
};

Step Retry() {
    return Step{InstanceLockResult::kUnusable, true, std::string()};
}

Step Unusable(const std::string& problem) {
    return Step{InstanceLockResult::kUnusable, false, problem};
}

// Removes what was planted at `path` (unlink does not follow a link).
Step RemovePlanted(const std::string& path, const std::string& kind) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        const int error = errno;
        struct stat info {};
        const std::string found = "it is " + kind + " instead of a lock file";
        if (lstat(path.c_str(), &info) == 0 && info.st_uid != geteuid()) {
            // In the sticky folder only the entry's owner, the folder's or
            // an administrator may remove it: this user cannot.
            const std::string owner = kind.find(" of user ") == std::string::npos
                                          ? " and belongs to user " + UserName(info.st_uid)
                                          : std::string();
            return Unusable(found + owner + "; this user cannot remove it (" +
                            std::strerror(error) +
                            "): an administrator must remove it, then start the client again");
        }
        return Unusable(found + " and cannot be removed (" + std::strerror(error) +
                        "); remove it, then start the client again");
    }
    Report(path, "found " + kind + " instead of a lock file; removed it");
    return Retry();
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One try at opening and locking the file at `path`.
Step TryLock(const std::string& path) {
    // O_NONBLOCK: opening a named pipe for writing must not wait for a reader.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        S_IRUSR | S_IWUSR);
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != geteuid() || opened.st_nlink != 1) {
        const int error = errno;
        if (fd >= 0) close(fd);
        const std::string kind = PlantedKind(path);
        if (!kind.empty()) return RemovePlanted(path, kind);
        if (fd < 0 && error == ENOENT) return Retry();  // removed meanwhile
        return Unusable(std::string("it cannot be opened: ") +
                        std::strerror(fd < 0 ? error : EINVAL));
    }
    // A file of ours left open to others (by an older client) would let
    // them hold the lock.
    if ((opened.st_mode & 0777) != (S_IRUSR | S_IWUSR)) fchmod(fd, S_IRUSR | S_IWUSR);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return Step{InstanceLockResult::kOtherInstance, false, ""};
        return Unusable(std::string("it cannot be locked: ") + std::strerror(error));
    }
    // An instance that released the lock between our open and our flock has
    // removed the file: the lock then guards nothing, and a fresh file is
    // needed.
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || !SameFile(now, opened)) {
        close(fd);
        return Retry();
    }
    g_lockFd = fd;
    g_lockPath = path;
    return Step{InstanceLockResult::kHeld, false, ""};
}

Step TakeLock(const std::string& path) {
    const std::string folderProblem = FolderProblem(kLockFolder);
    if (!folderProblem.empty()) return Unusable(folderProblem);
    // A few rounds cover files removed or replaced while we look; each
    // round that does not end has removed something or lost a race.
    for (int round = 0; round < 5; ++round) {
        Step step = TryLock(path);
        if (!step.retry) return step;
    }
    return Unusable("it keeps changing while the client tries to lock it");
}

// The program of process `pid`: its executable's path when this user may
// read it, else its command name; empty when the process has gone.
std::string ProgramOf(long pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    char path[PATH_MAX];
    const ssize_t length = readlink((folder + "/exe").c_str(), path, sizeof path - 1);
    if (length > 0) return std::string(path, static_cast<size_t>(length));
    std::string name;
    std::getline(std::ifstream(folder + "/comm"), name);
    return name;
}

// The process that holds an flock lock on the file `file` as the kernel's
// lock list shows it ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF");
// 0 when none is listed, -1 when the list cannot be read. Waiting requests
// ("1: -> FLOCK ...") hold nothing.
long FlockHolder(const struct stat& file) {
    std::ifstream locks("/proc/locks");
    if (!locks) return -1;
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, mode, access, device;
        long pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
        unsigned devMajor = 0, devMinor = 0;
        unsigned long inode = 0;
        if (std::sscanf(device.c_str(), "%x:%x:%lu", &devMajor, &devMinor, &inode) != 3) continue;
        if (inode == file.st_ino && devMajor == major(file.st_dev) &&
            devMinor == minor(file.st_dev))
            return pid;
    }
    return 0;
}

}  // namespace

long InstanceLockHolderPid(int blockKey) {
    struct stat file {};
    if (lstat(InstanceLockPath(blockKey).c_str(), &file) != 0) return -1;
    return FlockHolder(file);
}

std::string InstanceLockHolder(int blockKey) {
    const long pid = InstanceLockHolderPid(blockKey);
    if (pid <= 0) return std::string();
    const std::string program = ProgramOf(pid);
    return "process " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")");
}

std::string InstanceLockPath(int blockKey) {
    char name[100];
    const int uid = static_cast<int>(getuid());
    if (blockKey == kProductBlockKey) {
        std::snprintf(name, sizeof name, "%s/zavclient%d.lock", kLockFolder, uid);
    } else {
        std::snprintf(name, sizeof name, "%s/zavclient%d-%d.lock", kLockFolder, uid, blockKey);
    }
    return name;
}

InstanceLockResult TakeInstanceLock(int blockKey, std::string* problem) {
    if (g_lockFd >= 0) return InstanceLockResult::kHeld;
    const std::string path = InstanceLockPath(blockKey);
    const Step step = TakeLock(path);
    if (step.result == InstanceLockResult::kUnusable) {
        Report(path, step.problem);
        if (problem != nullptr)
            *problem = "The lock file " + path + " cannot be used: " + step.problem + ".";
    }
    return step.result;
}

void ReleaseInstanceLock() {
    if (g_lockFd < 0) return;
    // The file is removed while the lock is still held, so that no other
    // start can take a lock on a file that is about to vanish.
    struct stat held {};
    struct stat now {};
    if (fstat(g_lockFd, &held) == 0 && lstat(g_lockPath.c_str(), &now) == 0 &&
        SameFile(held, now)) {
        unlink(g_lockPath.c_str());
    }
    flock(g_lockFd, LOCK_UN);
    close(g_lockFd);
    g_lockFd = -1;
    g_lockPath.clear();
}

}  // namespace zavclient
