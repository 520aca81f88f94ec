/*
 * Fetches the update descriptor over plain HTTP in one blocking call. The location is first
 * rebuilt into a URL with the port from the environment, then requested under tight limits, and
 * the reply is accepted only with status 200. Failures end in false with a line on the standard
 * error stream, apart from a failed lookup of a placeholder host, which stays silent.
 */
#include "shell/UpdateFetch.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "shell/HttpGet.h"

namespace {

// The agent the maker's web server knows the update check by.
constexpr const char* kUserAgent = "update agent";

zavclient::TransferLimits UpdateLimits() {
    zavclient::TransferLimits limits;
    limits.connectTimeout = std::chrono::seconds(2);
    limits.idleTimeout = std::chrono::seconds(2);
    // However slowly a server trickles its reply, the fetch ends after this.
    limits.totalTimeout = std::chrono::seconds(10);
    // A descriptor is a few hundred bytes; a reply beyond this is none.
    limits.maxBodyBytes = 256 * 1024;
    return limits;
}

}  // namespace

bool IsPlaceholderHost(const std::string& host) {
    const std::string domain = ".example";
    std::string lower;
    for (char c : host) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!lower.empty() && lower.back() == '.') lower.pop_back();
    // The bare domain matches too. The compared suffix includes its dot, so "myexample" does not.
    return lower == domain.substr(1) ||
           (lower.size() > domain.size() &&
            lower.compare(lower.size() - domain.size(), domain.size(), domain) == 0);
}

int UpdateFetchPort() {
    const char* text = std::getenv("ZAV_CLIENT_UPDATE_PORT");
    if (text == nullptr || *text == '\0') return 80;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // Text after the number, as in "8080x", leaves end before the terminator and gives 80. A
    // number too large for long comes back as LONG_MAX and fails the range check.
    if (*end != '\0' || port < 1 || port > 65535) return 80;
    return static_cast<int>(port);
}

bool UpdateFetchUrl(const std::string& location, int port, std::string& fetchUrl) {
    std::string rest = location;
    const std::string scheme = "http://";
    if (rest.compare(0, scheme.size(), scheme) == 0) rest.erase(0, scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string host = rest.substr(0, slash);
    if (host.find(':') != std::string::npos) return false;
    fetchUrl = scheme + host + (port == 80 ? "" : ":" + std::to_string(port)) + rest.substr(slash);
    return true;
}

bool FetchUpdateDescriptor(const std::string& location, std::string& body) {
    std::string url;
    if (!UpdateFetchUrl(location, UpdateFetchPort(), url)) {
        std::fprintf(stderr, "Update check: not a descriptor location: \"%s\"\n", location.c_str());
        return false;
    }
    const zavclient::HttpGetResult reply =
        zavclient::HttpGet(url, UpdateLimits(), nullptr, kUserAgent);
    if (!reply.error.empty()) {
        if (reply.lookupFailed && IsPlaceholderHost(reply.host)) return false;
        std::fprintf(stderr, "Update check: %s\n", reply.error.c_str());
        return false;
    }
    // An error page is no descriptor.
    if (reply.status != 200) {
        std::fprintf(stderr, "Update check: the server answered with status %d\n", reply.status);
        return false;
    }
    // Without a NUL, find gives npos and substr keeps the whole body.
    body = reply.body.substr(0, reply.body.find('\0'));
    return true;
}
