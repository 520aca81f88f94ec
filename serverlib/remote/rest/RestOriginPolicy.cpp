#include "remote/rest/RestOriginPolicy.h"

#include <algorithm>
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

bool IsLoopbackHost(const std::string& host) {
    const std::string lower = Poco::toLower(host);
    if (lower == "localhost" || EndsWith(lower, ".localhost")) return true;
    Poco::Net::IPAddress address;
    // Poco::URI keeps the brackets of an IPv6 host off the host text.
    if (!Poco::Net::IPAddress::tryParse(lower, address)) return false;
    return address.isLoopback();
}

}  // namespace

RestOriginPolicy::RestOriginPolicy(std::vector<std::string> allowed)
    : m_allowed(std::move(allowed)) {}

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
