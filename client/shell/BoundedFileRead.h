#pragma once
// Reading a small file that the user named: only a regular file is read, and
// only up to a size limit, so that a FIFO, a device or a folder picked by
// mistake gives an error instead of a hang or an endless read.

#include <cstddef>
#include <string>

namespace zavclient {

// The largest calibration file the client reads or downloads.
constexpr std::size_t kMaxCalibrationFileBytes = 1 << 20;

// Reads the whole file into `content`. False, with the reason in `why`, when
// the path cannot be opened, is not a regular file or is larger than `limit`
// bytes.
bool ReadRegularFile(const std::string& path, std::size_t limit, std::string& content,
                     std::string& why);

}  // namespace zavclient
