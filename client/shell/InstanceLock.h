#pragma once
// One client per user: the first instance holds an advisory lock (flock) on
// the file "zavclient<uid>.lock" in a folder only the user can write:
// $XDG_RUNTIME_DIR when it is set and private to the user, else the
// application-data folder ($HOME/.zavkesa). The kernel drops the lock when
// the holder ends in any way, so a file left behind by a dead client does not
// block the next start.
//
// The file is opened without following links and must be a regular file of
// the user. Anything else found under its name (a symbolic link, a named
// pipe, another user's file) is no sign of a running client: it is reported
// on the error output and replaced by a fresh lock file.
//
// Threads: called from the main thread at start and at shut-down only.

#include <string>

namespace zavclient {

// True when this process must not run: another process holds the lock, or
// the lock file cannot be made (the reason is printed on the error output).
// False when this process now holds the lock (also when it held it already).
bool AcquireInstanceLock();

// Removes the lock file and gives the lock up; nothing when no lock is held.
void ReleaseInstanceLock();

// The path of the lock file for the current environment and user.
std::string InstanceLockPath();

}  // namespace zavclient
