#include "foundation/AppData.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

// The calling user's home folder from the user database; empty when there is
// no entry or it names no folder.
std::string HomeFromUserDatabase() {
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (true) {
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr) return std::string();
        return found->pw_dir;
    }
}

std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    // Without HOME the folder would otherwise land below a system folder;
    // the user database still knows the home folder in that case.
    const std::string fromDatabase = HomeFromUserDatabase();
    if (!fromDatabase.empty()) return fromDatabase;
    return "/usr/lib";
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
