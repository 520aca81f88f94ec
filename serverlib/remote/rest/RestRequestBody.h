#pragma once
// Reads the whole body of a REST request before the request is answered.
//
// Every answer on a kept-alive connection must come after the request's
// last byte: bytes left unread would be taken for the next request, one the
// client never sent as such (a web page can hide a whole request with
// headers of its choosing in a text body). The framing headers are checked
// first, and any framing the server cannot follow exactly (two lengths
// that differ, a length that is no number, a transfer coding other than
// chunked, a length beside chunked coding, a malformed chunk) is refused;
// such a connection is closed after the refusal. A chunked body whose
// framing takes more bytes than its data may (RestChunkedBody) is refused
// as too large.

#include <cstdint>
#include <string>

#include <Poco/Net/HTTPRequest.h>

#include "remote/rest/RestServerSession.h"

namespace Norvek {

class RestRequestBody {
public:
    enum class Status {
        Complete,    // the whole body is in the text (empty when there is none)
        TooLarge,    // longer than the limit; the rest was not read
        Malformed,   // framing headers or chunks the server does not accept
        Incomplete,  // the connection ended or failed before the body did
    };

    struct Framing {
        Status status = Status::Complete;
        bool chunked = false;
        std::uint64_t length = 0;  // the declared length when not chunked
    };

    // The framing that the request's headers declare. A request with
    // neither a length nor chunked coding has no body.
    static Framing Check(const Poco::Net::HTTPRequest& request, std::size_t limit);

    // Reads the body framed as `framing` (which Check found Complete) from
    // the session, at most `limit` bytes. Network errors (a read timeout, a
    // reset) leave as the library's exceptions.
    static Status Read(RestServerSession& session, const Framing& framing, std::size_t limit,
                       std::string& text);
};

}  // namespace Norvek
