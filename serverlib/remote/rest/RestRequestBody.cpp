/*
 * Decides from a request's headers how its body is delimited, then takes exactly that many bytes
 * off the session. Check settles the framing without touching the connection, and Read relies on
 * its result without checking the status again. A declared length is held against the limit in
 * Check, while a chunked body's size shows only as it is read, so there the limit goes to the
 * chunk reader.
 */
#include "remote/rest/RestRequestBody.h"

#include <algorithm>
#include <vector>

#include <Poco/String.h>

#include "remote/rest/RestChunkedBody.h"

namespace Norvek {

namespace {

using Status = RestRequestBody::Status;

std::vector<std::string> HeaderValues(const Poco::Net::HTTPRequest& request,
                                      const std::string& name) {
    std::vector<std::string> values;
    // Walks on from the first match while the name stays the same, which relies on the collection
    // keeping equal names side by side.
    for (auto it = request.find(name); it != request.end() && Poco::icompare(it->first, name) == 0;
         ++it) {
        values.push_back(Poco::trim(it->second));
    }
    return values;
}

// A decimal length of at most 18 digits, nothing else.
bool ParseLength(const std::string& text, std::uint64_t& length) {
    // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits; leading zeros
    // count towards the eighteen.
    if (text.empty() || text.size() > 18) return false;
    length = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Appends exactly `count` bytes; false when the connection ended first.
bool ReadExactly(RestServerSession& session, std::uint64_t count, std::string& text) {
    char buffer[4096];
    while (count > 0) {
        // A read may give fewer bytes than asked, so the rest is asked for again: 5000 bytes take
        // at least two reads, of 4096 and 904 at most.
        const int n = session.ReadSome(
            buffer, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof buffer, count)));
        if (n <= 0) return false;
        text.append(buffer, static_cast<std::size_t>(n));
        count -= static_cast<std::uint64_t>(n);
    }
    return true;
}

Status ReadChunked(RestServerSession& session, std::size_t limit, std::string& text) {
    // No byte past the body's end is read: the next request follows it.
    RestChunkedBody body(limit);
    char buffer[4096];
    while (body.State() == Status::Incomplete) {
        const std::size_t wanted = std::min(sizeof buffer, body.Wanted());
        const int n = session.ReadSome(buffer, static_cast<std::streamsize>(wanted));
        if (n <= 0) return Status::Incomplete;
        body.Feed(buffer, static_cast<std::size_t>(n), &text);
    }
    return body.State();
}

}  // namespace

RestRequestBody::Framing RestRequestBody::Check(const Poco::Net::HTTPRequest& request,
                                                std::size_t limit) {
    Framing framing;
    const std::vector<std::string> codings = HeaderValues(request, "Transfer-Encoding");
    const std::vector<std::string> lengths = HeaderValues(request, "Content-Length");
    if (!codings.empty()) {
        // Only plain chunked coding is understood; with a length beside it
        // a peer could read the body differently.
        if (codings.size() != 1 || Poco::icompare(codings[0], "chunked") != 0 || !lengths.empty()) {
            framing.status = Status::Malformed;
            return framing;
        }
        framing.chunked = true;
        return framing;
    }
    for (const std::string& text : lengths) {
        std::uint64_t length = 0;
        // The first length has nothing to be compared with; later ones must equal it, so "5" and
        // "5" pass but "5" and "6" do not.
        if (!ParseLength(text, length) || (&text != &lengths.front() && length != framing.length)) {
            framing.status = Status::Malformed;
            return framing;
        }
        framing.length = length;
    }
    // A length equal to the limit still passes.
    if (framing.length > limit) framing.status = Status::TooLarge;
    return framing;
}

RestRequestBody::Status RestRequestBody::Read(RestServerSession& session, const Framing& framing,
                                              std::size_t limit, std::string& text) {
    text.clear();
    if (framing.chunked) return ReadChunked(session, limit, text);
    // Without a body the length is 0, so this completes without reading.
    return ReadExactly(session, framing.length, text) ? Status::Complete : Status::Incomplete;
}

}  // namespace Norvek
