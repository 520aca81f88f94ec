#pragma once
// How many bytes an archive reader may still expect from its input. Counts
// and lengths inside a message come from another process; before making
// room for them a reader checks that the message can hold them at all, so a
// corrupt count fails at once instead of demanding a huge allocation.

#include <cstdint>
#include <ios>
#include <streambuf>

namespace Norvek {
namespace Protocol {

class InputBudget {
public:
    // Records where the input of `buffer` ends, when the buffer can tell
    // (string streams and files can; pipes cannot).
    explicit InputBudget(std::streambuf& buffer);

    // True when the end of the input is known.
    bool Known() const { return m_end >= 0; }

    // Bytes between the read position and the end, or -1 when unknown.
    std::streamsize Remaining() const;

    // Refuses `items` values of at least one byte each that cannot all fit
    // in the rest of the input: throws the archive's input-stream error.
    // Does nothing when the end of the input is unknown.
    void Require(std::uint64_t items) const;

private:
    std::streambuf* m_buffer;
    std::streamoff m_end;
};

// Largest piece in which a string of unchecked length is read, so that the
// memory used grows only with the bytes that actually arrive.
constexpr std::size_t kStringChunk = 64 * 1024;

}  // namespace Protocol
}  // namespace Norvek
