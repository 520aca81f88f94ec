#pragma once
// The bytes of a client's next request as they arrive, read off its
// connection without waiting, and whether the request is there for a
// worker to serve: its whole head and whole body, checked by the same
// readers that the worker then uses on the same bytes, so the worker never
// waits on the client. A request that those readers refuse is there too:
// the worker refuses it from the bytes at hand. Requests are small (a head
// of RestRequestHead::kMaxBytes and a body of
// DoroRequestHandler::kMaxBodyBytes at most, with as many bytes again of
// chunk framing), so all of one is held in memory: by kMaxBytes held every
// request is there or refused, and a worker never waits for a request's
// bytes. Each arrival is read on from where the last one ended, so it costs
// what arrived, whatever is held already.
//
// A head that asks the client to wait for "100 Continue" before it sends its
// body gets that answer once, as soon as the head has been checked: an
// arrival goes on with the connection between the worker and the waiting
// set, and keeps what it has checked and answered.
//
// Not thread-safe: one thread at a time uses an arrival.

#include <cstddef>
#include <optional>
#include <string>

#include "remote/rest/RestChunkedBody.h"
#include "remote/rest/RestRequestBody.h"

namespace Norvek {

class RestRequestArrival {
public:
    // The most bytes held: the longest head and body accepted, and as much
    // again for a body's chunk framing.
    static const std::size_t kMaxBytes;

    // Begins with bytes already read off the connection.
    explicit RestRequestArrival(std::string bytes = {});

    // Reads what the connection (descriptor `fd`) holds now, without
    // waiting, up to kMaxBytes held and at most `room` bytes more, its
    // memory (Capacity) growing by `memoryRoom` at most, and answers "100
    // Continue" when it is due. False when the client has ended its side
    // or the connection failed: no more bytes will come.
    bool Receive(int fd, std::size_t room = kMaxBytes, std::size_t memoryRoom = kMaxBytes);
    // Whether the last Receive left bytes of a request that is not there
    // yet unread for want of room.
    bool NeedsRoom();
    // The memory the bytes take, which may be more than they are: it grows
    // by half at a time (at least kMinGrowth, at most to kMaxBytes), so
    // that a request read in shares is not copied at every share, but no
    // further than the bytes that have arrived.
    std::size_t Capacity() const;
    // What the memory grows by when it next grows: the room a Receive
    // needs to read on once what it has is full.
    std::size_t GrowthStep() const;
    static constexpr std::size_t kMinGrowth = 512;
    // Drops the bytes held and gives their memory back at once.
    void Drop();
    // Whether the request can go to a worker: see above.
    bool Ready();
    // The bytes still to come of a request whose head declares its body's
    // length; 0 when that is not known (no whole head yet, a chunked body),
    // or the request is there or refused.
    std::size_t DeclaredBytesToCome();
    // Why the request is refused, decided from its head or its chunk
    // framing as soon as the bytes that decide it are there (a chunked body
    // whose framing passed what a body may take is refused before the rest
    // of it comes): whoever holds the connection answers it at once.
    enum class Refusal {
        None,
        Malformed,            // head or framing not read exactly (400)
        TooLarge,             // a body past the limit (413)
        VersionNotSupported,  // an HTTP version other than 1.x (505)
    };
    Refusal Refused();

    // The version the server reads and answers a request line's `version`
    // in: HTTP/1.0 as it is, a higher minor version of HTTP/1 as HTTP/1.1,
    // the highest it has; empty for a version it does not serve.
    static std::string ServedVersion(const std::string& version);

    // Whether the bytes, should no more come, end within a head: anything
    // but blank lines before the head's end (a worker refuses it as
    // malformed; blank lines alone, or a body cut short, get no answer).
    bool HeadCutShort() const;

    bool Empty() const { return m_bytes.empty(); }
    std::size_t Size() const { return m_bytes.size(); }
    // The bytes held.
    const std::string& Bytes() const { return m_bytes; }
    // Bytes of the body that the body's reader has looked at so far, all
    // arrivals together: the reader's cost.
    std::size_t BodyBytesRead() const { return m_bodyBytesRead; }
    // The bytes held, which the arrival then no longer holds.
    std::string Take();

private:
    // Finds the empty line that ends the head, reading lines as
    // RestRequestHead does: blank lines before the request line are passed
    // over. Goes on from where the last call stopped looking.
    bool FindHeadEnd();
    // Checks the head once it has ended: why it is refused, if it is.
    Refusal CheckHead();
    bool BodyArrived();
    void SendContinue(int fd);
    // Appends `size` bytes read off `fd`, the memory growing when full by
    // GrowthStep at most, or to what has arrived on `fd` when less.
    void Append(int fd, const char* data, std::size_t size);

    std::string m_bytes;
    std::size_t m_lineStart = 0;  // where the line being looked for begins
    std::size_t m_lookedAt = 0;   // where the look for its end goes on
    bool m_requestLine = false;   // a non-empty line has come
    std::size_t m_headEnd = 0;    // 0 until the head has ended
    bool m_headChecked = false;
    Refusal m_refusal = Refusal::None;
    RestRequestBody::Framing m_framing;
    bool m_continueDue = false;
    // A chunked body's reader, and where its next bytes begin.
    std::optional<RestChunkedBody> m_chunks;
    std::size_t m_bodyRead = 0;
    std::size_t m_bodyBytesRead = 0;
    bool m_outOfRoom = false;  // the last Receive stopped at its room
};

}  // namespace Norvek
