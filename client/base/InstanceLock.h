#pragma once
// One client per user and output block: the first instance holds an advisory
// lock (flock) on "/tmp/zavclient<uid>.lock". The place depends only on the
// real user id, never on the environment ($HOME, $XDG_RUNTIME_DIR, $TMPDIR):
// the output block is one per machine, so starts from a desktop session,
// over ssh, through sudo or from cron must all meet at the same lock. A test
// that moves the block to keys of its own (OutputBlockKeysFromEnvironment)
// gets a lock of its own, "/tmp/zavclient<uid>-<key>.lock". The kernel drops
// the lock when the holder ends in any way, so a file left behind by a dead
// client does not block the next start.
//
// Every user may write to /tmp, so the folder and the file are checked: the
// folder must be one whose entries only their owner may remove (root's
// sticky /tmp), and the file is opened without following links and must be
// a regular file of the user with one link, mode 0600. Anything else found
// under its name (a symbolic link, a named pipe, another user's file, a
// hard link to another file) is no sign of a running client: it is reported
// on the error output and replaced when the user may remove it; otherwise
// the lock is unusable and the problem says what to change and who can
// (another user's entry in the sticky /tmp: an administrator).
//
// Threads: taken and released from the main thread at start and at
// shut-down only; the holder look-ups read only the file system and may be
// called from any thread (the output block's readers use them).

#include <string>

namespace zavclient {

enum class InstanceLockResult {
    kHeld,           // this process holds the lock (also when it held it already)
    kOtherInstance,  // another process holds it
    kUnusable,       // the lock file cannot be made or locked
};

// Takes the lock that guards the output block with segment key `blockKey`.
// For kUnusable, `problem` (when given) gets a text for the user that names
// the file, the reason and what to change.
InstanceLockResult TakeInstanceLock(int blockKey, std::string* problem = nullptr);

// Removes the lock file and gives the lock up; nothing when no lock is held.
void ReleaseInstanceLock();

// The path of the lock file for the output block with key `blockKey`.
std::string InstanceLockPath(int blockKey);

// Who holds the lock file of the output block with key `blockKey`, as the
// kernel's lock list shows it: "process <pid> (<program>)"; empty when no
// holder is listed.
std::string InstanceLockHolder(int blockKey);

// The id of the process that holds that lock file: 0 when the file exists
// and nobody holds it (its client has ended), -1 when there is no such file
// or the kernel's lock list cannot be read.
long InstanceLockHolderPid(int blockKey);

}  // namespace zavclient
