#pragma once
// A small HTTP/1.1 GET for the client's downloads: one request per
// connection ("Connection: close"), plain http only, no redirects, no proxy.
// Every wait is bounded: the connection, each pause between received bytes
// and the whole transfer have time limits, the body has a size limit, and a
// cancel flag set from another thread ends the transfer within about 100 ms.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

namespace zavclient {

struct TransferLimits {
    std::chrono::milliseconds connectTimeout{10000};
    // Longest pause without a received byte.
    std::chrono::milliseconds idleTimeout{15000};
    std::chrono::milliseconds totalTimeout{120000};
    std::size_t maxBodyBytes = 1 << 20;
};

struct HttpGetResult {
    // The status code of the answer, 0 when none was received.
    int status = 0;
    // The body of an answer with status 200 (other answers are not read
    // further than their headers).
    std::string body;
    // Empty when an answer was received whole; otherwise why not.
    std::string error;
    // True when the host name could not be looked up (unknown, or no
    // resolver reachable); no connection was tried.
    bool lookupFailed = false;
    // The host the URL names; empty when the URL was refused.
    std::string host;
};

// Fetches `url` ("http://host[:port]/path"). A URL with another scheme, a
// blank or a control character is refused without a connection. The request
// names `userAgent` as its agent: a fixed text of the caller's, printable
// characters only (it goes into the request as it is).
HttpGetResult HttpGet(const std::string& url, const TransferLimits& limits,
                      const std::atomic<bool>* cancel = nullptr,
                      const std::string& userAgent = "zav-client");

}  // namespace zavclient
