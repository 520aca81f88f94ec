#pragma once
// One block of raw bytes that travels as a single binary-chunk message.

#include <cstdint>
#include <memory>

class BinaryChunk {
public:
    BinaryChunk() = default;
    BinaryChunk(const void* data, int32_t length) { Assign(data, length); }

    BinaryChunk(const BinaryChunk&) = delete;
    BinaryChunk& operator=(const BinaryChunk&) = delete;
    BinaryChunk(BinaryChunk&&) noexcept = default;
    BinaryChunk& operator=(BinaryChunk&&) noexcept = default;

    // Frees the old array and copies `length` bytes into a fresh one. A length
    // below 1 leaves the chunk empty: length 0 and no array.
    void Assign(const void* data, int32_t length);

    int32_t Length() const { return m_length; }
    // Null when the chunk has no bytes.
    const char* Data() const { return m_data.get(); }

private:
    int32_t m_length = 0;
    std::unique_ptr<char[]> m_data;
};
