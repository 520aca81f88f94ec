#pragma once
// One attachment to the System V output block: the writer side used by the
// client (create, fill slots, words, release) and the reader side offered to
// consumers. The process-wide free functions of TrackerSharedMemory.h work on
// two such objects, one per side.
//
// Slot protocol: each slot's sequence word is odd while the writer fills the
// slot and even once it is done; a reader copies a slot only between two equal
// even readings of that word, so it never accepts a mix of two frames. Every
// access to the shared words is a 32-bit atomic, so readers and the writer
// never race in the language's sense either.
//
// Threads: Create, SignalRunningInstance and Release on one thread (the
// client's main thread); slot writes on another (the pool thread), which must
// have stopped before Release. The attachment address and the semaphore set's
// id are atomics, so the word operations and FreeLockOfEndedReader may be
// called from any thread. m_recoveryMutex (a leaf) keeps the writer's own
// recoveries of the readers' lock apart: FreeLockOfEndedReader's and the
// release's (the one at Create runs before the block is attached, when
// FreeLockOfEndedReader does nothing).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "outputs/OutputBlockLayout.h"

namespace outputblock {
// How long the client's shut-down gives a reader that holds the block
// (released word 0) to let go of it, and how long its release then waits
// for the readers' lock before it removes the semaphore set.
constexpr std::chrono::seconds kReaderReleaseWait{5};
constexpr std::chrono::seconds kReleaseLockWait{1};
}  // namespace outputblock

struct OutputBlockKeys {
    int segmentKey = outputblock::kDefaultSegmentKey;
    int semaphoreKey = outputblock::kDefaultSemaphoreKey;
};

// The keys the process uses: the fixed ones, or for tests the values of
// ZAV_CLIENT_BLOCK_KEY and ZAV_CLIENT_SEM_KEY. False (with a message on
// standard error) when one of those variables is set but is not a number.
bool OutputBlockKeysFromEnvironment(OutputBlockKeys* keys);

// What a reader gets from a target slot.
struct SharedTargetRecord {
    char name[outputblock::kTargetNameSize];
    std::int32_t id;  // the slot number
    float pose[16];
    double timestamp;
};

// What a reader gets from a marker slot.
struct SharedMarkerRecord {
    std::int32_t id;
    float x, y, z;
    double timestamp;
};

class OutputBlock {
public:
    explicit OutputBlock(OutputBlockKeys keys = OutputBlockKeys()) : m_keys(keys) {}
    ~OutputBlock();
    OutputBlock(const OutputBlock&) = delete;
    OutputBlock& operator=(const OutputBlock&) = delete;

    void SetKeys(OutputBlockKeys keys) { m_keys = keys; }
    OutputBlockKeys Keys() const { return m_keys; }
    bool IsAttached() const { return Base() != nullptr; }
    // The attached block's first byte, or null.
    unsigned char* Base() const { return m_base.load(std::memory_order_acquire); }

    // ---- Writer side
    // Creates or reuses the block as its owner (the holder of the instance
    // lock): semaphore set and segment mode 0600, a new semaphore at 1, a
    // segment of another user or of the wrong size refused; clears every valid
    // word and sets alive and released to 1 (released stays 0 on a reused
    // block that a reader still attached holds). A reused set whose lock was left
    // taken by a process that has ended is set free (with a line on standard
    // error).
    bool Create();
    // For a second start of the client: attaches to the existing block
    // without changing anything but the instance word, which becomes 1, then
    // detaches. False when there is no usable block, its client has begun
    // to shut down (alive word 0), or its client does not run (its writer
    // clock older than the limit: stopped, traced or starved), which
    // *notRunning then tells.
    bool SignalRunningInstance(bool* notRunning = nullptr);
    // The first step of the shut-down: the alive word becomes 0, so that
    // readers let go and a second start waits for this client's end
    // instead of asking it to show its window.
    bool AnnounceShutDown();
    // Shut-down step of the release handshake: false while a reader holds
    // the block (released word 0 and another process still attached);
    // otherwise removes the segment, then the semaphore set once it has taken
    // the readers' lock itself (waiting at most a second, so that a reader
    // between its lock and its unlock keeps the set; after that the set is
    // left for the next start, with a line on standard error).
    bool Release();
    // Sets the readers' lock free when the process that took it is known to
    // have ended (a reader killed inside it that locked without SEM_UNDO),
    // with a line on standard error; true when it did. A holder that the
    // kernel cannot name here (one in another process-ID namespace) has not
    // ended. One recoverer at a time frees the lock, in any process, under
    // the set's recovery turn. The client calls it while it
    // runs, so that readers which do not recover such a lock themselves are
    // not shut out until its next start. Cheap: one look at the semaphore
    // while the lock is free.
    bool FreeLockOfEndedReader();
    // Writes the writer clock: the client runs. Every slot write does too;
    // the client's watch calls it at least every 0.1 s.
    bool StampWriterClock();
    // Each slot write stamps the frame clock and the writer clock first.
    bool WriteTarget(const char* name, int id, const float pose[16], double timestamp);
    bool WriteMarker(int slot, int id, float x, float y, float z, double timestamp);
    // Clears the valid word of a target slot the current frame did not write.
    bool InvalidateTarget(int id);
    // Clears the valid words of the marker slots from `slot` on.
    bool InvalidateMarkersFrom(int slot);
    bool SetInstanceSignal(int value);
    int GetInstanceSignal() const;  // -1 when not attached
    bool SetConnectedFlag(int value);

    // ---- Reader side
    // Attaches to the existing block; like the writer it takes only a block
    // and a semaphore set made and owned by this process's user. It never
    // creates either: without a running client it leaves nothing behind.
    //
    // A client that ended without its shut-down (killed, crashed) leaves its
    // block as it was, alive and connected words at 1 and slots valid. The
    // reader tells such a block by what the kernel knows: no other process
    // is attached to it, or the client's instance lock (held from before the
    // block is made until after it is removed) is held by nobody, or its
    // holder when the reader attached has ended. Such a block is treated as
    // one whose client has shut down: Open lets go of it and fails, the
    // connected word and peeks are refused and no slot is valid.
    //
    // A client that cannot run (stopped, traced, starved) cannot clear its
    // slots either: it is not taken as running while its writer clock is
    // older than the limit (OutputBlockLayout.h), and no slot is valid
    // while its frame clock is, so a valid slot is never older than that.
    bool Open();
    bool Detach();
    int IsTargetValid(int slot) const;
    bool AnyTargetValid() const;
    bool AnyMarkerValid() const;
    bool ReadNextTarget(SharedTargetRecord* record);
    bool ReadTarget(int slot, SharedTargetRecord* record);
    bool ReadNextMarker(SharedMarkerRecord* record);
    bool PeekTarget(int slot, SharedTargetRecord* record) const;
    bool GetConnectedFlag(int* value) const;
    // Takes the readers' lock, waiting at most two seconds for another
    // reader; false (with a message) when it could not be had or the client
    // has removed the block. Neither call ends the process; a reader that
    // dies holding the lock gives it back (SEM_UNDO), and a lock left taken
    // by a reader that ended without that is set free (with a line on
    // standard error).
    bool Lock();
    // False (with a message) when the set has gone meanwhile.
    bool Unlock();

private:
    // Whether the block's writer is still there and runs (see Open).
    bool WriterPresent() const;
    // The writer runs and wrote its latest frame within the limit.
    bool PosesCurrent() const;
    // Stamps the frame clock and the writer clock before a slot write.
    void StampSlotWrite();
    // The writer is there and has not begun to shut down.
    bool ClientHolds() const;
    // Copies a valid target slot and clears its valid word.
    bool TakeTarget(int slot, SharedTargetRecord* record);
    bool OpenSemaphore();
    // The reader's way to the set: only an existing one, never created.
    bool OpenExistingSemaphore();
    bool CreateSegment(bool* fresh);
    // Removes the semaphore set when this object made it, and forgets it.
    void RemoveCreatedSemaphore();
    // At release: removes the set once the readers' lock could be taken.
    void RemoveSemaphoreWhenFree();
    void ClearValidWords();
    std::uint32_t* Word(std::size_t byteOffset) const;
    std::uint32_t* TargetSlot(int slot) const;
    std::uint32_t* MarkerSlot(int slot) const;
    bool CopyTarget(int slot, SharedTargetRecord* record, bool requireValid) const;
    bool CopyMarker(int slot, SharedMarkerRecord* record) const;

    OutputBlockKeys m_keys;
    std::atomic<int> m_semaphoreId{-1};
    bool m_createdSemaphore = false;  // made by OpenSemaphore, not found
    int m_segmentId = -1;
    // The reader's: the holder of the client's instance lock when it
    // attached, -1 when there was no lock file.
    std::atomic<long> m_writerPid{-1};
    std::atomic<unsigned char*> m_base{nullptr};
    // Held by the release while it takes the lock to remove the set, and by
    // FreeLockOfEndedReader, which skips its look while the release runs.
    std::mutex m_recoveryMutex;
};
