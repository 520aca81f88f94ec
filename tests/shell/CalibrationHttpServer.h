/*
 * One background thread accepts connections and serves them one after another, while the test's
 * thread stores bodies, flips the modes and reads back what was asked. The stored bodies and the
 * request records are shared under one mutex; the stop flag and the modes are atomics. A request
 * is recorded before its answer is sent, so a client that holds its answer will find its request
 * in the records.
 */
#pragma once
// A tiny HTTP server on 127.0.0.1 for the calibration download tests: it
// answers each GET with the body stored for its path (200), or 404, and
// remembers the paths asked for. In silent mode it accepts connections and
// never answers, for the time-out and cancel tests.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection/TcpTestSupport.h"

namespace zavtest {

class CalibrationHttpServer {
public:
    CalibrationHttpServer() : m_listener(tcptest::BindLoopback(SOCK_STREAM, 0)) {
        m_thread = std::thread([this]() { Serve(); });
    }
    ~CalibrationHttpServer() {
        // The thread uses the listener until it returns, so the join has to come before the close.
        m_stop.store(true);
        m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    CalibrationHttpServer(const CalibrationHttpServer&) = delete;
    CalibrationHttpServer& operator=(const CalibrationHttpServer&) = delete;

    // "http://127.0.0.1:<port>" + prefix.
    std::string Url(const std::string& prefix = "") const {
        return "http://127.0.0.1:" + std::to_string(tcptest::PortOf(m_listener)) + prefix;
    }
    void Put(const std::string& path, const std::string& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_files[path] = body;
    }
    // Bodies are sent in chunked transfer coding instead of with a length.
    void SetChunked(bool chunked) { m_chunked.store(chunked); }
    void SetSilent(bool silent) { m_silent.store(silent); }
    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // The raw request texts received.
    std::vector<std::string> RawRequests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_raw;
    }

private:
    void Serve() {
        std::vector<int> silentPeers;
        while (!m_stop.load()) {
            const int peer = tcptest::AcceptWithin(m_listener, 20);
            if (peer < 0) continue;
            // The mode is read once per accepted connection. A silent peer stays open, so its
            // client sees neither data nor a close, until the server stops; it is not recorded and
            // stays unanswered even if the mode is switched off later.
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
        // Reads up to the blank line that ends the headers. If the peer closes or goes quiet
        // first, the partial text is still recorded and answered.
        while (request.find("\r\n\r\n") == std::string::npos && tcptest::Readable(peer, 2000)) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // "GET /a HTTP/1.1" has its spaces at 3 and 6, which gives "/a". With fewer than two
        // spaces the path is empty.
        const std::size_t first = request.find(' ');
        const std::size_t second = request.find(' ', first + 1);
        const std::string path = first == std::string::npos || second == std::string::npos
                                     ? std::string()
                                     : request.substr(first + 1, second - first - 1);
        std::string body;
        bool found = false;
        {
            // The body is copied out under the lock, so a slow send cannot hold up the test's
            // thread.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_raw.push_back(request);
            m_requests.push_back(path);
            const auto file = m_files.find(path);
            found = file != m_files.end();
            if (found) body = file->second;
        }
        std::string answer;
        if (!found) {
            answer =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
        } else if (m_chunked.load()) {
            answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            // Two chunks, so that the decoder joins them.
            const std::size_t half = body.size() / 2;
            for (const std::string& part : {body.substr(0, half), body.substr(half)}) {
                // A chunk of size 0 would end the body early: a one-byte body splits into 0 and 1
                // bytes, and its byte would be lost.
                if (part.empty()) continue;
                char size[32];
                // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                answer += size + part + "\r\n";
            }
            answer += "0\r\n\r\n";
        } else {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body;
        }
        tcptest::SendBytes(peer, answer);
    }

    int m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_chunked{false};
    std::atomic<bool> m_silent{false};
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_raw;
    std::thread m_thread;
};

}  // namespace zavtest
