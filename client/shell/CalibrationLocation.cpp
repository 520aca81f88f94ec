#include "shell/CalibrationLocation.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zavclient {

namespace {

const char* const kDefaultDownloadLocation = "http://www.norvek.example/zavsw/calibrations";

bool IsUnreservedPathByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

std::string PercentEncodePath(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : path) {
        // Unsigned, because a byte above 0x7F in a signed char would give a negative index into
        // kHex. A blank, 0x20, becomes "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreservedPathByte(c)) {
            encoded += ch;
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

std::string CalibrationDownloadLocation() {
    const char* forTests = std::getenv("ZAV_CLIENT_CALIBRATION_URL");
    // A variable that is set but empty counts as unset.
    std::string location =
        forTests != nullptr && *forTests != '\0' ? forTests : kDefaultDownloadLocation;
    while (!location.empty() && location.back() == '/') location.pop_back();
    return location;
}

std::string FolderLocation(const std::string& folder) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    // Without a readable working folder the path stays as given; the
    // retrieval then refuses it, as it refuses any relative file location.
    if (error) absolute = folder;
    // Resolves "." and ".." by text alone, without following links: "/data/a/../b/" ends up as
    // "/data/b".
    std::string path = absolute.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") path.clear();
    return "file://" + PercentEncodePath(path);
}

std::string JoinLocation(const std::string& location, const std::string& name) {
    return location + "/" + name;
}

}  // namespace zavclient
