#include "remote/shm/ShmNamedLock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/Logger.h"

namespace {

// semctl's fourth argument; the program has to declare it itself.
union SemaphoreArgument {
    int value;
    struct semid_ds* status;
    unsigned short* array;
};

// Made by this user and still owned by it: another user can make a
// semaphore and hand its ownership over, but stays its creator and keeps
// every right over it.
bool BelongsToThisUser(int semaphore) {
    struct semid_ds status {};
    SemaphoreArgument argument{};
    argument.status = &status;
    return semctl(semaphore, 0, IPC_STAT, argument) == 0 && status.sem_perm.uid == geteuid() &&
           status.sem_perm.cuid == geteuid();
}

// The key that ftok(path, 'p') gives for the file `status` describes, made
// from the status of the file actually opened: ftok itself would look the
// path up once more, and follow a link that was put there meanwhile.
key_t KeyOf(const struct stat& status) {
    return static_cast<key_t>((status.st_ino & 0xffff) | ((status.st_dev & 0xff) << 16) |
                              (static_cast<unsigned>('p') << 24));
}

void RemoveSemaphore(int semaphore) {
    semctl(semaphore, 0, IPC_RMID);
}

}  // namespace

ShmNamedLock::ShmNamedLock(const std::string& name, bool owner)
    : m_name(name), m_file("/tmp/" + name + ".mutex"), m_owner(owner) {
    Refresh();
}

ShmNamedLock::~ShmNamedLock() {
    // The file goes before the semaphore keyed on it: a peer that looks the
    // lock up meanwhile finds no file, or a semaphore it can still use.
    if (m_made && m_semaphore >= 0) RemoveFile();
    Forget();
}

void ShmNamedLock::RemoveFile() const {
    struct stat named {};
    if (lstat(m_file.c_str(), &named) == 0 && S_ISREG(named.st_mode) && named.st_uid == geteuid() &&
        named.st_dev == m_fileDevice && named.st_ino == m_fileInode) {
        unlink(m_file.c_str());
    }
}

std::string ShmNamedLock::FileKey(key_t& key, struct stat& file, bool& made) const {
    // Only the file's identity matters (the key is made from it); it stays
    // empty. /tmp is open to every user, so the name is not trusted: a link
    // is not followed (the owner would create or use a file where the link
    // points), a FIFO or device is not waited on, and only a regular file
    // of this user is taken. Owner-only, like the segments.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = m_owner ? open(m_file.c_str(), flags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR) : -1;
    made = fd >= 0;
    if (!made) fd = open(m_file.c_str(), flags);
    if (fd < 0) {
        if (errno == ELOOP) return "is a symbolic link";
        if (errno == ENOENT && !m_owner) return "does not exist";
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    struct stat status {};
    const bool examined = fstat(fd, &status) == 0;
    close(fd);
    if (!examined) return "cannot be examined";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    if (status.st_uid != geteuid()) return "belongs to another user";
    key = KeyOf(status);
    file = status;
    return std::string();
}

int ShmNamedLock::FindOrCreate(key_t key, bool& created) const {
    created = false;
    const int found = semget(key, 1, 0);
    if (found >= 0 || errno != ENOENT || !m_owner) return found;
    const int made = semget(key, 1, IPC_CREAT | IPC_EXCL | S_IRUSR | S_IWUSR);
    if (made < 0) return errno == EEXIST ? semget(key, 1, 0) : -1;
    SemaphoreArgument argument{};
    argument.value = 1;
    if (semctl(made, 0, SETVAL, argument) != 0) {
        RemoveSemaphore(made);
        return -1;
    }
    created = true;
    return made;
}

bool ShmNamedLock::Refresh() {
    key_t key = -1;
    struct stat file {};
    bool madeFile = false;
    std::string problem = FileKey(key, file, madeFile);
    bool created = false;
    const int semaphore = problem.empty() ? FindOrCreate(key, created) : -1;
    // A semaphore under the key of a lock file this side has just made is
    // no peer's lock: its own file is gone, and the new file took over its
    // inode, which the key comes from (a killed server's, whose file was
    // cleaned away). It is taken as made, so that it goes at the end.
    if (semaphore >= 0 && madeFile && !created && BelongsToThisUser(semaphore)) created = true;
    if (problem.empty() && semaphore < 0) {
        problem = errno == EACCES ? "has a semaphore of another user"
                                  : std::string("has no semaphore: ") + std::strerror(errno);
    }
    m_problem = problem.empty() ? problem : "lock file " + m_file + " " + problem;
    if (semaphore >= 0 && semaphore == m_semaphore) {
        // The same semaphore under a new file of the same key: the file to
        // remove at the end is the one the name leads to now.
        m_fileDevice = file.st_dev;
        m_fileInode = file.st_ino;
        return true;
    }
    const bool foreign = semaphore >= 0 && !created && !BelongsToThisUser(semaphore);
    if (foreign) m_problem = "lock file " + m_file + " has a semaphore of another user";
    if (semaphore < 0 || foreign) {
        // Logged once, when the lock in use is lost.
        if (m_owner && m_semaphore >= 0) {
            LOG << "Lock " << m_name
                << (foreign ? " was replaced by one of another user, which is not used"
                            : " is gone and cannot be made anew")
                << std::endl;
        }
        Forget();
        return false;
    }
    if (m_owner && m_semaphore >= 0) {
        LOG << "Lock " << m_name
            << (created ? " was removed; made a new one" : " was replaced; using the new one")
            << std::endl;
    }
    // A semaphore of ours that the name no longer leads to (its file was
    // replaced) is of no use to anybody.
    Forget();
    m_semaphore = semaphore;
    m_made = created;
    m_fileDevice = file.st_dev;
    m_fileInode = file.st_ino;
    return true;
}

void ShmNamedLock::Forget() {
    if (m_made && m_semaphore >= 0) RemoveSemaphore(m_semaphore);
    m_semaphore = -1;
    m_made = false;
}

bool ShmNamedLock::TryLockFor(std::chrono::milliseconds wait) {
    if (m_semaphore < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    sembuf take{0, -1, SEM_UNDO};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            deadline - std::chrono::steady_clock::now());
        const long long nanoseconds = left.count() > 0 ? left.count() : 0;
        timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                         static_cast<long>(nanoseconds % 1000000000)};
        if (semtimedop(m_semaphore, &take, 1, &timeout) == 0) return true;
        // Interrupted by a signal: wait for the rest of the time.
        if (errno != EINTR || left.count() <= 0) return false;
    }
}

void ShmNamedLock::Unlock() {
    if (m_semaphore < 0) return;
    sembuf give{0, 1, SEM_UNDO};
    semop(m_semaphore, &give, 1);
}
