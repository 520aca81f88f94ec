// One segment of the shared-memory channel: naming, byte layout (also as a
// peer that maps the segment and follows the layout sees it), ownership,
// what happens to empty, oversized and corrupt messages, and a peer that
// removes or replaces the lock, or truncates, replaces, removes or opens up
// the segment.

#include "remote/shm/SharedMem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include <Poco/NamedMutex.h>
#include <gtest/gtest.h>

#include "remote/ShmTestSupport.h"
#include "remote/shm/DoroShmServerChannel.h"

namespace {

constexpr int kSize = 64;
constexpr int kMaxPayload = kSize - SharedMem::kHeaderSize;

using Write = SharedMem::WriteResult;

class ShmChannelSegment : public ::testing::Test {
protected:
    zavtest::ShmNames names;
    const std::string base = "ZAVTEST_SEG";
    std::string name() { return names.segment(base); }

    // One message from `from` to `to`; true when it arrived unchanged.
    static bool Passes(SharedMem& from, SharedMem& to, const std::string& text) {
        if (from.write(3, text, false) != Write::Written) return false;
        int type = 0;
        std::string payload;
        return to.read(type, payload) && type == 3 && payload == text;
    }
};

TEST_F(ShmChannelSegment, ServerCreatesOwnerOnlyZeroedSegmentAndLockByFullName) {
    SharedMem server(name(), true, true, kSize);
    ASSERT_TRUE(server.isConnected());
    EXPECT_TRUE(server.isCreator());
    EXPECT_EQ(server.fullName(), "Global\\" + name());

    struct stat status {};
    ASSERT_EQ(stat(names.objectPath(base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, kSize);
    EXPECT_EQ(stat(names.lockFile(base).c_str(), &status), 0) << "lock named full name + LK";

    SharedMem local(names.segment("ZAVTEST_LOCAL"), true, false, kSize);
    EXPECT_EQ(local.fullName(), "Local\\ZAVTEST_LOCAL" + names.suffix());
}

TEST_F(ShmChannelSegment, MessageUsesTheFixedByteLayoutAndIsTakenOnce) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_TRUE(client.isConnected());
    EXPECT_FALSE(client.isCreator());
    EXPECT_FALSE(server.mayHoldMessage());

    ASSERT_EQ(client.write(5, "abc", false), Write::Written);
    EXPECT_TRUE(server.mayHoldMessage());
    zavtest::RawSegment raw(names.fullName(base), kSize);
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.word(0), 0);
    EXPECT_EQ(raw.word(4), 3);
    EXPECT_EQ(raw.word(8), 5);
    EXPECT_EQ(raw.bytes(12, 3), "abc");

    int type = 0;
    std::string payload = "old content";
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(payload, "abc");
    EXPECT_EQ(raw.word(4), 0);
    EXPECT_FALSE(server.mayHoldMessage());
    EXPECT_FALSE(server.read(type, payload)) << "a message is read only once";
}

// A peer built to the layout: it maps the segment, takes the lock as a named
// mutex of its own and reads and writes the fields itself.
TEST_F(ShmChannelSegment, PeerFollowingTheLayoutInteroperates) {
    SharedMem server(name(), true, true, kSize);
    zavtest::RawSegment peer(names.fullName(base), kSize);
    ASSERT_TRUE(peer.ok());
    Poco::NamedMutex peerLock(names.lockName(base));
    // The reserved word is the peer's to leave alone, and ours too: a value
    // in it must neither be taken for a message nor be overwritten.
    peer.setWord(0, 0x5a5a5a5a);

    peerLock.lock();
    peer.setBytes(12, "from peer");
    peer.setWord(4, 9);
    peer.setWord(8, 1);
    peerLock.unlock();
    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(payload, "from peer");
    EXPECT_EQ(peer.word(4), 0) << "taken";

    ASSERT_EQ(server.write(2, "0", false), Write::Written);
    peerLock.lock();
    EXPECT_EQ(peer.word(4), 1);
    EXPECT_EQ(peer.word(8), 2);
    EXPECT_EQ(peer.bytes(12, 1), "0");
    peer.setWord(4, 0);
    peerLock.unlock();
    EXPECT_EQ(peer.word(0), 0x5a5a5a5a) << "reading and writing leave the reserved word alone";

    server.flush();
    EXPECT_EQ(peer.word(0), 0) << "only the clear operation zeroes it";
}

TEST_F(ShmChannelSegment, ReservedWordIsNeverReadAsAMessage) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    zavtest::RawSegment peer(names.fullName(base), kSize);
    ASSERT_TRUE(peer.ok());
    for (int32_t reserved : {1, -1, 0x12345678}) {
        SCOPED_TRACE(reserved);
        peer.setWord(0, reserved);
        peer.setWord(8, 11);
        int type = 0;
        std::string payload;
        EXPECT_FALSE(server.read(type, payload)) << "length 0 is no message";
        EXPECT_EQ(client.write(5, "x", false), Write::Written) << "the segment counts as empty";
        ASSERT_TRUE(server.read(type, payload));
        EXPECT_EQ(payload, "x");
        EXPECT_EQ(peer.word(0), reserved);
    }
}

// Length 0 means "no message", so an empty payload could never be seen by
// the reader: the write says so instead of reporting success.
TEST_F(ShmChannelSegment, EmptyPayloadIsRefusedWithItsOwnResult) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    zavtest::RawSegment peer(names.fullName(base), kSize);
    ASSERT_TRUE(peer.ok());

    EXPECT_EQ(client.write(11, "", false), Write::EmptyPayload);
    EXPECT_EQ(peer.word(0), 0);
    EXPECT_EQ(peer.word(4), 0);
    EXPECT_EQ(peer.word(8), 0) << "nothing is stored";

    ASSERT_EQ(client.write(2, "pending", false), Write::Written);
    EXPECT_EQ(client.write(11, "", true), Write::EmptyPayload);
    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.read(type, payload)) << "an empty overwrite keeps the pending message";
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "pending");

    SharedMem unattached(names.segment("ZAVTEST_NONE"), false, true, kSize);
    EXPECT_EQ(unattached.write(1, "", false), Write::EmptyPayload);
}

TEST_F(ShmChannelSegment, OccupiedSegmentRefusesUnlessOverwriting) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);

    ASSERT_EQ(client.write(1, "first", false), Write::Written);
    EXPECT_EQ(client.write(1, "second", false), Write::Occupied);
    ASSERT_EQ(client.write(4, "third", true), Write::Written);

    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 4);
    EXPECT_EQ(payload, "third");
}

TEST_F(ShmChannelSegment, PayloadMustFitTheSegment) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_EQ(client.maxPayload(), kMaxPayload);

    EXPECT_EQ(client.write(1, std::string(kMaxPayload + 1, 'x'), false), Write::TooLarge);
    EXPECT_EQ(client.write(1, std::string(kMaxPayload + 1, 'x'), true), Write::TooLarge);
    int type = 0;
    std::string payload;
    EXPECT_FALSE(server.read(type, payload)) << "a refused write leaves nothing behind";

    const std::string full(kMaxPayload, 'y');
    ASSERT_EQ(client.write(1, full, false), Write::Written);
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(payload, full);
}

// Length fields that another process may leave: each is read as "no
// message", is never copied from, and does not block the next writer.
TEST_F(ShmChannelSegment, CorruptLengthFieldsNeitherOverReadNorBlock) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    zavtest::RawSegment raw(names.fullName(base), kSize);
    ASSERT_TRUE(raw.ok());
    raw.setWord(0, 77);

    for (int32_t length : {-1, -100000, kMaxPayload + 1, 1 << 30}) {
        SCOPED_TRACE(length);
        raw.setWord(4, length);
        raw.setWord(8, 5);
        int type = -7;
        std::string payload = "kept";
        EXPECT_FALSE(server.read(type, payload));
        EXPECT_EQ(type, -7);
        EXPECT_EQ(payload, "kept");
        EXPECT_EQ(client.write(6, "next", false), Write::Written);
        ASSERT_TRUE(server.read(type, payload));
        EXPECT_EQ(type, 6);
        EXPECT_EQ(payload, "next");
        EXPECT_EQ(raw.word(0), 77) << "dropping a message leaves the reserved word alone";
    }
}

TEST_F(ShmChannelSegment, FlushDropsPendingMessages) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    int type = 0;
    std::string payload;

    for (SharedMem* side : {&server, &client}) {
        ASSERT_EQ(client.write(1, "data", false), Write::Written);
        side->flush();
        EXPECT_FALSE(server.read(type, payload));
        EXPECT_EQ(client.write(1, "after", false), Write::Written);
        client.flush();
    }
}

TEST_F(ShmChannelSegment, TakeLeavesAMessageOfAnotherType) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    std::string payload;

    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::Empty);
    ASSERT_EQ(client.write(2, "0", false), Write::Written);
    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::OtherType);
    int type = 0;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload, "0");

    ASSERT_EQ(client.write(11, "chunk", false), Write::Written);
    EXPECT_EQ(server.take(11, payload), SharedMem::TakeResult::Taken);
    EXPECT_EQ(payload, "chunk");
}

// The lock's semaphore is removed (by a clean-up tool, or by a peer). A
// client that attaches now must not make a lock of its own: it would remove
// it again when it leaves, and the server would keep a dead one. The server
// makes a new lock at its next access, and the client follows it.
TEST_F(ShmChannelSegment, RemovedLockIsMadeAnewByTheServerOnly) {
    SharedMem server(name(), true, true, kSize);
    zavtest::LogCapture log;
    ASSERT_TRUE(zavtest::RemoveLockSemaphore(names.lockFile(base)));
    {
        SharedMem client(name(), false, true, kSize);
        ASSERT_TRUE(client.isConnected());
        EXPECT_EQ(zavtest::LockSemaphore(names.lockFile(base)), -1) << "the client made a lock";
        EXPECT_EQ(client.write(1, "early", false), Write::Unavailable);

        // The server's write (not a poll) notices the missing lock.
        ASSERT_EQ(server.write(2, "made anew", false), Write::Written);
        EXPECT_GE(zavtest::LockSemaphore(names.lockFile(base)), 0);
        EXPECT_NE(log.text().find("Lock " + names.lockName(base) + " was removed; made a new one"),
                  std::string::npos);
        int type = 0;
        std::string payload;
        ASSERT_TRUE(client.read(type, payload));
        EXPECT_EQ(payload, "made anew");
        EXPECT_TRUE(Passes(client, server, "both ways"));
    }
    EXPECT_GE(zavtest::LockSemaphore(names.lockFile(base)), 0) << "the leaving client kept it";
    SharedMem next(name(), false, true, kSize);
    EXPECT_TRUE(Passes(next, server, "next client"));
    EXPECT_TRUE(Passes(server, next, "and back"));
}

// A peer's named mutex makes a new lock after the old one was removed; the
// peer owns it and removes it when it closes. The server follows the lock
// on the segments it only writes, as long as it is there, and makes its own
// once it is gone.
TEST_F(ShmChannelSegment, ReplacedLockIsFollowedOnEveryAccess) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_TRUE(zavtest::RemoveLockSemaphore(names.lockFile(base)));
    {
        Poco::NamedMutex peerLock(names.lockName(base));
        peerLock.lock();
        EXPECT_EQ(server.write(2, "held", false), Write::Unavailable)
            << "the server uses the replacement";
        peerLock.unlock();
        ASSERT_EQ(server.write(2, "free", false), Write::Written);
        int type = 0;
        std::string payload;
        ASSERT_TRUE(client.read(type, payload));
        EXPECT_EQ(payload, "free");
    }
    EXPECT_EQ(zavtest::LockSemaphore(names.lockFile(base)), -1) << "gone with the peer";
    EXPECT_TRUE(Passes(server, client, "after the peer"));
    EXPECT_TRUE(Passes(client, server, "and back"));
}

// The lock file itself is removed (a /tmp clean-up): the server makes a new
// file and lock at its next access, and the attached client follows.
TEST_F(ShmChannelSegment, RemovedLockFileIsMadeAnew) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_EQ(unlink(names.lockFile(base).c_str()), 0);
    EXPECT_EQ(client.write(1, "x", false), Write::Unavailable) << "only the server makes it";
    EXPECT_TRUE(Passes(server, client, "after the file"));
    EXPECT_TRUE(Passes(client, server, "and back"));
    struct stat status {};
    ASSERT_EQ(stat(names.lockFile(base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A lock that another process holds and does not give back (stuck, or
// hostile: the lock's semaphore is open to other users) must not stall the
// reader or the writer: each attempt gives up after a short wait, and the
// channel works again once the lock is free.
TEST_F(ShmChannelSegment, LockHeldElsewhereFailsAttemptsWithoutBlocking) {
    zavtest::ShmNames channelNames;
    DoroShmServerChannel server{0, channelNames.suffix()};
    DoroSharedMem client{DoroSharedMem::CLIENT, channelNames.suffix()};
    ASSERT_TRUE(server.Connected());
    ASSERT_TRUE(client.Connected());
    ASSERT_EQ(client.SendCommandData(1, "request", 0.0), DoroSharedMem::SendResult::Written);

    // Take the request segment's lock the way another process would.
    const std::string requestLock = channelNames.lockFile(DoroSharedMem::kRequestSegmentName);
    const int semaphore = semget(ftok(requestLock.c_str(), 'p'), 1, 0);
    ASSERT_GE(semaphore, 0);
    sembuf take{0, -1, IPC_NOWAIT};
    ASSERT_EQ(semop(semaphore, &take, 1), 0);

    const auto start = std::chrono::steady_clock::now();
    int type = 0;
    std::string payload;
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kNothingArrived);
    EXPECT_EQ(client.SendCommandData(1, "another", 0.01), DoroSharedMem::SendResult::Unavailable);
    // A hang would never get here; the bound is loose on purpose.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    sembuf give{0, 1, IPC_NOWAIT};
    ASSERT_EQ(semop(semaphore, &give, 1), 0);
    EXPECT_EQ(server.WaitForRequest(type, payload), DoroShmServerChannel::kRequestArrived);
    EXPECT_EQ(payload, "request");
}

TEST_F(ShmChannelSegment, AttachingWithoutServerFailsQuietly) {
    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.maxPayload(), 0);
    int type = 0;
    std::string payload;
    EXPECT_EQ(client.write(1, "x", true), Write::Unavailable);
    EXPECT_FALSE(client.read(type, payload));
    client.flush();
    struct stat status {};
    EXPECT_NE(stat(names.lockFile(base).c_str(), &status), 0)
        << "a client that found no segment makes no lock";
}

TEST_F(ShmChannelSegment, AttachingToASmallerObjectIsRefused) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize * 2);
    EXPECT_FALSE(client.isConnected());
}

// A segment of this user that was left open to other users: the server
// makes it anew, owner-only; a client refuses it.
TEST_F(ShmChannelSegment, ObjectOpenToOtherUsersIsNotUsed) {
    const std::string objectName = "/" + names.fullName(base);
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);

    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());

    SharedMem server(name(), true, true, kSize);
    ASSERT_TRUE(server.isConnected());
    struct stat status {};
    ASSERT_EQ(stat(names.objectPath(base).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    SharedMem next(name(), false, true, kSize);
    EXPECT_TRUE(Passes(next, server, "owner-only now"));
}

// What a peer may do to the segment's object after the server started. No
// access may crash (a truncated mapping would kill the process with SIGBUS);
// the server's check makes the name lead to a usable segment of its own
// again, so that a client that attaches now reaches it.
TEST_F(ShmChannelSegment, DamagedSegmentIsRepairedByTheServerCheck) {
    enum class Act {
        Unlink,
        Truncate,
        TruncateToHeader,
        OpenToOthers,
        ReplaceSmall,
        ReplaceUsable
    };
    struct Case {
        const char* what;
        Act act;
        bool accessFails;  // whether the server's own accesses fail until the check
        const char* logged;
    };
    for (const Case& c :
         {Case{"unlink", Act::Unlink, false, " was removed; creating it anew"},
          Case{"truncate to 0", Act::Truncate, true, " is smaller than the segment; creating"},
          Case{"truncate to 8", Act::TruncateToHeader, true, " is smaller than the segment;"},
          Case{"open to others", Act::OpenToOthers, true, " is open to other users; creating"},
          Case{"replace with a small one", Act::ReplaceSmall, false, " was replaced; creating"},
          Case{"replace with a usable one", Act::ReplaceUsable, false,
               " was replaced; using the new one"}}) {
        SCOPED_TRACE(c.what);
        zavtest::LogCapture log;
        SharedMem server(name(), true, true, kSize);
        SharedMem client(name(), false, true, kSize);
        ASSERT_TRUE(client.isConnected());
        const std::string objectName = "/" + names.fullName(base);
        ino_t replacement = 0;
        switch (c.act) {
            case Act::Unlink:
                ASSERT_EQ(shm_unlink(objectName.c_str()), 0);
                break;
            case Act::Truncate:
            case Act::TruncateToHeader:
            case Act::OpenToOthers: {
                const int fd = shm_open(objectName.c_str(), O_RDWR, 0);
                ASSERT_GE(fd, 0);
                if (c.act == Act::OpenToOthers) {
                    ASSERT_EQ(fchmod(fd, 0666), 0);
                } else {
                    ASSERT_EQ(ftruncate(fd, c.act == Act::Truncate ? 0 : 8), 0);
                }
                close(fd);
                break;
            }
            case Act::ReplaceSmall:
            case Act::ReplaceUsable: {
                ASSERT_EQ(shm_unlink(objectName.c_str()), 0);
                const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(ftruncate(fd, c.act == Act::ReplaceSmall ? 16 : kSize), 0);
                close(fd);
                replacement = zavtest::SegmentInode(names.objectPath(base));
                break;
            }
        }

        int type = 0;
        std::string payload;
        if (c.accessFails) {
            EXPECT_EQ(server.write(1, "x", true), Write::Unavailable);
            EXPECT_FALSE(server.read(type, payload));
            EXPECT_EQ(server.take(1, payload), SharedMem::TakeResult::Empty);
            server.flush();
            EXPECT_EQ(client.write(1, "x", true), Write::Unavailable);
            EXPECT_FALSE(client.read(type, payload));
            client.flush();
        }

        ASSERT_TRUE(server.ensureIntact());
        const std::string logged = log.text();
        EXPECT_NE(logged.find("Shared-memory segment " + names.fullName(base) + c.logged),
                  std::string::npos)
            << logged;
        struct stat status {};
        ASSERT_EQ(stat(names.objectPath(base).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        EXPECT_EQ(status.st_size, kSize);
        if (c.act == Act::ReplaceUsable) {
            EXPECT_EQ(status.st_ino, replacement) << "a usable replacement is taken over";
        }
        SharedMem next(name(), false, true, kSize);
        EXPECT_TRUE(Passes(next, server, "to the server"));
        EXPECT_TRUE(Passes(server, next, "from the server"));
        EXPECT_TRUE(server.ensureIntact()) << "a sound segment stays as it is";
        EXPECT_EQ(log.text(), logged) << "and is not logged";
        EXPECT_TRUE(Passes(next, server, "after a second check"));
    }
}

TEST_F(ShmChannelSegment, AttachedSideOnlyReportsItsSegment) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    EXPECT_TRUE(client.ensureIntact());
    const int fd = shm_open(("/" + names.fullName(base)).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    EXPECT_FALSE(client.ensureIntact());
    struct stat status {};
    ASSERT_EQ(stat(names.objectPath(base).c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0) << "only the server repairs";
}

TEST_F(ShmChannelSegment, SecondServerReusesAndZeroFills) {
    SharedMem first(name(), true, true, kSize);
    ASSERT_EQ(first.write(1, "left over", false), Write::Written);

    SharedMem second(name(), true, true, kSize);
    ASSERT_TRUE(second.isConnected());
    int type = 0;
    std::string payload;
    EXPECT_FALSE(first.read(type, payload)) << "both map the same, now zeroed, segment";
    ASSERT_EQ(second.write(2, "shared", false), Write::Written);
    ASSERT_TRUE(first.read(type, payload));
    EXPECT_EQ(payload, "shared");
}

// A writer waiting for its message to be taken tells a reader's take from
// a restarted server's new start, which empties the segment too but never
// reads the message.
TEST_F(ShmChannelSegment, TakenByReaderTellsATakeFromANewStart) {
    SharedMem server(name(), true, true, kSize);
    SharedMem client(name(), false, true, kSize);
    ASSERT_EQ(client.write(1, "command", false), Write::Written);
    EXPECT_FALSE(client.takenByReader(1)) << "still waiting";
    int type = 0;
    std::string payload;
    ASSERT_TRUE(server.read(type, payload));
    EXPECT_TRUE(client.takenByReader(1));
    EXPECT_FALSE(client.takenByReader(2)) << "not a message of that type";

    ASSERT_EQ(client.write(1, "command", false), Write::Written);
    SharedMem restarted(name(), true, true, kSize);
    ASSERT_TRUE(restarted.isConnected());
    EXPECT_FALSE(client.mayHoldMessage());
    EXPECT_FALSE(client.takenByReader(1)) << "emptied by the new start, not taken";
}

TEST_F(ShmChannelSegment, ServerRemovesTheSegmentNameOnDisconnect) {
    SharedMem server(name(), true, true, kSize);
    EXPECT_TRUE(server.disconnect());
    EXPECT_FALSE(server.isConnected());
    struct stat status {};
    EXPECT_NE(stat(names.objectPath(base).c_str(), &status), 0);

    SharedMem client(name(), false, true, kSize);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(ShmChannelSegment, ServerLeavesAReplacementsNameInPlace) {
    SharedMem server(name(), true, true, kSize);
    const std::string objectName = "/" + names.fullName(base);
    ASSERT_EQ(shm_unlink(objectName.c_str()), 0);
    const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    server.disconnect();
    struct stat status {};
    EXPECT_EQ(stat(names.objectPath(base).c_str(), &status), 0) << "not the server's to remove";
}

}  // namespace
