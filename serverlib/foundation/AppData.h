#pragma once
// The per-user application-data folder and temporary folders.

#include <string>

// The folder "<home>/.<folder>" (the home folder itself when folder is
// empty), created with mode 0700 when missing; the path is returned even when
// the folder could not be created. The home folder is $HOME, or "/usr/lib"
// when HOME is unset or empty. company and product are not used.
std::string GetLocalAppdataDirectory(const std::string& company, const std::string& product,
                                     const std::string& folder);
std::string GetAppdataDirectory(const std::string& company, const std::string& product,
                                const std::string& folder);
// The one the tracking server uses for its application-data folder.
std::string GetCommonAppdataDirectory(const std::string& company, const std::string& product,
                                      const std::string& folder);

// Why `path` cannot serve as an application-data folder (it cannot be made,
// is no folder, or cannot be written), as a phrase to follow the folder's
// name, with the system's reason; empty when it can. When the folder is
// missing because one of the calls above failed to make it, the reason is
// that failure's (mkdir's "Permission denied", say).
std::string AppdataDirectoryProblem(const std::string& path);

// $TMPDIR, or "/tmp" when it is unset (an empty value is returned as it is).
std::string GetTempDirectory();
// Creates a new folder named GetTempDirectory() joined with prefix plus six
// characters chosen by mkdtemp, and returns its path; empty on failure.
std::string CreateUniqueDirectory(const std::string& prefix);
// Nothing to clear: every temporary folder is removed by its user.
void ClearTempDirectory();
