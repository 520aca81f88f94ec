#pragma once
// The inter-process lock of one shared-memory segment: the lock file
// "/tmp/" + name + ".mutex" and a System V semaphore of one count keyed on
// that file (ftok with 'p'), taken with undo so that a process that dies
// holding it never leaves it taken. This is how Poco's named mutex is made
// on Linux, so a peer built with it finds and respects the same lock.
//
// The lock has one owner, the side that creates the segment. Only the owner
// makes a missing lock file or semaphore, and when it closes it removes the
// semaphore it made (as Poco's creator does) and the lock file that
// semaphore's key comes from, so that a server's clean end leaves nothing in
// /tmp. A semaphore that a peer made stays, and so does its file: a new
// file would give a new key, and the peer's users would no longer meet the
// others on one lock. A semaphore found under the key of a file the owner
// has just made is no peer's (see Refresh) and counts as made. A side that only attaches never
// creates either: a lock it made would be removed again when it leaves, under the owner's feet.
//
// /tmp is open to every user: the lock file is opened without following a
// link, and only a regular file and a semaphore of this user are used.
//
// The name is looked up again before every use (Refresh), so a semaphore
// that was removed, or replaced by another one, is noticed at once; the
// owner then makes a new one or follows the replacement, the other side
// follows whatever the name leads to.
//
// Not thread-safe: the segment that holds the lock serialises its use.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

class ShmNamedLock {
public:
    // `name` is the lock's name (segment's full name + "LK"). Refresh is
    // called once here; a lock that is not there yet is looked up again at
    // the next use.
    ShmNamedLock(const std::string& name, bool owner);
    ~ShmNamedLock();

    ShmNamedLock(const ShmNamedLock&) = delete;
    ShmNamedLock& operator=(const ShmNamedLock&) = delete;

    // Follows the name to the semaphore it leads to now; the owner creates
    // a missing file or semaphore (with a log line when it replaces one it
    // had). False when there is no usable lock: none exists and this side
    // may not create it, the lock file is a link or no regular file, or the
    // file or the semaphore belongs to another user (see Problem).
    bool Refresh();

    // Takes the lock, waiting at most `wait`. False when it was not had:
    // held elsewhere, gone, or failing.
    bool TryLockFor(std::chrono::milliseconds wait);
    // Gives the lock back. Never fails: a semaphore removed meanwhile has
    // nothing left to give back.
    void Unlock();

    const std::string& FilePath() const { return m_file; }
    // Why the last Refresh found no usable lock; empty when it did.
    const std::string& Problem() const { return m_problem; }
    // The semaphore in use, -1 when there is none.
    int SemaphoreId() const { return m_semaphore; }
    // Whether this side made the semaphore in use (and removes it on close).
    bool MadeSemaphore() const { return m_made; }

private:
    // Opens the lock file (the owner creates it when missing, and then sets
    // `made`) and sets `key` and `file` (its device and inode) from it. The
    // reason when it is not a usable lock file, else empty.
    std::string FileKey(key_t& key, struct stat& file, bool& made) const;
    // The semaphore for `key`, created (as owner) when missing; -1 if none.
    int FindOrCreate(key_t key, bool& created) const;
    void Forget();
    // Removes the lock file when the name still leads to the file that the
    // semaphore in use is keyed on.
    void RemoveFile() const;

    std::string m_name;
    std::string m_file;
    bool m_owner;
    int m_semaphore = -1;
    bool m_made = false;
    // The lock file the semaphore in use is keyed on.
    dev_t m_fileDevice = 0;
    ino_t m_fileInode = 0;
    std::string m_problem;
};
