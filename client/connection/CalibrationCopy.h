#pragma once
// Reading the copy of a camera's calibration that the tracking server leaves
// in its temporary folder for a calibration download. The server hands over
// only the copy's path; client and server run on the same machine as the
// same user.

#include <string>

namespace Norvek {
namespace Client {

// The folder in which the tracking server leaves its calibration copies, as
// this user's application-data layout names it.
std::string CalibrationCopyFolder();

// Reads the file at `path` into `content` when it lies directly in `folder`
// (its last component a plain name, not "." or ".."), is a regular file
// reached without following a symbolic link, and belongs to this process's
// user. A path from the peer can therefore never make the client read a
// device, a pipe, another user's file or a file elsewhere. `content` is
// replaced only on success. False for a refused or unreadable file, and for
// one that yields fewer bytes than its size.
bool ReadCalibrationCopy(const std::string& path, const std::string& folder, std::string& content);

}  // namespace Client
}  // namespace Norvek
