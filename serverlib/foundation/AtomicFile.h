#pragma once
// Replacing a file in one step: the new content goes to a unique temporary
// file in the target's folder, is flushed to disk, and is renamed over the
// target only when every write succeeded; then the folder is flushed, so that
// the rename itself survives a crash of the machine. Readers of the target
// therefore see either the old or the new content, never a half-written file,
// a write that reported success is on disk, and two programs rewriting files
// in the same folder never share a temporary name.
//
// The temporary file of a target "name" is called ".name.tmp." followed by
// six characters chosen by mkstemp. A writer holds an exclusive flock on its
// temporary file until it has been renamed, so that the temporary files that
// a killed writer left behind can be told from those still being written.

#include <string>

namespace KOA {

// Writes `content` to `target` through a temporary file created with mkstemp
// next to it. Returns true when the target now holds exactly `content`, on
// disk. On failure the temporary file is removed and `error` (when given)
// receives a text that names the step that failed; the target is left as it
// was, except when only the last step, the folder's flush, failed: the target
// then holds the new content, which a crash of the machine may take back.
//
// When `target` is a symbolic link, the file it points to is replaced (in its
// own folder) and the link stays. Before writing, temporary files of the same
// target that a killed writer left behind are removed.
bool WriteFileAtomically(const std::string& target, const std::string& content,
                         std::string* error = nullptr);

// The folder part of a path ("." for a bare file name, "/" for a file in the
// root folder).
std::string FolderOfPath(const std::string& path);

// The start of the temporary file names used for `target` (".name.tmp.");
// mkstemp's six characters follow it.
std::string TemporaryPrefixOf(const std::string& target);

// For tests: the call that flushes the temporary file and then the folder
// (fsync unless replaced), so that a test can see what is flushed and when.
// Null puts fsync back. The replacement is process-wide and is called from
// every thread that writes.
using FlushCall = int (*)(int fd);
void SetFlushForTesting(FlushCall flush);

// For tests: a failure put into chosen writes, as the system gives it when a
// folder or a file cannot be written (EACCES, EPERM) or the file system is
// full (ENOSPC). Every file the tracking core rewrites goes through
// WriteFileAtomically, so one seam reaches them all. The call gets the file
// being replaced (links followed) and the step about to run, and returns the
// errno that step fails with, or 0 to let it run; it also sees every write
// that is let through. Null removes it. Process-wide, called from every
// thread that writes.
enum class AtomicWriteStep { Create, Write, Rename };
using WriteFaultCall = int (*)(const std::string& target, AtomicWriteStep step);
void SetWriteFaultForTesting(WriteFaultCall fault);

}  // namespace KOA
