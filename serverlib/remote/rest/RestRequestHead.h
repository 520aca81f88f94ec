#pragma once
// Reads the head of one REST request (the request line and the header lines
// up to the empty line) off the session and checks it before the HTTP
// library parses it.
//
// The library is lenient where another reader of the same bytes may differ:
// it takes "Content-Length : 5" (a blank or tab before the colon) for a
// header of another name, drops a line without a colon, and joins a folded
// line (obs-fold: one that begins with a blank or tab) to the header before
// it. A proxy in front may read any of these as a body length that this
// server does not see, and a body would then be served as a request of its
// own. Such heads are refused, as RFC 7230 section 3.2.4 asks: every header
// line is a name made of token characters, right followed by its colon. So
// are heads with a NUL, or a CR that does not end its line, in any line.

#include <cstddef>
#include <string>

#include "remote/rest/RestServerSession.h"

namespace Norvek {

class RestRequestHead {
public:
    enum class Status {
        Read,       // the head is in the text, up to and with its empty line
        Empty,      // the connection ended before the request line
        Ended,      // the connection ended within the head
        Malformed,  // a line as above, or more than kMaxBytes
    };

    // The longest head accepted; browsers send a few kilobytes.
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    // Reads one head, byte for byte as it came (line ends included) from
    // its request line on, into `head`. Network errors (a read timeout, a reset) leave as the
    // library's exceptions.
    static Status Read(RestServerSession& session, std::string& head);

    // True for a header line (without its line end) of a token name right
    // followed by ':'.
    static bool IsHeaderLine(const std::string& line);
    // True for a header line with no NUL and no CR in it: a field line as
    // a head's or a chunked body's trailer must be.
    static bool IsFieldLine(const std::string& line);
    // True for a token character (RFC 9110 tchar).
    static bool IsTokenChar(char c);
};

}  // namespace Norvek
