#include "foundation/AppData.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) : std::string("/usr/lib");
}

std::string MakeAppdataDirectory(const std::string& folder) {
    std::string path = HomeDirectory();
    if (!folder.empty()) path += "/." + folder;
    // An existing folder (or one that cannot be made) is no error here: the
    // caller finds out when it uses the folder.
    mkdir(path.c_str(), 0700);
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
        return "cannot be created: " + std::string(std::strerror(errno));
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
