#pragma once
// The bytes of a client's next request as they arrive, read off its
// connection without waiting, and whether the request is there for a
// worker to serve: its whole head and whole body, checked by the same
// readers that the worker then uses on the same bytes, so the worker never
// waits on the client. A request that those readers refuse is there too:
// the worker refuses it from the bytes at hand. Requests are small (a head
// of RestRequestHead::kMaxBytes and a body of
// DoroRequestHandler::kMaxBodyBytes at most), so all of one is held in
// memory; past kMaxBytes held (only the chunk framing of an accepted body
// can take it there) the worker reads on by itself, within the request
// deadline.
//
// A head that asks the client to wait for "100 Continue" before it sends its
// body gets that answer once, as soon as the head has been checked: an
// arrival goes on with the connection between the worker and the waiting
// set, and keeps what it has checked and answered.
//
// Not thread-safe: one thread at a time uses an arrival.

#include <cstddef>
#include <string>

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
    // waiting, up to kMaxBytes held, and answers "100 Continue" when it is
    // due. False when the client has ended its side or the connection
    // failed: no more bytes will come.
    bool Receive(int fd);
    // Whether the request can go to a worker: see above.
    bool Ready();

    bool Empty() const { return m_bytes.empty(); }
    // The bytes held, which the arrival then no longer holds.
    std::string Take();

private:
    // Finds the empty line that ends the head, reading lines as
    // RestRequestHead does: blank lines before the request line are passed
    // over. Goes on from where the last call stopped.
    bool FindHeadEnd();
    // Checks the head once it has ended; false when it is refused.
    bool CheckHead();
    bool BodyArrived();
    void SendContinue(int fd);

    std::string m_bytes;
    std::size_t m_lineStart = 0;  // where the line being looked for begins
    bool m_requestLine = false;   // a non-empty line has come
    std::size_t m_headEnd = 0;    // 0 until the head has ended
    bool m_headChecked = false;
    bool m_refused = false;
    RestRequestBody::Framing m_framing;
    bool m_continueDue = false;
};

}  // namespace Norvek
