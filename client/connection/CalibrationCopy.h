#pragma once
// Reading the copy of a camera's calibration that the tracking server leaves
// in its temporary folder for a calibration download. The server hands over
// only the copy's path. Client and server share the machine, but not
// necessarily a HOME: the copy lies in the server's folder, wherever that is,
// and is taken only when everything about it says that the server made it
// for this request.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace Norvek {
namespace Client {

// The name of the server's temporary folder (below its HOME) and the name it
// gives the copy of camera `camera`'s calibration there.
extern const char* const kCalibrationCopyFolderName;
std::string CalibrationCopyName(int camera);

// What a download expects of the copy it is handed.
struct CalibrationCopyRequest {
    // The camera asked for: the copy's name must be the one the server gives
    // that camera's copy.
    int camera = 0;
    // The user the server runs as: the folder and the copy must be theirs.
    uid_t owner = 0;
    // When the client asked: the copy must have been written since (less a
    // few seconds for the file system's coarse clock), so that an old copy
    // that a failed copy left in place is never taken.
    std::chrono::system_clock::time_point asked;
};

// Reads the copy at `path` into `content` when the path is absolute and
// without "." or ".." components; its last component is the request's copy
// name; the folder holding it is named like the server's temporary folder;
// the folder that name leads to (itself, or the one a symbolic link of that
// name points at) belongs to the request's owner and is writable by nobody
// else; and the copy itself is a regular
// file, not a symbolic link, with one link, of the owner, written since the
// request. A path from the peer can therefore never make the client read a
// device, a pipe, another user's file or a file outside the server's
// temporary folder. `content` is replaced only on success. Returns why the
// copy was not taken, an empty text on success.
std::string ReadCalibrationCopy(const std::string& path, const CalibrationCopyRequest& request,
                                std::string& content);

}  // namespace Client
}  // namespace Norvek
