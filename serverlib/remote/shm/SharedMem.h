#pragma once
// One named shared-memory segment with its named inter-process lock. The
// segment holds at most one message, in a layout that is exact to the byte
// and that the peer process relies on:
//
//   offset 0  int32  reserved: zero, never read or written except by flush
//   offset 4  int32  payload length; 0 or negative means no message
//   offset 8  int32  message type
//   offset 12        payload bytes
//
// A message therefore cannot have an empty payload (length 0 reads as "no
// message"); write refuses one with a result of its own.
//
// The peer is another process that may misbehave: it may hold the lock, or
// remove or replace it, and it may truncate, replace, unlink or open up the
// segment's object. Every access looks the lock up by its name and checks the
// object's size and access rights with fstat before it touches the bytes.
// The bytes are copied with pread and pwrite on the object's descriptor
// rather than through a mapping: a mapping touched beyond the object's end
// kills the process with SIGBUS, so a peer that cuts the object short
// between the check and the copy could still kill it; a short pread or
// pwrite only fails the access. The peer sees the same bytes either way.
// The creating side repairs the segment and its lock in ensureIntact.
//
// Thread-safe: every operation holds the segment's own mutex, so the
// creating side may repair a segment that another thread of the process is
// writing. Lock order: this mutex, then the named lock.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "remote/shm/ShmNamedLock.h"

class SharedMem {
public:
    static constexpr int kHeaderSize = 12;
    // Longest wait for the segment's lock in one read, write or flush. The
    // lock is held only for one copy in or out; a lock held longer than this
    // belongs to a stuck or hostile process, and the attempt fails instead.
    static constexpr std::chrono::milliseconds kLockWait{2};

    // Outcome of a read that only accepts one message type.
    enum class TakeResult { Taken, Empty, OtherType };

    // Outcome of a write. Only Written means that the reader can take it.
    enum class WriteResult {
        Written,
        // A message waits and overwrite was not set (or, for a timed send,
        // the reader did not take it in time).
        Occupied,
        // Length 0 is the layout's "no message": the reader would never see
        // it, so it is not stored.
        EmptyPayload,
        // Larger than the segment's payload area.
        TooLarge,
        // Not connected, or the lock or the segment's object is not usable
        // at the moment.
        Unavailable,
    };

    SharedMem(const std::string& name, bool create, bool global, int size);
    // A segment that is not opened at all, with `problem` as the reason
    // (its channel's end is claimed by another process): nothing of the
    // segment or its lock is touched.
    static std::unique_ptr<SharedMem> Unopened(const std::string& name, bool global,
                                               const std::string& problem);
    ~SharedMem();

    SharedMem(const SharedMem&) = delete;
    SharedMem& operator=(const SharedMem&) = delete;

    // Opens (or with `create` creates or reuses, and zero-fills) the segment
    // "/" + full name and its lock full name + "LK". Only the creating side
    // creates the lock, and it fails when the lock is not usable (see
    // ShmNamedLock). Never throws; returns the connected flag, and problem()
    // tells why it is false.
    bool connect(const std::string& name, bool create, bool global, int size);
    // Unmaps the segment (the creating side also removes its name, when the
    // name still leads to this segment) and closes the lock. Always true.
    bool disconnect();

    // Takes the pending message out of the segment. False when there is none,
    // when the segment is not connected or not usable, or when its lock
    // fails or cannot be had within kLockWait. A length field larger than the
    // segment is a corrupt message: it is dropped, never copied.
    bool read(int& type, std::string& payload);
    // A look at the length field without the segment's lock: false when the
    // segment holds no message. A reader waiting for the next message polls
    // with this (one pread) and takes the lock only when something is there;
    // a torn or stale look only costs one locked read that finds nothing.
    bool mayHoldMessage();
    // Whether a message of `type` left the segment through its reader: the
    // segment is empty and its type word still holds `type` (taking a
    // message clears only the reserved word and the length). A segment that
    // its creating side made anew is zero-filled, type word and all, so a
    // restarted peer's new segment is not taken for a reader that took the
    // message. A look without the lock, as mayHoldMessage.
    bool takenByReader(int type);
    // The type of the pending message, left in place for its reader. False
    // when there is none (or the segment cannot be examined now).
    bool peekType(int& type);
    // Like read, but takes the message only when it has `wantedType`; a message
    // of another type stays in place for its own reader.
    TakeResult take(int wantedType, std::string& payload);
    // Stores one message unless a message is pending and `overwrite` is not
    // set.
    WriteResult write(int type, const std::string& payload, bool overwrite);
    // Drops a pending message (zeroes the first eight bytes).
    void flush();

    // Creating side: makes sure that peers that open the segment and its
    // lock by name meet this side. A segment whose name was removed, whose
    // object was opened to other users or shrank, is created anew; one whose
    // name now leads to another usable segment of this user takes that one
    // over; each with a log line. The lock is looked up and made anew when
    // gone. False when the segment is not usable even so. An attaching
    // side only reports whether its segment is usable.
    bool ensureIntact();

    bool isConnected() const { return m_connected; }
    // Why the last connect failed (the segment or its lock), empty when it
    // did not.
    std::string problem() const;
    bool isCreator() const { return m_created; }
    const std::string& fullName() const { return m_name; }
    // Largest payload that fits; 0 when not connected.
    int maxPayload() const;

private:
    SharedMem() = default;
    bool openObject(bool create, int size);
    // Makes `fd` the segment's object (closing the old one).
    bool useObject(int fd);
    void closeAll();
    bool takeMessage(const int* wantedType, int& type, std::string& payload, bool& otherType);
    // Why the object behind `fd` cannot serve as this segment, or null.
    const char* objectProblem(int fd) const;
    // Why the segment's name does not lead to the mapped object, or null.
    const char* nameProblem() const;
    bool recreate(const char* reason);
    bool adoptReplacement();
    std::string objectName() const { return "/" + m_name; }

    mutable std::mutex m_mutex;
    std::unique_ptr<ShmNamedLock> m_lock;
    int m_fd = -1;
    int m_size = 0;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_created{false};
    std::string m_name;
    std::string m_problem;
};
