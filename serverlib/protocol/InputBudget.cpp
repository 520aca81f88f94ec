/*
 * Finds the end of a seekable input once, at construction, and later compares the current read
 * position with it, so that a count taken from a message can be refused before memory is set
 * aside. An input that cannot report its positions leaves the end at -1, and the check then lets
 * every count pass.
 */
#include "protocol/InputBudget.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/throw_exception.hpp>

namespace Norvek {
namespace Protocol {

namespace {

constexpr std::ios_base::openmode kIn = std::ios_base::in;

}  // namespace

InputBudget::InputBudget(std::streambuf& buffer) : m_buffer(&buffer), m_end(-1) {
    const std::streampos start = buffer.pubseekoff(0, std::ios_base::cur, kIn);
    if (start == std::streampos(-1)) return;
    const std::streampos end = buffer.pubseekoff(0, std::ios_base::end, kIn);
    // Go back to where reading starts whatever the outcome.
    const std::streampos back = buffer.pubseekpos(start, kIn);
    if (end == std::streampos(-1) || back != start) return;
    m_end = end;
}

std::streamsize InputBudget::Remaining() const {
    if (!Known()) return -1;
    const std::streampos now = m_buffer->pubseekoff(0, std::ios_base::cur, kIn);
    if (now == std::streampos(-1)) return -1;
    // A read position at or beyond the recorded end gives 0, which keeps -1 for "unknown" alone.
    const std::streamoff left = m_end - std::streamoff(now);
    return left > 0 ? static_cast<std::streamsize>(left) : 0;
}

void InputBudget::Require(std::uint64_t items) const {
    const std::streamsize left = Remaining();
    if (left < 0) return;
    // The cast cannot wrap, since negative values returned above. With 10 bytes left, 10 items
    // pass and 11 throw.
    if (items > static_cast<std::uint64_t>(left)) {
        boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error));
    }
}

}  // namespace Protocol
}  // namespace Norvek
