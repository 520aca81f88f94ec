#pragma once
// Which web pages may drive the tracker through the REST server.
//
// Browsers attach an "Origin" header to cross-site requests, and a page may
// send simple GET and POST requests to any address, the loopback one
// included, without asking first. Without a check, any web site the user
// opens could start, pause or reconfigure the tracker. Requests are
// therefore accepted when they carry no "Origin" (scripts, curl, the SDK),
// when the origin is a loopback page (http or https on "localhost", a
// "*.localhost" name, 127.0.0.0/8 or [::1]), or when the origin is listed
// as allowed. Every other origin, "null" included, is refused.
//
// A page can also make its own host name point at 127.0.0.1 (DNS
// rebinding): its requests then count as same-site and carry no Origin, but
// they still name the page's host in their Host header. A server bound to a
// loopback address therefore serves only requests whose Host is a loopback
// name or address, or the host of a listed origin.

#include <string>
#include <vector>

namespace Norvek {

class RestOriginPolicy {
public:
    // `allowed`: further origins accepted verbatim (scheme, host and port,
    // as browsers send them, e.g. "http://tracker-ui.lan:8080"); "*"
    // accepts every origin. `checkHost`: whether AllowsHost looks at the
    // host at all (true for a server bound to a loopback address).
    explicit RestOriginPolicy(std::vector<std::string> allowed = {}, bool checkHost = false);

    // `origin` is the header's value; `present` tells whether the request
    // carried the header at all.
    bool Allows(bool present, const std::string& origin) const;

    // `host` is the Host header's value: a name or address with or without
    // ":port", an IPv6 address in brackets.
    bool AllowsHost(const std::string& host) const;

    // The host a request names, for AllowsHost: the authority (without
    // user information) of a target in absolute form ("http://host:port/
    // path"), whose Host header the server ignores (RFC 9112 section
    // 3.2.2), empty when such a target names none; otherwise `hostHeader`.
    static std::string RequestHost(const std::string& target, const std::string& hostHeader);

    // True for an http or https origin whose host is a loopback host.
    static bool IsLoopbackOrigin(const std::string& origin);

private:
    std::vector<std::string> m_allowed;
    bool m_checkHost;
};

}  // namespace Norvek
