/*
 * Copies bytes into an array the chunk owns; `data` must not point into the old one.
 */
#include "remote/shm/BinaryChunk.h"

#include <cstring>

void BinaryChunk::Assign(const void* data, int32_t length) {
    m_data.reset();
    m_length = 0;
    if (length < 1) return;
    m_length = length;
    m_data.reset(new char[static_cast<std::size_t>(length)]);
    std::memcpy(m_data.get(), data, static_cast<std::size_t>(length));
}
