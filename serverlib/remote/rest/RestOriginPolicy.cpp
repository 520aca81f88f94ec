#include "remote/rest/RestOriginPolicy.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>

namespace Norvek {

namespace {

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A host name, an IPv4 address or (without its brackets) an IPv6 address
// holds these characters only. The address parser stops at the first
// character it does not expect (a blank, say) and takes what came before,
// so a host with a trailing word must be refused before it gets there.
bool IsHostText(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' ||
               c == '_' || c == ':';
    });
}

bool IsLoopbackHost(const std::string& host) {
    if (!IsHostText(host)) return false;
    const std::string lower = Poco::toLower(host);
    if (lower == "localhost" || EndsWith(lower, ".localhost")) return true;
    Poco::Net::IPAddress address;
    // Poco::URI keeps the brackets of an IPv6 host off the host text.
    if (!Poco::Net::IPAddress::tryParse(lower, address)) return false;
    return address.isLoopback();
}

bool AllDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The host part of a Host header's value; false when the value is no host
// with an optional port.
bool HostName(const std::string& value, std::string& name) {
    std::string port;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos) return false;
        name = value.substr(1, close - 1);
        const std::string rest = value.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        if (!rest.empty()) port = rest.substr(1);
    } else {
        const std::size_t colon = value.find(':');
        name = value.substr(0, colon);
        if (colon != std::string::npos) port = value.substr(colon + 1);
        // An IPv6 address without brackets would show more colons.
        if (port.find(':') != std::string::npos) return false;
    }
    return IsHostText(name) && AllDigits(port);
}

// Whether `text` is a URI scheme (RFC 3986 section 3.1): a letter, then
// letters, digits, "+", "-" or ".".
bool IsScheme(const std::string& text) {
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front())) == 0) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    });
}

}  // namespace

std::string RestOriginPolicy::RequestHost(const std::string& target,
                                          const std::string& hostHeader) {
    // Every other form of target (a path, "*") begins with no scheme.
    const std::size_t colon = target.find(':');
    if (colon == std::string::npos || !IsScheme(target.substr(0, colon))) return hostHeader;
    if (target.compare(colon + 1, 2, "//") != 0) return std::string();
    const std::size_t start = colon + 3;
    const std::size_t end = target.find_first_of("/?#", start);
    std::string authority =
        target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    return authority;
}

RestOriginPolicy::RestOriginPolicy(std::vector<std::string> allowed, bool checkHost)
    : m_allowed(std::move(allowed)), m_checkHost(checkHost) {}

bool RestOriginPolicy::AllowsHost(const std::string& host) const {
    if (!m_checkHost) return true;
    std::string name;
    if (!HostName(Poco::trim(host), name)) return false;
    if (IsLoopbackHost(name)) return true;
    return std::any_of(m_allowed.begin(), m_allowed.end(), [&name](const std::string& allowed) {
        if (allowed == "*") return true;
        try {
            // The listed site's host, whatever port the request names.
            return Poco::icompare(Poco::URI(allowed).getHost(), name) == 0;
        } catch (const Poco::Exception&) {
            return false;
        }
    });
}

bool RestOriginPolicy::IsLoopbackOrigin(const std::string& origin) {
    try {
        const Poco::URI uri(origin);
        const std::string scheme = Poco::toLower(uri.getScheme());
        if (scheme != "http" && scheme != "https") return false;
        // An origin is scheme, host and port only; anything more is not one.
        if (!uri.getUserInfo().empty() || !uri.getQuery().empty() || !uri.getFragment().empty()) {
            return false;
        }
        if (!uri.getPath().empty() && uri.getPath() != "/") return false;
        return IsLoopbackHost(uri.getHost());
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool RestOriginPolicy::Allows(bool present, const std::string& origin) const {
    if (!present) return true;
    if (IsLoopbackOrigin(origin)) return true;
    return std::any_of(m_allowed.begin(), m_allowed.end(), [&origin](const std::string& allowed) {
        return allowed == "*" || allowed == origin;
    });
}

}  // namespace Norvek
