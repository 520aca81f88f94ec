// The chunked body reader: the worker feeds it a byte at a time off the
// socket, the waiting set whatever arrived at once, and both must find the
// same end, the same refusal and the same data.

#include "remote/rest/RestChunkedBody.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Norvek::RestChunkedBody;
using Status = RestChunkedBody::Status;

constexpr std::size_t kLimit = 1024;

struct Outcome {
    Status state;
    std::size_t taken;
    std::string data;
};

// Feeds `body` in pieces of `piece` bytes (the last may be shorter) until
// the reader stops taking them.
Outcome FeedInPieces(const std::string& body, std::size_t piece) {
    RestChunkedBody reader(kLimit);
    Outcome outcome{Status::Incomplete, 0, {}};
    while (outcome.taken < body.size() && reader.State() == Status::Incomplete) {
        const std::size_t size = std::min(piece, body.size() - outcome.taken);
        outcome.taken += reader.Feed(body.data() + outcome.taken, size, &outcome.data);
    }
    outcome.state = reader.State();
    return outcome;
}

std::string OneByteChunks(std::size_t count) {
    std::string chunks;
    for (std::size_t i = 0; i < count; ++i) chunks += "1\r\na\r\n";
    return chunks;
}

// The last chunk followed by `count` trailer fields of eight bytes each,
// without the empty line that ends them.
std::string Trailers(int count) {
    std::string body = "0\r\n";
    for (int i = 0; i < count; ++i) body += "X-A: 1\r\n";
    return body;
}

TEST(RestChunkedBodyTest, EverySplitOfTheBytesGivesTheSameEndRefusalAndData) {
    // A chunk-size line of 1024 bytes with its CR (the longest taken).
    const std::string longest = "1;" + std::string(1021, 'x');
    const struct {
        const char* name;
        std::string body;
        Status state;
        std::size_t taken;  // bytes up to the end or the refusal
        std::string data;
    } cases[] = {
        {"two chunks, then the next request", "2\r\n{}\r\n3;x=1\r\nabc\r\n0\r\n\r\nGET",
         Status::Complete, 24, "{}abc"},
        {"trailers", "2\r\n{}\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\nGET", Status::Complete, 28, "{}"},
        {"blanks before an extension", "1 \t;ext\r\na\r\n0\r\n\r\n", Status::Complete, 17, "a"},
        {"extensions of every form", "1 ; a = b;c;d=\"x\\\"y;\" ;e=\"\"\r\na\r\n0\r\n\r\n",
         Status::Complete, 37, "a"},
        {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", Status::Complete, 20, "0123456789"},
        {"not yet ended", "2\r\n{}\r\n0\r\n", Status::Incomplete, 10, "{}"},
        {"bad size", "zz\r\n", Status::Malformed, 4, ""},
        {"size with a stray byte", "1x\r\na\r\n", Status::Malformed, 4, ""},
        // Every framing line ends with CR LF, and a size with nothing or
        // whole extensions: a reader in front could end them elsewhere.
        {"size ended by a bare LF", "2\n{}\r\n0\r\n\r\n", Status::Malformed, 2, ""},
        {"data ended by a bare LF", "2\r\n{}\n0\r\n\r\n", Status::Malformed, 6, "{}"},
        {"trailer ended by a bare LF", "0\r\nX-A: 1\n\r\n", Status::Malformed, 10, ""},
        // Trailer fields are read as exactly as a head's, 32 of them at most.
        {"32 trailers", Trailers(32) + "\r\n", Status::Complete, 3 + 32 * 8 + 2, ""},
        {"33 trailers", Trailers(33) + "\r\n", Status::Malformed, 3 + 33 * 8, ""},
        {"NUL in a trailer", std::string("0\r\nX-A: \0\r\n\r\n", 13), Status::Malformed, 11, ""},
        {"CR inside a trailer", "0\r\nX-A: a\rb\r\n\r\n", Status::Malformed, 13, ""},
        {"trailer without a colon", "0\r\nX-A 1\r\n\r\n", Status::Malformed, 10, ""},
        {"blank before a trailer's colon", "0\r\nX-A : 1\r\n\r\n", Status::Malformed, 12, ""},
        {"folded trailer", "0\r\nX-A: 1\r\n 2\r\n\r\n", Status::Malformed, 15, ""},
        {"body ended by a bare LF", "0\r\n\n", Status::Malformed, 4, ""},
        {"CR inside a size line", "1\r;a\r\na\r\n0\r\n\r\n", Status::Malformed, 6, ""},
        {"blank after the size", "11 \r\n", Status::Malformed, 5, ""},
        {"tab after the size", "1\t\r\na\r\n0\r\n\r\n", Status::Malformed, 4, ""},
        {"blank after an extension", "1;a=b \r\na\r\n0\r\n\r\n", Status::Malformed, 8, ""},
        {"quoted extension left open", "11;a=\"x\r\n", Status::Malformed, 9, ""},
        {"quoted pair at the line's end", "1;a=\"x\\\r\na\r\n", Status::Malformed, 9, ""},
        {"extension without a name", "1;=b\r\na\r\n", Status::Malformed, 6, ""},
        {"extension without a value", "1;a=\r\na\r\n", Status::Malformed, 6, ""},
        {"control in a quoted extension", std::string("1;a=\"\x01\"\r\na\r\n"), Status::Malformed,
         9, ""},
        // Leading zeros add nothing to a size, however many there are.
        {"leading zeros", "0000000000000000001\r\na\r\n0\r\n\r\n", Status::Complete, 29, "a"},
        {"leading zeros past the limit", "0000000000000000000401\r\n", Status::TooLarge, 24, ""},
        {"a size past 64 bits", "10000000000000000\r\n", Status::TooLarge, 19, ""},
        {"a size far past 64 bits", std::string(40, 'f') + "\r\n", Status::TooLarge, 42, ""},
        {"data without its line end", "2\r\n{}XX\r\n0\r\n\r\n", Status::Malformed, 9, "{}"},
        {"chunk past the limit", "401\r\n", Status::TooLarge, 5, ""},
        {"size line as long as taken", longest + "\r\na\r\n0\r\n\r\n", Status::Complete, 1023 + 10,
         "a"},
        {"size line longer than taken", longest + "x\r\na\r\n", Status::Malformed, 1024 + 1, ""},
        // 341 whole chunks of six bytes, then two bytes of the next.
        {"framing past twice the limit", OneByteChunks(400), Status::TooLarge, 2 * kLimit,
         std::string(341, 'a')},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece :
             {c.body.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            const Outcome outcome = FeedInPieces(c.body, piece);
            EXPECT_EQ(outcome.state, c.state) << c.name << ", pieces of " << piece;
            EXPECT_EQ(outcome.taken, c.taken) << c.name << ", pieces of " << piece;
            EXPECT_EQ(outcome.data, c.data) << c.name << ", pieces of " << piece;
        }
    }
}

}  // namespace
