#pragma once
// The update check's fetch: a plain HTTP/1.1 GET over an IPv4 TCP socket,
// with 2-second limits on the connection and on every wait for the reply.

#include <string>

// The port the fetch connects to: 80, or the value of the test-only
// environment variable ZAV_CLIENT_UPDATE_PORT (1 to 65535) when it is set.
int UpdateFetchPort();

// Fetches "http://host/path" (the "http://" may be left out; no port can be
// given). True with `body` filled when the server answered with status 200
// and the whole body arrived (up to its Content-Length, through its chunks,
// or up to the end of the connection); false on any failure, with `body`
// left unchanged. The body ends at its first NUL byte.
bool HttpGet(const std::string& url, std::string& body);
