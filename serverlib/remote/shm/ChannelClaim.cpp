#include "remote/shm/ChannelClaim.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/ProcessState.h"
#include "remote/shm/DoroSharedMem.h"

namespace {

// Whether `path` still leads to the file open as `fd`: a file removed or
// replaced between the open and the lock is one that nobody else will
// lock, and the claim starts over.
bool StillNamed(int fd, const std::string& path) {
    struct stat locked {};
    struct stat named {};
    return fstat(fd, &locked) == 0 && lstat(path.c_str(), &named) == 0 &&
           locked.st_dev == named.st_dev && locked.st_ino == named.st_ino;
}

// The process's claims by file path, under a leaf lock. A claim file is
// also let go under it, so that the process never opens the file anew while
// its last claim is removing it (the new descriptor's lock would go with
// the old descriptor, fcntl locks being the process's). Recursive: a forked
// child may drop the last copy of its parent's claim while it looks. Never
// destroyed: a claim held by a static object (an application's command
// server) is let go during the static destruction at exit, in an order
// across files that nobody chooses.
std::recursive_mutex& ClaimsMutex() {
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}
std::map<std::string, std::weak_ptr<ChannelClaim::File>>& Claims() {
    static auto* claims = new std::map<std::string, std::weak_ptr<ChannelClaim::File>>();
    return *claims;
}

}  // namespace

// The claim file, open and locked by this process. Only the process that
// locked it lets it go: a forked child's copy of the object (fork copies
// the process's claims, not the kernel's lock) neither removes the file
// nor counts as holding it.
struct ChannelClaim::File {
    File(int descriptor, const std::string& filePath)
        : fd(descriptor), path(filePath), owner(getpid()) {}
    ~File() {
        if (getpid() == owner && StillNamed(fd, path)) unlink(path.c_str());
        // Closing drops the lock; after the removal, so that nobody takes
        // a lock on a file that is about to go.
        close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    static void Release(File* file) {
        const std::lock_guard<std::recursive_mutex> guard(ClaimsMutex());
        delete file;
    }

    const int fd;
    const std::string path;
    const pid_t owner;
};

namespace {

// A file replaced or removed between open and lock is tried again; a few
// rounds are plenty unless somebody keeps doing that on purpose.
constexpr int kClaimRounds = 8;
// A holder killed a moment ago is still taking its leave: the kernel tears
// its memory down before it closes its files, which takes a sanitized
// program some milliseconds. A claim is refused only once the holder has
// kept it this long, so that a client started right after a kill -9 of
// the last one connects; a live holder only delays the refusal by as much.
constexpr std::chrono::milliseconds kHolderLeaveWait{300};
constexpr std::chrono::milliseconds kHolderLeavePause{5};

flock FirstByte(short type) {
    flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    return range;
}

// Opens the claim file, creating it when missing. /tmp is open to every
// user, so the name is not trusted: a link is not followed, and only a
// regular file of this user is used. -1 with `problem` set otherwise.
int OpenClaimFile(const std::string& path, std::string& problem) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
    if (fd < 0) {
        problem = errno == ELOOP ? "is a symbolic link"
                                 : std::string("cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        problem = "cannot be examined";
    } else if (!S_ISREG(status.st_mode)) {
        problem = "is not a regular file";
    } else if (status.st_uid != geteuid()) {
        problem = "belongs to another user";
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

}  // namespace

ChannelClaim::ChannelClaim(End end, const std::string& nameSuffix)
    : m_end(end), m_suffix(nameSuffix) {
    const std::string path = FilePath(end, nameSuffix);
    const std::lock_guard<std::recursive_mutex> guard(ClaimsMutex());
    const auto known = Claims().find(path);
    if (known != Claims().end()) {
        std::shared_ptr<File> file = known->second.lock();
        if (file && file->owner == getpid()) {
            m_file = std::move(file);
            return;
        }
        Claims().erase(known);
    }
    const auto deadline = std::chrono::steady_clock::now() + kHolderLeaveWait;
    int replaced = 0;
    for (;;) {
        const int fd = OpenClaimFile(path, m_problem);
        if (fd < 0) return;
        flock take = FirstByte(F_WRLCK);
        if (fcntl(fd, F_SETLK, &take) == 0) {
            if (StillNamed(fd, path)) {
                m_file = std::shared_ptr<File>(new File(fd, path), &File::Release);
                Claims()[path] = m_file;
                m_inUse = false;
                m_holder = 0;
                return;
            }
            close(fd);
            if (++replaced < kClaimRounds) continue;
            m_problem = "keeps being replaced";
            return;
        }
        const int error = errno;
        flock held = FirstByte(F_WRLCK);
        const bool asked = fcntl(fd, F_GETLK, &held) == 0;
        close(fd);
        if (error != EACCES && error != EAGAIN) {
            m_problem = std::string("cannot be locked: ") + std::strerror(error);
            return;
        }
        // Let go of between the two calls: try again.
        if (asked && held.l_type == F_UNLCK) continue;
        m_inUse = true;
        m_holder = asked && held.l_pid > 0 ? held.l_pid : 0;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(kHolderLeavePause);
    }
}

std::string ChannelClaim::Describe(const std::string& subject) const {
    if (Held()) return std::string();
    if (!m_inUse)
        return subject + " cannot be claimed: claim file " + FilePath(m_end, m_suffix) + " " +
               m_problem;
    const std::string holder = m_holder > 0 ? " (process " + std::to_string(m_holder) + ")" : "";
    // A stopped holder keeps the channel until it goes on, and a plain
    // kill waits for that too: the user is told which it is.
    const std::string stopped = ProcessStopped(m_holder) ? ", which is stopped" : "";
    return subject +
           (m_end == End::Client ? " is in use by another client"
                                 : " is served by another tracking server") +
           holder + stopped;
}

std::string ChannelClaim::Refusal() const {
    return Describe("the shared-memory channel " + ChannelName(m_suffix));
}

std::string ChannelClaim::ChannelName(const std::string& nameSuffix) {
    return "ZAVSHMEM" + nameSuffix;
}

std::string ChannelClaim::FilePath(End end, const std::string& nameSuffix) {
    return std::string("/tmp/Global\\") + DoroSharedMem::kRequestSegmentName + nameSuffix +
           (end == End::Client ? ".client" : ".server");
}
