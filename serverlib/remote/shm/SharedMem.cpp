#include "remote/shm/SharedMem.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/NamedMutex.h>
#include <Poco/SharedMemory.h>

namespace {

constexpr int kMarkOffset = 0;
constexpr int kLengthOffset = 4;
constexpr int kTypeOffset = 8;
constexpr std::size_t kClearedBytes = 8;

int32_t loadInt(const char* base, int offset) {
    int32_t value;
    std::memcpy(&value, base + offset, sizeof value);
    return value;
}

void storeInt(char* base, int offset, int32_t value) {
    std::memcpy(base + offset, &value, sizeof value);
}

// Whether a message with this length field waits in the segment. The
// length is read once by the caller: the peer may change the field at any
// moment, so a second read could see another value than the one checked.
bool messagePending(const char* base, int32_t length) {
    if (length > 0) return true;
    return length == 0 && loadInt(base, kMarkOffset) == SharedMem::kEmptyMessageMark;
}

// Holds a named lock for one scope, if it can be had within SharedMem's
// kLockWait. The lock is shared with another process, and its semaphore is
// open to other users (that is how the named lock is made), so waiting
// without a bound would let a stuck or hostile process stall the command
// thread or the processing thread for good. A lock not had counts as a
// failed attempt; the timed reads and writes try again after their pause.
// Releasing never throws: when the lock's semaphore has vanished meanwhile
// there is nothing left to release.
class NamedLockHold {
public:
    explicit NamedLockHold(Poco::NamedMutex& lock) : m_lock(lock) {
        const auto deadline = std::chrono::steady_clock::now() + SharedMem::kLockWait;
        while (!(m_held = m_lock.tryLock())) {
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    ~NamedLockHold() {
        if (!m_held) return;
        try {
            m_lock.unlock();
        } catch (const Poco::Exception&) {
        }
    }
    NamedLockHold(const NamedLockHold&) = delete;
    NamedLockHold& operator=(const NamedLockHold&) = delete;

    bool held() const { return m_held; }

private:
    Poco::NamedMutex& m_lock;
    bool m_held = false;
};

// The segment's object must belong to this user and be closed to everybody
// else: a peer could otherwise read the traffic or inject commands. An object
// that another user planted under the name is refused, not reused. An
// attaching side also needs the object to be at least `size` bytes, because
// touching a mapping beyond the object's end kills the process.
bool segmentObjectUsable(const std::string& objectName, bool create, int size) {
    const int flags = O_RDWR | (create ? O_CREAT : 0);
    const int fd = shm_open(objectName.c_str(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) return false;
    struct stat status {};
    bool usable = fstat(fd, &status) == 0 && status.st_uid == geteuid() &&
                  (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    if (usable && !create) usable = status.st_size >= static_cast<off_t>(size);
    close(fd);
    return usable;
}

}  // namespace

SharedMem::SharedMem(const std::string& name, bool create, bool global, int size) {
    connect(name, create, global, size);
}

SharedMem::~SharedMem() {
    disconnect();
}

bool SharedMem::connect(const std::string& name, bool create, bool global, int size) {
    closeAll();
    m_name = (global ? "Global\\" : "Local\\") + name;
    m_created = false;
    if (size < kHeaderSize) return false;
    try {
        // The creating side makes the lock first, so that the lock exists
        // whenever the segment does. An attaching side opens the lock only
        // once the segment was found: it then never becomes the lock's
        // creator, whose close would remove the lock under the server's feet.
        if (create) m_lock = std::make_unique<Poco::NamedMutex>(m_name + "LK");
        if (!mapSegment(m_name, create, size)) {
            closeAll();
            return false;
        }
        if (!create) m_lock = std::make_unique<Poco::NamedMutex>(m_name + "LK");
    } catch (const Poco::Exception&) {
        closeAll();
        return false;
    }
    // A fresh server discards whatever an earlier run left behind.
    if (create) std::memset(m_segment->begin(), 0, static_cast<std::size_t>(size));
    m_connected = true;
    m_created = create;
    return true;
}

bool SharedMem::mapSegment(const std::string& objectName, bool create, int size) {
    if (!segmentObjectUsable("/" + objectName, create, size)) return false;
    // Poco prefixes the "/" itself. With `create` it sizes the object, and
    // removes its name again when the mapping is closed.
    m_segment = std::make_unique<Poco::SharedMemory>(objectName, static_cast<std::size_t>(size),
                                                     Poco::SharedMemory::AM_WRITE, nullptr, create);
    if (m_segment->begin() == nullptr || m_segment->end() - m_segment->begin() < size) return false;
    m_size = size;
    return true;
}

bool SharedMem::disconnect() {
    closeAll();
    return true;
}

void SharedMem::closeAll() {
    m_connected = false;
    m_segment.reset();
    m_lock.reset();
    m_size = 0;
}

int SharedMem::maxPayload() const {
    return m_connected ? m_size - kHeaderSize : 0;
}

bool SharedMem::read(int& type, std::string& payload) {
    bool otherType = false;
    return takeMessage(nullptr, type, payload, otherType);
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
    if (!m_connected) return false;
    try {
        if (!m_lock) return lockFailed();
        NamedLockHold hold(*m_lock);
        if (!hold.held()) return lockFailed();
        char* base = m_segment->begin();
        const int32_t length = loadInt(base, kLengthOffset);
        if (!messagePending(base, length)) return false;
        if (length > maxPayload()) {
            // Corrupt length field: drop the message rather than read past
            // the segment, so the writer is not blocked by it forever.
            std::memset(base, 0, kClearedBytes);
            return false;
        }
        const int32_t storedType = loadInt(base, kTypeOffset);
        if (wantedType != nullptr && storedType != *wantedType) {
            otherType = true;
            return false;
        }
        type = storedType;
        payload.assign(base + kHeaderSize, static_cast<std::size_t>(length));
        storeInt(base, kLengthOffset, 0);
        storeInt(base, kMarkOffset, 0);
        return true;
    } catch (const Poco::Exception&) {
        // The lock failed (typically its semaphore was removed with the
        // process that created it): report it like an empty segment.
        return lockFailed();
    }
}

bool SharedMem::write(int type, const std::string& payload, bool overwrite) {
    if (!m_connected) return false;
    if (payload.size() > static_cast<std::size_t>(maxPayload())) return false;
    try {
        if (!m_lock) return lockFailed();
        NamedLockHold hold(*m_lock);
        if (!hold.held()) return lockFailed();
        char* base = m_segment->begin();
        if (!overwrite && messagePending(base, loadInt(base, kLengthOffset))) return false;
        if (!payload.empty()) std::memcpy(base + kHeaderSize, payload.data(), payload.size());
        storeInt(base, kLengthOffset, static_cast<int32_t>(payload.size()));
        storeInt(base, kTypeOffset, type);
        storeInt(base, kMarkOffset, payload.empty() ? kEmptyMessageMark : 0);
        return true;
    } catch (const Poco::Exception&) {
        return lockFailed();
    }
}

bool SharedMem::lockFailed() {
    // The creating side makes the lock anew when its semaphore is gone
    // (removed by hand, or by a process that created it and closed it), so
    // that it does not stay deaf for good; an attaching side reaches the new
    // lock when it attaches again. A side that only attached must not create
    // it: it would remove it again when it closes. A lock that still exists
    // is merely held by somebody else, and is left alone.
    if (!m_created || (m_lock && lockSemaphoreExists())) return false;
    try {
        // The old lock goes first: as the lock's creator it removes its
        // semaphore on closing, which must not hit the new one.
        m_lock.reset();
        m_lock = std::make_unique<Poco::NamedMutex>(m_name + "LK");
    } catch (const Poco::Exception&) {
        // Still no lock: the next attempt tries again.
    }
    return false;
}

bool SharedMem::lockSemaphoreExists() const {
    // The named lock is a lock file in /tmp and a System V semaphore keyed
    // on that file.
    const std::string file = "/tmp/" + m_name + "LK.mutex";
    const key_t key = ftok(file.c_str(), 'p');
    return key != -1 && semget(key, 1, 0) >= 0;
}

void SharedMem::flush() {
    if (!m_connected) return;
    char* base = m_segment->begin();
    // Under the lock so that a message being written at this moment is
    // either dropped whole or kept whole. Without a working lock the reset
    // still happens: it is how a side recovers from a broken exchange.
    try {
        if (m_lock) {
            NamedLockHold hold(*m_lock);
            std::memset(base, 0, kClearedBytes);
            return;
        }
    } catch (const Poco::Exception&) {
    }
    std::memset(base, 0, kClearedBytes);
}
