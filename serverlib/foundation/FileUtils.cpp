/*
 * Wraps the standard file streams, std::filesystem and a few system calls so that callers get a
 * plain result to test. The path helpers work purely on text and never touch the disk, while
 * CopyFile and DeleteFile first ask FileExists whether there is anything to act on. No state is
 * kept between calls.
 */
#include "foundation/FileUtils.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace KOA {

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    // The overload with an error code reports a failed status query through it instead of
    // throwing.
    const bool exists = std::filesystem::exists(path, error);
    return exists && !error;
}

bool FileExists(const char* path) {
    return path != nullptr && FileExists(std::string(path));
}

bool IsMissingFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // The type decides, not the error code: a missing file may set the code too, while a refused
    // access yields another type.
    return status.type() == std::filesystem::file_type::not_found;
}

std::string GetBasename(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string GetExtension(const std::string& path, bool withDot) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    // For "a.tar.gz" this gives ".gz" or "gz"; a path ending in "." gives an empty text without
    // the dot.
    return path.substr(withDot ? dot : dot + 1);
}

bool FileHasExtension(const std::string& path) {
    return !GetExtension(path, false).empty();
}

std::string StripExtension(const std::string& path, const std::string& extension) {
    // The last occurrence counts wherever it stands, so "a.txt.bak" with ".txt" gives "a".
    const std::size_t found = path.rfind(extension.empty() ? std::string(".") : extension);
    return found == std::string::npos ? path : path.substr(0, found);
}

std::string StripNumberFromFilename(const std::string& filename) {
    // The extension starts at the last "." of the final path component.
    const std::size_t slash = filename.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t stemEnd = filename.rfind('.');
    // A dot in a folder name is no extension: in "run.1/cam12" the stem reaches the end of the
    // text, and the result is "run.1/cam".
    if (stemEnd == std::string::npos || stemEnd < nameStart) stemEnd = filename.size();

    std::size_t digitsStart = stemEnd;
    // Stopping at nameStart keeps digits of folder names. The cast is needed because isdigit is
    // undefined for negative char values.
    while (digitsStart > nameStart &&
           std::isdigit(static_cast<unsigned char>(filename[digitsStart - 1]))) {
        --digitsStart;
    }
    return filename.substr(0, digitsStart) + filename.substr(stemEnd);
}

bool CopyFile(const std::string& source, const std::string& destination) {
    if (!FileExists(source)) return false;
    try {
        // Read the whole source before touching the destination, so that a
        // source that cannot be read never costs the destination its content.
        std::ifstream in(source, std::ios::binary);
        if (!in) return false;
        std::ostringstream content;
        char buffer[65536];
        // The last, shorter block makes read fail yet still has bytes to keep: 70000 bytes arrive
        // as 65536 and then 4464.
        while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
            content.write(buffer, in.gcount());
        }
        // Reaching the end also sets the fail state, so only bad tells a real read error.
        if (in.bad()) return false;

        std::ofstream out(destination, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        const std::string bytes = content.str();
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a write error may show only now; hence the check
        // comes afterwards.
        out.close();
        return !out.fail();
    } catch (...) {
        return false;
    }
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        // These iterators read the stream buffer directly, so an exception from a failed read is
        // not turned into stream state and must be caught here.
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return false;
    }
    return !in.bad();
}

bool DeleteFile(const std::string& path) {
    if (path.empty() || !FileExists(path)) return false;
    return std::remove(path.c_str()) == 0;
}

bool AtomicRename(const std::string& oldPath, const std::string& newPath) {
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

std::string GetExecutablePath() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A link that fills the whole buffer may have been cut short.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::string();
    // readlink adds no terminating zero, so the length has to be passed on.
    return std::string(buffer, static_cast<std::size_t>(length));
}

std::string NonUnicodePath(const std::string& path) {
    return path;
}

std::string UnicodePath(const std::string& path) {
    return path;
}

}  // namespace KOA
