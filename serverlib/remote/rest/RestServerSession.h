#pragma once
// The HTTP library's server session with byte-wise reading opened up, so
// that the REST connection can read request bodies itself (strictly, with a
// limit) rather than through the library's lenient body streams.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/StreamSocket.h>

namespace Norvek {

class RestServerSession : public Poco::Net::HTTPServerSession {
public:
    RestServerSession(const Poco::Net::StreamSocket& socket,
                      Poco::Net::HTTPServerParams::Ptr params)
        : HTTPServerSession(socket, params) {}

    // The next byte, or EOF (-1) when the connection has ended.
    int Get() { return get(); }
    // Up to `length` bytes; 0 when the connection has ended.
    int ReadSome(char* buffer, std::streamsize length) { return read(buffer, length); }
    // Bytes read off the socket and not taken yet.
    int Buffered() const { return buffered(); }
};

}  // namespace Norvek
