#pragma once
// An HTTP client for the REST tests: plain requests with the whole answer,
// and event streams read line by line, all on the loopback address.

#include <chrono>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

namespace resttest {

struct Reply {
    int status = 0;
    std::string reason;
    std::string body;
    Poco::Net::HTTPResponse response;

    bool Has(const std::string& header) const { return response.has(header); }
    std::string Header(const std::string& header) const { return response.get(header, ""); }
    // The body's JSON object (null when the body is no object).
    Poco::JSON::Object::Ptr Json() const {
        try {
            return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>();
        } catch (...) {
            return nullptr;
        }
    }
    std::string Message() const {
        auto object = Json();
        return object ? object->optValue<std::string>("message", "<no message>") : "<no json>";
    }
};

struct RequestOptions {
    std::string body;
    bool sendBody = false;  // sends a Content-Length even for an empty body
    std::map<std::string, std::string> headers;
};

inline Reply Http(unsigned short port, const std::string& method, const std::string& path,
                  const RequestOptions& options = {}) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(10, 0));
    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    for (const auto& header : options.headers) request.set(header.first, header.second);
    if (options.sendBody || !options.body.empty()) {
        request.setContentLength(static_cast<std::streamsize>(options.body.size()));
    }
    std::ostream& out = session.sendRequest(request);
    out << options.body;
    Reply reply;
    std::istream& in = session.receiveResponse(reply.response);
    reply.status = reply.response.getStatus();
    reply.reason = reply.response.getReason();
    Poco::StreamCopier::copyToString(in, reply.body);
    return reply;
}

inline Reply Get(unsigned short port, const std::string& path, const RequestOptions& options = {}) {
    return Http(port, "GET", path, options);
}

inline Reply Post(unsigned short port, const std::string& path, const std::string& body = "") {
    RequestOptions options;
    options.body = body;
    options.sendBody = true;
    return Http(port, "POST", path, options);
}

// One connection used for request after request. Each answer is read by its
// Content-Length only, so an answer without one, or a server that closes the
// connection after an answer, shows as a failed next request (status 0).
class KeptConnection {
public:
    explicit KeptConnection(unsigned short port)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", port)), m_in(m_socket) {
        m_socket.setReceiveTimeout(Poco::Timespan(5, 0));
    }

    Reply Request(const std::string& method, const std::string& path) {
        Reply reply;
        try {
            const std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
            m_socket.sendBytes(text.data(), static_cast<int>(text.size()));
            reply.response.read(m_in);
            if (!reply.response.hasContentLength()) return reply;
            reply.body.resize(static_cast<std::size_t>(reply.response.getContentLength64()));
            m_in.read(&reply.body[0], static_cast<std::streamsize>(reply.body.size()));
            if (!m_in) return reply;
            reply.status = reply.response.getStatus();
            reply.reason = reply.response.getReason();
        } catch (const std::exception&) {
            reply.status = 0;
        }
        return reply;
    }

private:
    Poco::Net::StreamSocket m_socket;
    Poco::Net::SocketInputStream m_in;
};

// One open event stream.
class EventStream {
public:
    EventStream(unsigned short port, const std::string& path,
                const std::map<std::string, std::string>& headers = {})
        : m_session("127.0.0.1", port) {
        m_session.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request("GET", path, Poco::Net::HTTPMessage::HTTP_1_1);
        for (const auto& header : headers) request.set(header.first, header.second);
        m_session.sendRequest(request);
        m_in = &m_session.receiveResponse(m_response);
    }

    int Status() const { return m_response.getStatus(); }
    const Poco::Net::HTTPResponse& Response() const { return m_response; }
    std::string Rest() {
        std::string rest;
        Poco::StreamCopier::copyToString(*m_in, rest);
        return rest;
    }
    // The next line without its "\n"; false at the end of the stream.
    bool ReadLine(std::string& line) { return static_cast<bool>(std::getline(*m_in, line)); }
    // The next complete event (its lines up to the empty one), without the
    // final empty line; empty at the end of the stream.
    std::string ReadEvent() {
        std::string event;
        std::string line;
        while (ReadLine(line)) {
            if (line.empty()) return event;
            event += line + "\n";
        }
        return {};
    }
    // Reads until the server ends the stream; true when it did so in time.
    bool WaitForEnd() {
        std::string line;
        try {
            while (ReadLine(line)) {
            }
            return true;
        } catch (...) {
            return false;
        }
    }
    void Close() { m_session.reset(); }

private:
    Poco::Net::HTTPClientSession m_session;
    Poco::Net::HTTPResponse m_response;
    std::istream* m_in = nullptr;
};

}  // namespace resttest
