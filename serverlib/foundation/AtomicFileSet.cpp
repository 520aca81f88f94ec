/*
 * Changes a group of files in two passes: the first copies what each file holds into memory, the
 * second writes the new contents in list order. No write starts until the first pass has ended, so
 * a failed read needs no undoing. A failed write ends the second pass and hands the files before
 * it to the undo step, which finds each old content at the same index as its replacement.
 */
#include "foundation/AtomicFileSet.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"

namespace KOA {

namespace {

// What a file held before the change, to put it back.
struct Kept {
    // Tells a missing file from an empty one: undoing removes the first and rewrites the second.
    bool existed = false;
    std::string content;
};

bool Fail(std::string* error, const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
}

// Gives the first `count` files back what they held; the text names every
// file that could not be put back (empty when all were).
std::string PutBack(const std::vector<FileReplacement>& files, const std::vector<Kept>& kept,
                    std::size_t count) {
    std::string failures;
    for (std::size_t i = 0; i < count; ++i) {
        // Must stay the same test as in the write loop.
        if (kept[i].existed && kept[i].content == files[i].content) continue;  // not written
        std::string reason;
        if (kept[i].existed) {
            if (WriteFileAtomically(files[i].path, kept[i].content, &reason)) continue;
        } else if (::unlink(files[i].path.c_str()) == 0 || errno == ENOENT) {
            // A file that is already gone counts as put back.
            continue;
        } else {
            reason = "cannot remove it: " + std::string(std::strerror(errno));
        }
        // The loop goes on after a failure, so one stuck file doesn't keep the others from being
        // restored.
        failures += "; " + files[i].path + " could not be put back (" + reason + ")";
    }
    return failures;
}

}  // namespace

bool WriteFilesTogether(const std::vector<FileReplacement>& files, std::string* error) {
    std::vector<Kept> kept(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        kept[i].existed = !IsMissingFile(files[i].path);
        if (kept[i].existed && !ReadWholeFile(files[i].path, kept[i].content)) {
            return Fail(error, "cannot read " + files[i].path +
                                   " to keep it in case the change must be taken back; "
                                   "no file was changed");
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (kept[i].existed && kept[i].content == files[i].content) continue;
        std::string reason;
        if (WriteFileAtomically(files[i].path, files[i].content, &reason)) continue;
        // With three files and the third failing, i is 2, so files 0 and 1 are put back.
        const std::string failures = PutBack(files, kept, i);
        return Fail(error, "could not write " + files[i].path + " (" + reason + ")" +
                               (failures.empty() ? "; no file was changed" : failures));
    }
    return true;
}

}  // namespace KOA
