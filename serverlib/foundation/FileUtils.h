#pragma once
// Small file and path helpers. They report failure through their result
// (false or an empty text) and throw nothing. Paths are the platform's byte
// strings with "/" as separator.

#include <string>

namespace KOA {

// True when anything exists at the path (file, folder, device, socket;
// symbolic links are followed); false when nothing does or its status cannot
// be read.
bool FileExists(const std::string& path);
bool FileExists(const char* path);
// True only when nothing exists at the path for certain (its status says "no
// such file"); false when something is there or its status cannot be read.
// A writer that replaces a file it could not read uses it to tell a file
// that is still to be made from one that is merely unreadable.
bool IsMissingFile(const std::string& path);

// The text after the last "/" (the whole text without one; empty when the
// path ends in "/").
std::string GetBasename(const std::string& path);
// The text after the last "." of the whole path, with the dot in front when
// withDot is true; empty when the path holds no ".". Folder separators are
// not looked at and the case is kept.
std::string GetExtension(const std::string& path, bool withDot);
// True when GetExtension(path, false) is not empty.
bool FileHasExtension(const std::string& path);
// The text before the last occurrence of the extension text (of "." when it
// is empty); the whole path when it does not occur.
std::string StripExtension(const std::string& path, const std::string& extension);
// The file name without the digits that end its name part: "camera12" gives
// "camera", "img001.png" gives "img.png"; a name without such digits comes
// back unchanged.
std::string StripNumberFromFilename(const std::string& filename);

// Copies the source's bytes to the destination, replacing it. False when the
// source does not exist or cannot be read (the destination is then left as it
// was) or when writing the destination fails.
bool CopyFile(const std::string& source, const std::string& destination);
// Reads every byte of the file into `content`. False when it cannot be opened
// or read (a folder opens but cannot be read).
bool ReadWholeFile(const std::string& path, std::string& content);
// Removes the file (or empty folder). False when the path is empty, nothing
// exists there or the removal fails.
bool DeleteFile(const std::string& path);
// Renames in one step, replacing an existing file at the new path. False on
// failure, for example across file systems.
bool AtomicRename(const std::string& oldPath, const std::string& newPath);

// The full path of the running program; empty when it cannot be read.
std::string GetExecutablePath();

// Paths are byte strings on this platform; both return the path unchanged.
std::string NonUnicodePath(const std::string& path);
std::string UnicodePath(const std::string& path);

}  // namespace KOA
