#pragma once
// The other processes that hold one shared-memory object of the channel
// open, as the kernel lists them under /proc: the tracking server holds its
// side of the channel for as long as it lives, and a killed server's
// descriptors are closed at once, whatever its segments still look like.
//
// Find looks once, after the handshake, through the descriptors of this
// user's processes (others cannot be read and are passed over);
// StillHeld then only looks at the descriptors found. When nobody could be
// found (no /proc, the peer is this process itself, another user's server)
// nothing is known and StillHeld is true: the caller keeps its other signs.
//
// Thread-safe: a leaf mutex guards the list, so that the status thread, the
// pool thread and the callers' commands may ask at any time.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

class ChannelPeers {
public:
    // Looks for the processes other than this one that hold the object
    // that this process reaches through a descriptor named `path` (as
    // /proc/self/fd shows it, "/dev/shm/..."). Replaces what was found before.
    void Find(const std::string& path);
    // Forgets every peer: nothing is known.
    void Forget();
    // False only when peers were found and none holds the object any more.
    bool StillHeld() const;
    // True only when the last Find could look through this user's processes
    // and found none but this one holding the object, and this one through a
    // single descriptor (its own side of the channel): segments that a
    // killed server left behind, where nobody will ever answer. A server in
    // this very process (as the tests run fake ones) holds descriptors of
    // its own.
    bool NobodyHolds() const;
    // True only when peers were found and every one that still holds the
    // object is stopped (by a signal or a debugger): such a server takes
    // and answers nothing until it goes on.
    bool AllStopped() const;

private:
    struct Holder {
        pid_t pid;
        int fd;
    };
    // Whether `holder`'s descriptor still leads to the object; m_mutex held.
    bool Holds(const Holder& holder) const;

    mutable std::mutex m_mutex;
    std::vector<Holder> m_holders;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    // Whether the last Find looked through /proc, and how many descriptors
    // of this process it found on the object.
    bool m_looked = false;
    int m_ownDescriptors = 0;
};
