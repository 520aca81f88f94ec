#pragma once
// Follows a chunked request body as its bytes come, in whatever pieces:
// each byte is looked at once, so the cost of an arrival is that of the
// bytes that arrived, however much of the body came before. The worker's
// reader and the waiting set's check of a body held in memory both use it,
// so they agree on where a body ends and whether it is refused.
//
// Besides the body's data (at most `limit` bytes), the chunk framing may
// take as many bytes again: a body whose framing passes that (many tiny
// chunks) is refused as too large, so that all of a body that can be
// accepted fits in what the server holds of a request.
//
// The framing is read exactly: every line ends with CR LF, and a size is
// followed by nothing or by well-formed extensions; anything else is
// refused as malformed, as a reader in front of the server that read it
// another way would find the body's end elsewhere.
//
// Not thread-safe: one thread at a time uses a reader.

#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/rest/RestRequestBody.h"

namespace Norvek {

class RestChunkedBody {
public:
    using Status = RestRequestBody::Status;

    explicit RestChunkedBody(std::size_t limit);

    // Takes bytes of the body from `data`, up to the body's end or its
    // refusal, and returns how many it took; the data of the chunks is
    // appended to `text` unless that is null.
    std::size_t Feed(const char* data, std::size_t size, std::string* text);
    // Incomplete while the body needs more bytes; then Complete, TooLarge
    // or Malformed.
    Status State() const { return m_state; }
    // How many bytes Feed may be given next without passing the body's
    // end, for a reader that must leave what follows unread; at least 1
    // while the body is Incomplete.
    std::size_t Wanted() const;
    // The most bytes a body takes with its framing.
    std::size_t MaxWireBytes() const { return 2 * m_limit; }

private:
    enum class Phase { Size, Data, DataEnd, Trailer };

    // Takes the bytes of a framing line from `data` (`size` of them at
    // most) up to its end, and looks at the line once it has ended; returns
    // how many it took.
    std::size_t TakeLine(const char* data, std::size_t size);
    // Looks at a line (`length` bytes up to its LF), which must end with CR.
    void EndCrLfLine(const char* line, std::size_t length);
    void EndLine(const char* line, std::size_t length);

    std::size_t m_limit;
    Status m_state = Status::Incomplete;
    Phase m_phase = Phase::Size;
    std::string m_line;             // a line begun in an earlier Feed, without its end
    std::uint64_t m_chunkLeft = 0;  // data bytes of the chunk still to come
    std::size_t m_dataBytes = 0;    // the body's data so far
    std::size_t m_wireBytes = 0;    // all bytes taken, framing included
    int m_trailers = 0;             // trailer lines read
};

}  // namespace Norvek
