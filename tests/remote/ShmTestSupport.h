#pragma once
// Helpers for the shared-memory channel tests: segment and lock names of
// their own per test (so tests neither meet a running server nor each other),
// clean-up of what the names leave behind, and raw access to a segment's
// bytes.

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/Logger.h"
#include "remote/shm/DoroSharedMem.h"

namespace zavtest {

// The inode of a segment object as the system's name leads to it now; 0 when
// the name leads nowhere.
inline ino_t SegmentInode(const std::string& objectPath) {
    struct stat status {};
    return stat(objectPath.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The System V semaphore of the lock whose lock file is `lockFile`; -1 when
// there is none.
inline int LockSemaphore(const std::string& lockFile) {
    const key_t key = ftok(lockFile.c_str(), 'p');
    return key == -1 ? -1 : semget(key, 1, 0);
}

// Removes the semaphore behind a lock file, as a clean-up tool or a peer
// might. True when there was one.
inline bool RemoveLockSemaphore(const std::string& lockFile) {
    const int semaphore = LockSemaphore(lockFile);
    return semaphore >= 0 && semctl(semaphore, 0, IPC_RMID) == 0;
}

// Writes an empty file at `lockFile` whose key no semaphore holds yet, so a
// test can plant its own semaphore there. The key comes from the low bits of
// the file's inode, and any program on the machine can have a semaphore under
// the key a new file gets. Such a file is kept open (its inode stays taken)
// while another is made in its place. False when no free key came.
inline bool WriteLockFileWithFreeKey(const std::string& lockFile) {
    std::vector<int> taken;
    bool free = false;
    for (int attempt = 0; attempt < 64 && !free; ++attempt) {
        unlink(lockFile.c_str());
        const int fd = open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) break;
        const key_t key = ftok(lockFile.c_str(), 'p');
        free = key != -1 && semget(key, 1, 0) < 0 && errno == ENOENT;
        if (free) {
            close(fd);
        } else {
            taken.push_back(fd);
        }
    }
    if (!free) unlink(lockFile.c_str());
    for (const int fd : taken) close(fd);
    return free;
}

// The entries of `folder` whose names contain `part` (a test's suffix),
// sorted: what a channel leaves in /tmp or /dev/shm.
inline std::vector<std::string> EntriesWith(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Removes every entry of /tmp whose name contains `part`, as a cleaner of
// /tmp or a user might (links are removed, not followed); the names removed.
inline std::vector<std::string> RemoveTmpEntriesWith(const std::string& part) {
    const std::vector<std::string> found = EntriesWith("/tmp", part);
    std::error_code error;
    for (const std::string& name : found) std::filesystem::remove_all("/tmp/" + name, error);
    return found;
}

// The lock semaphores of the lock files in /tmp whose names contain `part`,
// as they are now, removed when this goes (each only while it is still
// under its key). For a test that removes those files, as a cleaner of /tmp
// might, while the semaphores' maker lives on and is killed later: the
// semaphores are then found by no file, and would stay on the machine.
class LockSemaphoresRemovedAtEnd {
public:
    explicit LockSemaphoresRemovedAtEnd(const std::string& part) {
        for (const std::string& name : EntriesWith("/tmp", part)) {
            const key_t key = ftok(("/tmp/" + name).c_str(), 'p');
            const int id = key == -1 ? -1 : semget(key, 1, 0);
            if (id >= 0) m_semaphores.emplace_back(id, key);
        }
    }
    ~LockSemaphoresRemovedAtEnd() {
        for (const auto& [id, key] : m_semaphores) {
            struct semid_ds status {};
            if (semctl(id, 0, IPC_STAT, &status) == 0 && status.sem_perm.__key == key)
                semctl(id, 0, IPC_RMID);
        }
    }
    LockSemaphoresRemovedAtEnd(const LockSemaphoresRemovedAtEnd&) = delete;
    LockSemaphoresRemovedAtEnd& operator=(const LockSemaphoresRemovedAtEnd&) = delete;

    std::size_t count() const { return m_semaphores.size(); }

private:
    std::vector<std::pair<int, key_t>> m_semaphores;
};

// A name suffix unique to this process and object. Every base name handed
// out, and the channel's three segment names, are cleaned up at scope end:
// segment objects unlinked, lock semaphores and lock files removed (a lock's
// creator removes both itself, but a killed server or a test may leave
// them).
class ShmNames {
public:
    ShmNames() {
        static std::atomic<int> counter{0};
        // The run's tag (RunTag) without its dot: names of the channel stay
        // letters, digits and underscores.
        std::string tag = RunTag();
        if (!tag.empty()) tag.back() = '_';
        m_suffix = "_zavtest_" + tag + std::to_string(getpid()) + "_" + std::to_string(counter++);
        m_bases = {DoroSharedMem::kRequestSegmentName, DoroSharedMem::kReplySegmentName,
                   DoroSharedMem::kStreamSegmentName};
    }
    ~ShmNames() {
        for (const std::string& base : m_bases) {
            for (const char* prefix : {"Global\\", "Local\\"}) {
                const std::string full = prefix + base + m_suffix;
                shm_unlink(("/" + full).c_str());
                const std::string lockFile = "/tmp/" + full + "LK.mutex";
                RemoveLockSemaphore(lockFile);
                unlink(lockFile.c_str());
            }
        }
    }
    ShmNames(const ShmNames&) = delete;
    ShmNames& operator=(const ShmNames&) = delete;

    const std::string& suffix() const { return m_suffix; }
    // The name to hand to SharedMem; remembered for clean-up.
    std::string segment(const std::string& base) {
        m_bases.insert(base);
        return base + m_suffix;
    }
    // Name of a global segment, as the system sees it.
    std::string fullName(const std::string& base) const { return "Global\\" + base + m_suffix; }
    std::string objectPath(const std::string& base) const { return "/dev/shm/" + fullName(base); }
    std::string lockFile(const std::string& base) const {
        return "/tmp/" + fullName(base) + "LK.mutex";
    }
    // Name of the segment's lock as a peer's named mutex knows it.
    std::string lockName(const std::string& base) const { return fullName(base) + "LK"; }

private:
    std::string m_suffix;
    std::set<std::string> m_bases;
};

// Maps an existing segment object directly, to inspect or corrupt its bytes
// the way another process could: a peer built to the segment's layout
// reads and writes exactly these bytes.
class RawSegment {
public:
    RawSegment(const std::string& fullName, std::size_t size) : m_size(size) {
        const int fd = shm_open(("/" + fullName).c_str(), O_RDWR, 0);
        if (fd < 0) return;
        void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (address != MAP_FAILED) m_base = static_cast<char*>(address);
    }
    ~RawSegment() {
        if (m_base != nullptr) munmap(m_base, m_size);
    }
    RawSegment(const RawSegment&) = delete;
    RawSegment& operator=(const RawSegment&) = delete;

    bool ok() const { return m_base != nullptr; }
    int32_t word(int offset) const {
        int32_t value;
        std::memcpy(&value, m_base + offset, sizeof value);
        return value;
    }
    void setWord(int offset, int32_t value) { std::memcpy(m_base + offset, &value, sizeof value); }
    std::string bytes(int offset, int count) const { return std::string(m_base + offset, count); }
    void setBytes(int offset, const std::string& bytes) {
        std::memcpy(m_base + offset, bytes.data(), bytes.size());
    }

private:
    std::size_t m_size;
    char* m_base = nullptr;
};

}  // namespace zavtest
