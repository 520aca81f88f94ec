#pragma once
// One named shared-memory segment with its named inter-process lock. The
// segment holds at most one message:
//
//   offset 0  int32  empty-message mark (see below); zero otherwise
//   offset 4  int32  payload length; 0 or negative means no message
//   offset 8  int32  message type
//   offset 12        payload bytes
//
// A message with an empty payload has length 0, which alone would read as "no
// message"; the writer therefore also sets the word at offset 0 to
// kEmptyMessageMark so that the reader still sees it. Non-empty messages leave
// that word at zero.

#include <chrono>
#include <memory>
#include <string>

namespace Poco {
class NamedMutex;
class SharedMemory;
}  // namespace Poco

class SharedMem {
public:
    static constexpr int kHeaderSize = 12;
    static constexpr int kEmptyMessageMark = 1;
    // Longest wait for the segment's lock in one read, write or flush. The
    // lock is held only for one copy in or out; a lock held longer than this
    // belongs to a stuck or hostile process, and the attempt fails instead.
    static constexpr std::chrono::milliseconds kLockWait{2};

    // Outcome of a read that only accepts one message type.
    enum class TakeResult { Taken, Empty, OtherType };

    SharedMem(const std::string& name, bool create, bool global, int size);
    ~SharedMem();

    SharedMem(const SharedMem&) = delete;
    SharedMem& operator=(const SharedMem&) = delete;

    // Opens (or with `create` creates, reuses and zero-fills) the segment
    // "/" + full name and its lock full name + "LK". Never throws; returns
    // the connected flag.
    bool connect(const std::string& name, bool create, bool global, int size);
    // Unmaps the segment (the creating side also removes its name) and closes
    // the lock. Always true.
    bool disconnect();

    // Takes the pending message out of the segment. False when there is none,
    // when the segment is not connected or when its lock fails or cannot be
    // had within kLockWait. A length field
    // larger than the segment is a corrupt message: it is dropped, never copied.
    bool read(int& type, std::string& payload);
    // Like read, but takes the message only when it has `wantedType`; a message
    // of another type stays in place for its own reader.
    TakeResult take(int wantedType, std::string& payload);
    // Stores one message. False when a message is pending and `overwrite` is
    // not set, when the payload does not fit, when the segment is not
    // connected or when its lock fails or cannot be had within kLockWait.
    bool write(int type, const std::string& payload, bool overwrite);
    // Drops a pending message (zeroes the first eight bytes).
    void flush();

    bool isConnected() const { return m_connected; }
    bool isCreator() const { return m_created; }
    const std::string& fullName() const { return m_name; }
    // Largest payload that fits; 0 when not connected.
    int maxPayload() const;

private:
    bool mapSegment(const std::string& objectName, bool create, int size);
    void closeAll();
    bool takeMessage(const int* wantedType, int& type, std::string& payload, bool& otherType);
    // After the lock failed or could not be had: the creating side makes it
    // anew when its semaphore is gone. Always false, for the caller to return.
    bool lockFailed();
    bool lockSemaphoreExists() const;

    std::unique_ptr<Poco::NamedMutex> m_lock;
    std::unique_ptr<Poco::SharedMemory> m_segment;
    int m_size = 0;
    bool m_connected = false;
    bool m_created = false;
    std::string m_name;
};
