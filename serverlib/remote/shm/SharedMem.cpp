#include "remote/shm/SharedMem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "foundation/Logger.h"

namespace {

constexpr int kLengthOffset = 4;
constexpr int kTypeOffset = 8;
// Reserved word and length field: what the clear operation zeroes.
constexpr std::size_t kClearedBytes = 8;

constexpr const char* kNameRemoved = "was removed";
constexpr const char* kNameReplaced = "was replaced";

// The segment's bytes are copied with pread and pwrite (see SharedMem.h).
// A short transfer means that the object was cut short meanwhile.
bool loadInt(int fd, int offset, int32_t& value) {
    return pread(fd, &value, sizeof value, offset) == static_cast<ssize_t>(sizeof value);
}

bool storeBytes(int fd, int offset, const void* bytes, std::size_t count) {
    return pwrite(fd, bytes, count, offset) == static_cast<ssize_t>(count);
}

bool storeInt(int fd, int offset, int32_t value) {
    return storeBytes(fd, offset, &value, sizeof value);
}

bool zeroFill(int fd, std::size_t count) {
    const std::string zeros(count, '\0');
    return storeBytes(fd, 0, zeros.data(), zeros.size());
}

// Holds the segment's named lock for one access, if it can be had within
// SharedMem's kLockWait. The lock is shared with another process, so waiting
// without a bound would let a stuck or hostile process stall the command
// thread or the processing thread for good; a lock not had counts as a
// failed attempt, and the timed reads and writes try again after their
// pause. The lock is looked up by its name first, so a lock that was removed
// or replaced since the last access is followed at once.
class NamedLockHold {
public:
    explicit NamedLockHold(ShmNamedLock& lock)
        : m_lock(lock), m_held(lock.Refresh() && lock.TryLockFor(SharedMem::kLockWait)) {}
    ~NamedLockHold() {
        if (m_held) m_lock.Unlock();
    }
    NamedLockHold(const NamedLockHold&) = delete;
    NamedLockHold& operator=(const NamedLockHold&) = delete;

    bool held() const { return m_held; }

private:
    ShmNamedLock& m_lock;
    bool m_held;
};

}  // namespace

SharedMem::SharedMem(const std::string& name, bool create, bool global, int size) {
    connect(name, create, global, size);
}

std::unique_ptr<SharedMem> SharedMem::Unopened(const std::string& name, bool global,
                                               const std::string& problem) {
    std::unique_ptr<SharedMem> segment(new SharedMem());
    segment->m_name = (global ? "Global\\" : "Local\\") + name;
    segment->m_problem = problem;
    return segment;
}

SharedMem::~SharedMem() {
    disconnect();
}

bool SharedMem::connect(const std::string& name, bool create, bool global, int size) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    closeAll();
    m_name = (global ? "Global\\" : "Local\\") + name;
    m_created = false;
    if (size < kHeaderSize) return false;
    // The creating side makes the lock first, so that the lock exists
    // whenever the segment does. An attaching side opens the lock only once
    // the segment was found, and never creates it.
    m_problem.clear();
    if (create) {
        m_lock = std::make_unique<ShmNamedLock>(m_name + "LK", true);
        // A segment without its lock is dead: every access needs the lock.
        if (m_lock->SemaphoreId() < 0) {
            m_problem = m_lock->Problem();
            closeAll();
            return false;
        }
    }
    if (!openObject(create, size)) {
        closeAll();
        return false;
    }
    if (!create) m_lock = std::make_unique<ShmNamedLock>(m_name + "LK", false);
    // A fresh server discards whatever an earlier run left behind.
    if (create && !zeroFill(m_fd, static_cast<std::size_t>(size))) {
        m_problem = "segment " + objectName() + " cannot be written";
        closeAll();
        return false;
    }
    m_connected = true;
    m_created = create;
    return true;
}

bool SharedMem::openObject(bool create, int size) {
    m_size = size;
    const std::string segment = "segment " + objectName() + " ";
    int fd = shm_open(objectName().c_str(), O_RDWR | (create ? O_CREAT : 0), S_IRUSR | S_IWUSR);
    if (fd < 0) {
        m_problem = segment + "cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (create) {
        struct stat status {};
        // An object of another user is refused, never resized or reused.
        if (fstat(fd, &status) != 0 || status.st_uid != geteuid()) {
            m_problem = segment + "belongs to another user";
            close(fd);
            return false;
        }
        if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
            // A segment of this user that others may read or write is not
            // reused: the traffic is not theirs to see or to forge.
            LOG << "Shared-memory segment " << m_name << " is open to other users; creating it anew"
                << std::endl;
            close(fd);
            shm_unlink(objectName().c_str());
            fd = shm_open(objectName().c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
            if (fd < 0) {
                m_problem = segment + "cannot be created anew: " + std::strerror(errno);
                return false;
            }
        }
        if (ftruncate(fd, size) != 0) {
            m_problem = segment + "cannot be sized: " + std::strerror(errno);
            close(fd);
            shm_unlink(objectName().c_str());
            return false;
        }
    }
    // An attaching side needs the whole segment behind the mapping.
    if (const char* problem = objectProblem(fd)) {
        m_problem = segment + problem;
        close(fd);
        return false;
    }
    return useObject(fd);
}

bool SharedMem::useObject(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        close(fd);
        return false;
    }
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    return true;
}

bool SharedMem::disconnect() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // A name that leads to another segment by now is somebody else's.
    if (m_created && m_fd >= 0 && nameProblem() == nullptr) shm_unlink(objectName().c_str());
    closeAll();
    return true;
}

void SharedMem::closeAll() {
    m_connected = false;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    m_lock.reset();
    m_size = 0;
}

std::string SharedMem::problem() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_problem;
}

int SharedMem::maxPayload() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_connected ? m_size - kHeaderSize : 0;
}

const char* SharedMem::objectProblem(int fd) const {
    struct stat status {};
    if (fstat(fd, &status) != 0) return "cannot be examined";
    if (status.st_uid != geteuid()) return "belongs to another user";
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "is open to other users";
    if (status.st_size < static_cast<off_t>(m_size)) return "is smaller than the segment";
    return nullptr;
}

const char* SharedMem::nameProblem() const {
    const int fd = shm_open(objectName().c_str(), O_RDONLY, 0);
    if (fd < 0) return errno == ENOENT ? kNameRemoved : kNameReplaced;
    struct stat status {};
    const bool same =
        fstat(fd, &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode;
    close(fd);
    return same ? nullptr : kNameReplaced;
}

bool SharedMem::ensureIntact() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_connected) return false;
    if (!m_created) return objectProblem(m_fd) == nullptr && m_lock->Refresh();
    bool usable = true;
    if (const char* problem = objectProblem(m_fd)) {
        usable = recreate(problem);
    } else if (const char* problem = nameProblem()) {
        usable = (problem == kNameReplaced && adoptReplacement()) || recreate(problem);
    }
    return m_lock->Refresh() && usable;
}

bool SharedMem::adoptReplacement() {
    // Another server of this user may have made the segment anew: using its
    // segment, instead of replacing it in turn, keeps the two from taking
    // the name from each other for ever. Only a segment that could have been
    // reused at start is taken over.
    const int fd = shm_open(objectName().c_str(), O_RDWR, 0);
    if (fd < 0) return false;
    if (objectProblem(fd) != nullptr) {
        close(fd);
        return false;
    }
    if (!useObject(fd)) return false;
    LOG << "Shared-memory segment " << m_name << " was replaced; using the new one" << std::endl;
    return true;
}

bool SharedMem::recreate(const char* reason) {
    LOG << "Shared-memory segment " << m_name << " " << reason << "; creating it anew" << std::endl;
    // Whatever the name leads to now is not usable (or there is nothing).
    shm_unlink(objectName().c_str());
    const int fd = shm_open(objectName().c_str(), O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0 && ftruncate(fd, m_size) == 0 && useObject(fd)) return true;
    if (fd >= 0) {
        close(fd);
        shm_unlink(objectName().c_str());
    }
    // The old mapping stays; every access checks it, and the next check
    // tries again.
    LOG << "Shared-memory segment " << m_name
        << " could not be created anew: " << std::strerror(errno) << std::endl;
    return false;
}

bool SharedMem::read(int& type, std::string& payload) {
    bool otherType = false;
    return takeMessage(nullptr, type, payload, otherType);
}

bool SharedMem::mayHoldMessage() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    int32_t length = 0;
    return m_connected && loadInt(m_fd, kLengthOffset, length) && length != 0;
}

bool SharedMem::takenByReader(int type) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    int32_t length = 0;
    int32_t storedType = 0;
    return m_connected && loadInt(m_fd, kLengthOffset, length) && length <= 0 &&
           loadInt(m_fd, kTypeOffset, storedType) && storedType == type;
}

bool SharedMem::peekType(int& type) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_connected) return false;
    NamedLockHold hold(*m_lock);
    if (!hold.held() || objectProblem(m_fd) != nullptr) return false;
    int32_t length = 0;
    int32_t storedType = 0;
    if (!loadInt(m_fd, kLengthOffset, length) || length <= 0 ||
        !loadInt(m_fd, kTypeOffset, storedType)) {
        return false;
    }
    type = storedType;
    return true;
}

SharedMem::TakeResult SharedMem::take(int wantedType, std::string& payload) {
    int type = 0;
    bool otherType = false;
    if (takeMessage(&wantedType, type, payload, otherType)) return TakeResult::Taken;
    return otherType ? TakeResult::OtherType : TakeResult::Empty;
}

bool SharedMem::takeMessage(const int* wantedType, int& type, std::string& payload,
                            bool& otherType) {
    otherType = false;
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_connected) return false;
    NamedLockHold hold(*m_lock);
    // The size is checked right before the bytes are touched: a peer may
    // have cut the object short.
    if (!hold.held() || objectProblem(m_fd) != nullptr) return false;
    // The length is read once: the peer may change the field at any moment,
    // so a second read could see another value than the one checked.
    int32_t length = 0;
    if (!loadInt(m_fd, kLengthOffset, length) || length <= 0) return false;
    if (length > m_size - kHeaderSize) {
        // Corrupt length field: drop the message rather than read past the
        // segment, so the writer is not blocked by it forever.
        storeInt(m_fd, kLengthOffset, 0);
        return false;
    }
    int32_t storedType = 0;
    if (!loadInt(m_fd, kTypeOffset, storedType)) return false;
    if (wantedType != nullptr && storedType != *wantedType) {
        otherType = true;
        return false;
    }
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (pread(m_fd, &bytes[0], bytes.size(), kHeaderSize) != static_cast<ssize_t>(length)) {
        return false;
    }
    if (!storeInt(m_fd, kLengthOffset, 0)) return false;
    type = storedType;
    payload.swap(bytes);
    return true;
}

SharedMem::WriteResult SharedMem::write(int type, const std::string& payload, bool overwrite) {
    if (payload.empty()) return WriteResult::EmptyPayload;
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_connected) return WriteResult::Unavailable;
    if (payload.size() > static_cast<std::size_t>(m_size - kHeaderSize)) {
        return WriteResult::TooLarge;
    }
    NamedLockHold hold(*m_lock);
    if (!hold.held() || objectProblem(m_fd) != nullptr) return WriteResult::Unavailable;
    int32_t pending = 0;
    if (!loadInt(m_fd, kLengthOffset, pending)) return WriteResult::Unavailable;
    if (!overwrite && pending > 0) return WriteResult::Occupied;
    // Payload first, then length and type (adjacent) in one store: the
    // reader takes the lock too, so it never sees a half-written message.
    const int32_t header[2] = {static_cast<int32_t>(payload.size()), type};
    if (!storeBytes(m_fd, kHeaderSize, payload.data(), payload.size()) ||
        !storeBytes(m_fd, kLengthOffset, header, sizeof header)) {
        return WriteResult::Unavailable;
    }
    return WriteResult::Written;
}

void SharedMem::flush() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_connected) return;
    // Under the lock when it can be had, so that a message being written at
    // this moment is either dropped whole or kept whole. Without it the
    // reset still happens: it is how a side recovers from a broken exchange.
    NamedLockHold hold(*m_lock);
    if (objectProblem(m_fd) != nullptr) return;
    const char zeros[kClearedBytes] = {};
    storeBytes(m_fd, 0, zeros, sizeof zeros);
}
