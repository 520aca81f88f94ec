#pragma once
// A small HTTP server on 127.0.0.1 for the download tests (calibration files,
// the update descriptor). It accepts one connection after another on a port
// of its own, reads each request up to its empty line, remembers it, answers
// and closes the connection. The answer is, by default, the body stored for
// the request's path (200, with a length or in chunks) or 404. A script set
// with Script() replaces that for the following connections: its pieces are
// sent each after its delay, and it may be held until the test releases it.
// In silent mode connections are accepted and never answered.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/TcpTestSupport.h"

namespace zavtest {

class LocalHttpServer {
public:
    struct Piece {
        int delayMs;
        std::string bytes;
    };

    LocalHttpServer() : m_listener(tcptest::BindLoopback(SOCK_STREAM, 0)) {
        m_thread = std::thread([this]() { Serve(); });
    }
    ~LocalHttpServer() {
        m_stop.store(true);
        Release();
        m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return tcptest::PortOf(m_listener); }
    // "http://127.0.0.1:<port>" + prefix.
    std::string Url(const std::string& prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(port()) + prefix;
    }

    // The body served for `path` while no script is set.
    void Put(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = body;
    }
    // Stored bodies are sent in chunked transfer coding instead of with a
    // length.
    void SetChunked(bool chunked) { m_chunked.store(chunked); }
    void SetSilent(bool silent) { m_silent.store(silent); }

    // The reply of the following connections, whatever they ask for; with
    // `hold`, it is sent only after Release().
    void Script(std::vector<Piece> pieces, bool hold = false) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pieces = std::move(pieces);
        m_scripted = true;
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

    // The paths asked for so far.
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // The raw request texts received so far.
    std::vector<std::string> RawRequests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_raw;
    }
    // Connections whose client closed its end after the answer.
    int ClosedByClient() const { return m_closedByClient.load(); }

    // A complete answer with status 200, Content-Length and `body`.
    static std::string Ok(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    }

private:
    void Serve() {
        std::vector<int> silentPeers;
        while (!m_stop.load()) {
            const int peer = tcptest::AcceptWithin(m_listener, 20);
            if (peer < 0) continue;
            if (m_silent.load()) {
                silentPeers.push_back(peer);
                continue;
            }
            Answer(peer);
            ::close(peer);
        }
        for (const int peer : silentPeers) ::close(peer);
    }

    void Answer(int peer) {
        std::string request;
        char buffer[1024];
        while (request.find("\r\n\r\n") == std::string::npos && tcptest::Readable(peer, 2000)) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t first = request.find(' ');
        const std::size_t second = request.find(' ', first + 1);
        const std::string path = first == std::string::npos || second == std::string::npos
                                     ? std::string()
                                     : request.substr(first + 1, second - first - 1);
        std::vector<Piece> pieces;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_raw.push_back(request);
            m_requests.push_back(path);
            if (m_scripted) {
                m_changed.wait(lock, [this] { return !m_hold || m_released || m_stop.load(); });
                pieces = m_pieces;
            } else {
                const auto file = m_files.find(path);
                pieces.push_back({0, file == m_files.end() ? NotFound() : Stored(file->second)});
            }
        }
        for (const Piece& piece : pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(piece.delayMs));
            tcptest::SendBytes(peer, piece.bytes);
        }
        ::shutdown(peer, SHUT_WR);
        // Waits (briefly) for the client's end of the connection.
        for (int waited = 0; waited < 5000 && !m_stop.load(); waited += 20) {
            if (!tcptest::Readable(peer, 20)) continue;
            if (::recv(peer, buffer, sizeof buffer, 0) == 0) ++m_closedByClient;
            break;
        }
    }

    static std::string NotFound() {
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
    }

    std::string Stored(const std::string& body) const {
        if (!m_chunked.load()) {
            return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        }
        std::string answer =
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        // Two chunks, so that the decoder joins them.
        const std::size_t half = body.size() / 2;
        for (const std::string& part : {body.substr(0, half), body.substr(half)}) {
            if (part.empty()) continue;
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", part.size());
            answer += size + part + "\r\n";
        }
        return answer + "0\r\n\r\n";
    }

    int m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_chunked{false};
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_closedByClient{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::string, std::string> m_files;
    std::vector<Piece> m_pieces;
    bool m_scripted = false;
    bool m_hold = false;
    bool m_released = false;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_raw;
    std::thread m_thread;
};

}  // namespace zavtest
