#pragma once
// The HTTP library's server session with byte-wise reading opened up, so
// that the REST connection can read request heads and bodies itself
// (strictly, with a limit) rather than through the library's lenient
// reading, and hand a head it has checked back to the library's parser.

#include <chrono>
#include <memory>
#include <string>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "remote/rest/RestSendProgress.h"

namespace Norvek {

class RestServerSession : public Poco::Net::HTTPServerSession {
public:
    RestServerSession(const Poco::Net::StreamSocket& socket,
                      Poco::Net::HTTPServerParams::Ptr params)
        : HTTPServerSession(socket, params) {}
    // A session that reads `bytes` and then the end, to check a request
    // that is held in memory with the same readers.
    explicit RestServerSession(std::string bytes);

    // The next byte, or EOF (-1) when the connection has ended.
    int Get() { return get(); }
    // Up to `length` bytes; 0 when the connection has ended.
    int ReadSome(char* buffer, std::streamsize length) { return read(buffer, length); }
    // Bytes read off the socket and not taken yet.
    int Buffered() const { return buffered(); }
    // The bytes read off the socket and not taken yet, which the session
    // then no longer holds.
    std::string TakeBuffered();

    // Between these two calls the session reads `bytes` (already read off
    // the connection) first, then what it held buffered, and then nothing:
    // the library's parser reads a checked head through it. EndReplay puts
    // what the parser left unread back in front of the connection's further
    // bytes and the connection's socket back in place; false when that
    // cannot be done (the parser stopped early, leaving more than one buffer
    // unread), and the connection must end.
    void BeginReplay(const std::string& bytes);
    bool EndReplay();

    // Bounds every write from now on: a write fails once bytes have waited
    // for the client and it has acknowledged none of them for `bound` (see
    // RestSendProgress), however the write is split and whatever the
    // connection's buffers hold.
    void SetWriteBound(std::chrono::milliseconds bound);
    // True once a write on the connection has failed (the client took
    // nothing within the write bound, or went away).
    bool WriteFailed() const { return m_writeFailed; }
    // Whether the client has taken nothing for the write bound while bytes
    // wait for it; never without a bound. For a writer that does not block
    // (an event stream, whose writes fit the connection's buffers).
    bool ClientStalled();

protected:
    // Every write after a failed one fails at once: an answer's head and
    // body, and a second answer for the failure, would each wait out the
    // write bound again for a client that takes nothing.
    int write(const char* buffer, std::streamsize length) override;

private:
    int WriteWithinBound(const char* buffer, std::streamsize length);

    std::unique_ptr<RestSendProgress> m_progress;  // none until a bound is set
    bool m_writeFailed = false;
    Poco::Net::StreamSocket m_connection;
    // The connection's addresses, for the library's parser during a replay.
    Poco::Net::SocketAddress m_local;
    Poco::Net::SocketAddress m_peer;
};

}  // namespace Norvek
