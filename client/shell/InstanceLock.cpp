#include "shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/AppData.h"

namespace zavclient {

namespace {

// The descriptor of the held lock file (-1 while none is held) and its path.
int g_lockFd = -1;
std::string g_lockPath;

// Why `folder` is no place for the lock file; empty when it is one: a folder
// owned by this user that nobody else may write to, so that nobody else can
// plant or remove entries in it.
std::string PrivateFolderProblem(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return std::strerror(errno);
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != geteuid()) return "it belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write to it";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return std::string();
}

// The folder of the lock file; `problem` says why it cannot be used (the
// application-data folder is the last choice, so it may be unusable).
std::string LockFolder(std::string& problem) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && PrivateFolderProblem(runtime).empty()) {
        problem.clear();
        return runtime;
    }
    std::string folder = GetCommonAppdataDirectory("Norvek", "ZAV Kesa", "zavkesa");
    problem = PrivateFolderProblem(folder);
    return folder;
}

std::string LockFileName() {
    char name[100];
    std::snprintf(name, sizeof name, "zavclient%d.lock", static_cast<int>(getuid()));
    return name;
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
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_uid != geteuid()) {
        return "a file of user " + std::to_string(static_cast<long>(info.st_uid));
    }
    return std::string();
}

// Removes what was planted at `path` (unlink does not follow a link).
bool RemovePlanted(const std::string& path, const std::string& kind) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        Report(path, "found " + kind + " instead of a lock file, and cannot remove it (" +
                         std::strerror(errno) + "); remove it by hand");
        return false;
    }
    Report(path, "found " + kind + " instead of a lock file; removed it");
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Attempt { kHeld, kBusy, kRetry, kFailed };

// One try at opening and locking the file at `path`.
Attempt TryLock(const std::string& path) {
    // O_NONBLOCK: opening a named pipe for writing must not wait for a reader.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                        S_IRUSR | S_IWUSR);
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) ||
        opened.st_uid != geteuid()) {
        const int error = errno;
        if (fd >= 0) close(fd);
        const std::string kind = PlantedKind(path);
        if (!kind.empty()) return RemovePlanted(path, kind) ? Attempt::kRetry : Attempt::kFailed;
        if (fd < 0 && error == ENOENT) return Attempt::kRetry;  // removed meanwhile
        Report(path, std::string("cannot open it: ") + std::strerror(fd < 0 ? error : EINVAL));
        return Attempt::kFailed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return Attempt::kBusy;
        Report(path, std::string("cannot lock it: ") + std::strerror(error));
        return Attempt::kFailed;
    }
    // An instance that released the lock between our open and our flock has
    // removed the file: the lock then guards nothing, and a fresh file is
    // needed.
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0 || !SameFile(now, opened)) {
        close(fd);
        return Attempt::kRetry;
    }
    g_lockFd = fd;
    g_lockPath = path;
    return Attempt::kHeld;
}

}  // namespace

std::string InstanceLockPath() {
    std::string problem;
    return LockFolder(problem) + "/" + LockFileName();
}

bool AcquireInstanceLock() {
    if (g_lockFd >= 0) return false;
    std::string problem;
    const std::string path = LockFolder(problem) + "/" + LockFileName();
    if (!problem.empty()) {
        Report(path, "no private folder for it: " + problem);
        return true;
    }
    // A few rounds cover files removed or replaced while we look; each
    // round that does not hold the lock has removed something or lost a race.
    for (int round = 0; round < 5; ++round) {
        switch (TryLock(path)) {
            case Attempt::kHeld:
                return false;
            case Attempt::kBusy:
                return true;
            case Attempt::kFailed:
                return true;
            case Attempt::kRetry:
                break;
        }
    }
    Report(path, "keeps changing; not locked");
    return true;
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
