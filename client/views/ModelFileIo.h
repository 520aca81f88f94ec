#pragma once
// File access for the model files, with every error reported: reading from a
// regular file whose size is known up front (so that lengths and counts in a
// file can be checked against the bytes that are really there before memory
// is reserved for them), and writing a whole file with the write and close
// results checked (so that a full disk is not taken for success).

#include <cstddef>
#include <cstdint>
#include <string>

namespace zavclient {

// Sequential reader of one regular file.
class FileInput {
public:
    FileInput() = default;
    ~FileInput();
    FileInput(const FileInput&) = delete;
    FileInput& operator=(const FileInput&) = delete;

    // False when the path cannot be opened or is not a regular file (a
    // folder, a device or a pipe, which could block or never end).
    bool Open(const std::string& path);

    // Bytes between the read position and the end of the file as it was
    // when opened.
    std::uint64_t Remaining() const { return m_size - m_position; }

    // Reads exactly `count` bytes; false, with nothing promised about
    // `target`, when fewer remain or the read fails.
    bool Read(void* target, std::size_t count);

    // Reads everything that remains.
    bool ReadRest(std::string& text);

private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_position = 0;
};

// Replaces the file at `path` (created with mode 0666 less the umask, or
// truncated) by `bytes`. False when it cannot be opened, a write fails or
// comes back short for good, or the close reports an error.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace zavclient
