#pragma once
// Replacing several files as one change: a command that rewrites more than
// one file (the calibration files of a camera pair, say) must leave either
// all of them changed or none, since a tracker that reads half a change runs
// on a set that matches neither the old one nor the new one.

#include <string>
#include <vector>

namespace KOA {

struct FileReplacement {
    std::string path;
    std::string content;
};

// Replaces each file with its content, one after the other, each in one step
// (WriteFileAtomically). Files that already hold their content are left
// alone. When one write fails, the files written before it are given back
// what they held (a file that did not exist is removed again), so that all
// keep their old content; `error` (when given) then names the file that
// could not be written and why, and any file that could not be put back.
// Nothing is written when the old content of a file cannot be read, since it
// could not be put back.
bool WriteFilesTogether(const std::vector<FileReplacement>& files, std::string* error = nullptr);

}  // namespace KOA
