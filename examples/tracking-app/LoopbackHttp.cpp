/*
 * Finds and probes loopback TCP ports and performs single blocking HTTP requests on them. A
 * request opens its own socket, sends the whole text, reads until the server closes and only then
 * splits the reply into status and body. Connect hands an open descriptor to its caller, which
 * must close it; failures travel back as return values.
 */
#include "LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace example {

namespace {

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket connected to the loopback port, or -1.
int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const sockaddr_in address = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the peer into an error return; otherwise SIGPIPE could end the process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer closes the connection; false on a timeout or error.
bool ReceiveAll(int fd, std::string& text) {
    // The limit applies to each recv call, not to the reply as a whole; when it expires, recv
    // returns -1 and the function false.
    timeval timeout{};
    timeout.tv_sec = 5;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// "HTTP/1.x NNN ..." and the body after the empty line.
bool ParseReply(const std::string& text, HttpReply& reply) {
    if (text.compare(0, 5, "HTTP/") != 0) return false;
    const std::size_t space = text.find(' ');
    // Three characters must follow the space: in "HTTP/1.0 200" it is at index 8, and 8 + 4 = 12
    // just fits.
    if (space == std::string::npos || space + 4 > text.size()) return false;
    // atoi gives 0 for text that is not a number, which the final test for at least 100 rejects.
    reply.status = std::atoi(text.substr(space + 1, 3).c_str());
    const std::size_t headersEnd = text.find("\r\n\r\n");
    reply.body = headersEnd == std::string::npos ? std::string() : text.substr(headersEnd + 4);
    return reply.status >= 100;
}

}  // namespace

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back.
    // Closing the socket releases the port for the server, so nothing reserves it afterwards.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool LoopbackAccepts(int port) {
    const int fd = Connect(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool HttpGet(int port, const std::string& path, HttpReply& reply, std::string& error) {
    const int fd = Connect(port);
    if (fd < 0) {
        error = "no connection to 127.0.0.1:" + std::to_string(port);
        return false;
    }
    // HTTP/1.0 with "Connection: close" asks the server to close after replying, the only end of
    // reply that ReceiveAll recognises.
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string text;
    const bool received = SendAll(fd, request) && ReceiveAll(fd, text);
    ::close(fd);
    if (!received) {
        error = "no complete reply to GET " + path;
        return false;
    }
    if (!ParseReply(text, reply)) {
        error = "not an HTTP reply: " + text.substr(0, 80);
        return false;
    }
    return true;
}

}  // namespace example
