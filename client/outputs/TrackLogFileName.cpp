/*
 * Builds log file names by splitting a path and joining its parts again around a time stamp or a
 * counter.
 */
#include "outputs/TrackLogFileName.h"

#include <cstdio>

namespace {

struct PathParts {
    std::string folder;     // with its closing "/", empty without a folder
    std::string stem;       // the base name without its extension
    std::string extension;  // with its dot; empty without one
};

PathParts SplitPath(const std::string& path) {
    PathParts parts;
    const std::size_t slash = path.rfind('/');
    const std::size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    parts.folder = path.substr(0, baseStart);
    // The dot is sought in the base name only, so "a.b/log" has the stem "log" and no extension.
    const std::string base = path.substr(baseStart);
    const std::size_t dot = base.rfind('.');
    // "." and ".." are names, not extensions.
    if (dot == std::string::npos || base == "." || base == "..") {
        parts.stem = base;
    } else {
        parts.stem = base.substr(0, dot);
        parts.extension = base.substr(dot);
    }
    return parts;
}

}  // namespace

std::string StampedLogFileName(const std::string& file, const std::tm& when) {
    char stamp[64];
    // When strftime returns 0 the buffer's contents are unspecified, so it is emptied and the name
    // goes without a stamp.
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S ", &when) == 0) stamp[0] = '\0';
    const PathParts parts = SplitPath(file);
    // The given extension is dropped: "run.txt" ends in "run.csv".
    return parts.folder + stamp + parts.stem + ".csv";
}

std::string KeepBothLogFileName(const std::string& file,
                                const std::function<bool(const std::string&)>& exists) {
    const PathParts parts = SplitPath(file);
    std::string current = file;
    // Each try starts from the original stem: "a.csv", "a (1).csv", "a (2).csv". The loop ends
    // only when exists returns false.
    for (long n = 1; exists(current); ++n) {
        current = parts.folder + parts.stem + " (" + std::to_string(n) + ")" + parts.extension;
    }
    return current;
}
