#pragma once
// A minimal HTTP client for the loopback interface, enough to see that the
// library's REST server answers.

#include <string>

namespace example {

struct HttpReply {
    int status = 0;
    std::string body;
};

// A loopback TCP port that was free a moment ago; 0 when none was found.
int FreeLoopbackPort();

// True when something accepts TCP connections on the loopback port.
bool LoopbackAccepts(int port);

// Sends "GET path" to 127.0.0.1:port and reads the whole reply (the server
// closes the connection after it). False with `error` set when there is no
// connection, no reply within 5 s or no status line.
bool HttpGet(int port, const std::string& path, HttpReply& reply, std::string& error);

}  // namespace example
