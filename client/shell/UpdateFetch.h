#pragma once
// The update check's fetch of its descriptor, made with the client's HttpGet:
// 2-second limits on the connection and on every pause in the reply, and at
// most 10 s and 256 KiB for the whole reply, so that the check never holds up
// anything for long.

#include <string>

// Where the client looks for its update descriptor. The maker's update
// service is not part of this system: the location is on the reserved
// placeholder host, which no resolver knows, so the check finds nothing
// unless a test points it at a server of its own (ZAV_CLIENT_UPDATE_URL,
// ZAV_CLIENT_UPDATE_PORT).
constexpr const char* kUpdateDescriptorLocation = "http://www.norvek.example/zavsw/zavclient.cfg";

// True for a host under the reserved ".example" domain: a placeholder that
// names no server.
bool IsPlaceholderHost(const std::string& host);

// The port the fetch connects to: 80, or the value of the test-only
// environment variable ZAV_CLIENT_UPDATE_PORT (1 to 65535) when it is set.
int UpdateFetchPort();

// Makes the descriptor location "http://host/path" (the "http://" may be
// left out; no port can be given) into the URL that is fetched, with `port`
// unless it is 80. False, with `fetchUrl` unchanged, for a location without
// a host, without "/" after the host, or with a port of its own.
bool UpdateFetchUrl(const std::string& location, int port, std::string& fetchUrl);

// Fetches the descriptor at `location` from UpdateFetchPort(). True with
// `body` filled when the server answered with status 200 and the whole body
// arrived (up to its Content-Length, through its chunks, or up to the end of
// the connection); the body ends at its first NUL byte. False on any failure,
// with `body` left unchanged and the reason written to the standard error
// stream, except when a placeholder host cannot be looked up: that is the
// normal outcome of the default location and says nothing.
bool FetchUpdateDescriptor(const std::string& location, std::string& body);
