#pragma once
// Keys of a System V output block of the test's own: unique per process and
// per test, put into the environment the block reads them from, and the
// segment and semaphore set removed again afterwards.

#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "BlockReader.h"
#include "TestSupport.h"
#include "outputs/OutputBlockLayout.h"
#include "outputs/TrackerSharedMemory.h"

namespace zavtest {

class BlockTestKeys {
public:
    BlockTestKeys() {
        static std::atomic<int> counter{0};
        // Far from the product's keys: 0x2Axxxxx0 with the pid and a count.
        const int pid = static_cast<int>(getpid()) & 0xFFFFF;
        segmentKey = NoteRunKey(0x2A000000 | (pid << 4) | ((counter.fetch_add(1) & 0x7) << 1));
        semaphoreKey = segmentKey + 1;
        Remove();
        setenv("ZAV_CLIENT_BLOCK_KEY", std::to_string(segmentKey).c_str(), 1);
        setenv("ZAV_CLIENT_SEM_KEY", std::to_string(semaphoreKey).c_str(), 1);
    }
    ~BlockTestKeys() {
        // The process-wide attachments let go, whatever the test left.
        DetachTrackerSharedMemory();
        // A hold a test left on the block must not keep the client's
        // attachment for the next test.
        if (void* block = br_attach(segmentKey)) {
            br_set_released_word(block, 1);
            br_detach(block);
        }
        ReleaseTrackerSharedMemory();
        Remove();
        unsetenv("ZAV_CLIENT_BLOCK_KEY");
        unsetenv("ZAV_CLIENT_SEM_KEY");
    }
    BlockTestKeys(const BlockTestKeys&) = delete;
    BlockTestKeys& operator=(const BlockTestKeys&) = delete;

    OutputBlockKeys Keys() const {
        OutputBlockKeys keys;
        keys.segmentKey = segmentKey;
        keys.semaphoreKey = semaphoreKey;
        return keys;
    }

    void Remove() const {
        const int segment = shmget(segmentKey, 0, 0);
        if (segment >= 0) shmctl(segment, IPC_RMID, nullptr);
        const int semaphore = semget(semaphoreKey, 0, 0);
        if (semaphore >= 0) semctl(semaphore, 0, IPC_RMID);
    }

    int segmentKey = 0;
    int semaphoreKey = 0;
};

}  // namespace zavtest
