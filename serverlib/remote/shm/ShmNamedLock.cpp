#include "remote/shm/ShmNamedLock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "foundation/Logger.h"

namespace {

// semctl's fourth argument; the program has to declare it itself.
union SemaphoreArgument {
    int value;
    struct semid_ds* status;
    unsigned short* array;
};

bool BelongsToThisUser(int semaphore) {
    struct semid_ds status {};
    SemaphoreArgument argument{};
    argument.status = &status;
    return semctl(semaphore, 0, IPC_STAT, argument) == 0 && status.sem_perm.uid == geteuid();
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
    Forget();
}

bool ShmNamedLock::EnsureFile() const {
    // Only the file's identity matters (the key is made from it); it stays
    // empty. Owner-only, like the segments: both sides run as one user.
    const int fd = open(m_file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    close(fd);
    return true;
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
    key_t key = ftok(m_file.c_str(), 'p');
    if (key == -1 && errno == ENOENT && m_owner && EnsureFile()) key = ftok(m_file.c_str(), 'p');
    bool created = false;
    const int semaphore = key == -1 ? -1 : FindOrCreate(key, created);
    if (semaphore >= 0 && semaphore == m_semaphore) return true;
    const bool foreign = semaphore >= 0 && !created && !BelongsToThisUser(semaphore);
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
