#pragma once
// A scripted HTTP server on 127.0.0.1 for the update check's tests: it
// accepts one connection after another on a port of its own, reads each
// request up to its empty line, and answers with the pieces of the current
// script, each sent after its delay, then closes the connection. A script
// may also hold the reply until the test releases it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavtest {

class LocalHttpServer {
public:
    struct Piece {
        int delayMs;
        std::string bytes;
    };

    LocalHttpServer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listener, 8);
        socklen_t length = sizeof(address);
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~LocalHttpServer() {
        m_stop = true;
        Release();
        m_thread.join();
        close(m_listener);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return m_port; }

    // The reply of the following connections; with `hold`, it is sent only
    // after Release().
    void Script(std::vector<Piece> pieces, bool hold = false) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces = std::move(pieces);
        m_hold = hold;
        m_released = false;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }
    // The requests received so far.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Connections whose client closed its end after the reply.
    int ClosedByClient() const { return m_closedByClient.load(); }

    // A complete reply with status 200, Content-Length and `body`.
    static std::string Ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd entry{m_listener, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0) continue;
            const int fd = accept(m_listener, nullptr, nullptr);
            if (fd < 0) continue;
            Answer(fd);
            close(fd);
        }
    }

    void Answer(int fd) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::vector<Piece> pieces;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_requests.push_back(request);
            m_changed.wait(lock, [this] { return !m_hold || m_released || m_stop; });
            pieces = m_pieces;
        }
        for (const Piece& piece : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.delayMs));
            send(fd, piece.bytes.data(), piece.bytes.size(), MSG_NOSIGNAL);
        }
        shutdown(fd, SHUT_WR);
        // Waits (briefly) for the client's end of the connection.
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 5000) > 0 && recv(fd, buffer, sizeof(buffer), 0) == 0)
            ++m_closedByClient;
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_closedByClient{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Piece> m_pieces;
    std::vector<std::string> m_requests;
    bool m_hold = false;
    bool m_released = false;
    std::thread m_thread;
};

}  // namespace zavtest
