#include "foundation/AppData.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace {

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) : std::string("/usr/lib");
}

// The folder whose making failed last, with mkdir's reason, kept for
// AppdataDirectoryProblem. Guarded by g_failureMutex (a leaf lock).
std::mutex g_failureMutex;
std::string g_failedPath;
int g_failureReason = 0;

void RecordCreation(const std::string& path, int reason) {
    const std::lock_guard<std::mutex> lock(g_failureMutex);
    g_failedPath = reason != 0 ? path : std::string();
    g_failureReason = reason;
}

std::optional<int> CreationFailure(const std::string& path) {
    const std::lock_guard<std::mutex> lock(g_failureMutex);
    if (g_failedPath.empty() || g_failedPath != path) return std::nullopt;
    return g_failureReason;
}

std::string MakeAppdataDirectory(const std::string& folder) {
    std::string path = HomeDirectory();
    if (!folder.empty()) path += "/." + folder;
    // An existing folder (or one that cannot be made) is no error here: the
    // caller finds out when it uses the folder (AppdataDirectoryProblem).
    const bool made = mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
    RecordCreation(path, made ? 0 : errno);
    return path;
}

}  // namespace

std::string GetLocalAppdataDirectory(const std::string& /*company*/, const std::string& /*product*/,
                                     const std::string& folder) {
    return MakeAppdataDirectory(folder);
}

std::string GetAppdataDirectory(const std::string& /*company*/, const std::string& /*product*/,
                                const std::string& folder) {
    return MakeAppdataDirectory(folder);
}

std::string GetCommonAppdataDirectory(const std::string& /*company*/,
                                      const std::string& /*product*/, const std::string& folder) {
    return MakeAppdataDirectory(folder);
}

std::string AppdataDirectoryProblem(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        // The reason is that of the first call that failed: mkdir's own when
        // it was this folder's making that failed (say "Permission denied"),
        // not the look-up's "No such file or directory" that follows it.
        const int lookUp = errno;
        const int reason = CreationFailure(path).value_or(lookUp);
        return "cannot be created: " + std::string(std::strerror(reason));
    }
    if (!S_ISDIR(status.st_mode)) return "is not a folder";
    // The programs create, rename and rewrite files in it.
    if (access(path.c_str(), W_OK | X_OK) != 0) {
        return "cannot be written: " + std::string(std::strerror(errno));
    }
    return std::string();
}

std::string GetTempDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr ? std::string(tmpdir) : std::string("/tmp");
}

std::string CreateUniqueDirectory(const std::string& prefix) {
    std::string pattern = GetTempDirectory();
    if (!prefix.empty()) {
        const bool folderEndsWithSlash = !pattern.empty() && pattern.back() == '/';
        if (!folderEndsWithSlash && prefix.front() != '/') pattern += '/';
        pattern += prefix;
    }
    pattern += "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return std::string();
    return pattern;
}

void ClearTempDirectory() {}
