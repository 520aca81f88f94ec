#include "remote/rest/RestQuickRequests.h"

#include <set>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include "remote/rest/DoroRequestHandler.h"

namespace Norvek {

namespace {

// The endpoints that call no tracker operation and write no file.
const std::set<std::string>& QuickGets() {
    static const std::set<std::string> endpoints = {"GetVersionInfo"};
    return endpoints;
}

const std::set<std::string>& QuickPosts() {
    static const std::set<std::string> endpoints = {"CloseImageStream", "CloseDataStream",
                                                    "CloseStreams"};
    return endpoints;
}

// The request line's method and target; false when there is no whole line.
bool RequestLine(const std::string& bytes, std::string& method, std::string& target) {
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) ++start;
    const std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) return false;
    const std::size_t methodEnd = bytes.find(' ', start);
    if (methodEnd == std::string::npos || methodEnd >= end) return false;
    const std::size_t targetEnd = bytes.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos || targetEnd >= end) return false;
    method = bytes.substr(start, methodEnd - start);
    target = bytes.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    return true;
}

// The endpoint as the request handler finds it; empty when the handler
// answers a wrong path without looking further.
std::string Endpoint(const std::string& target, const std::string& root) {
    std::vector<std::string> segments;
    if (!DoroRequestHandler::PathBelowRoot(Poco::URI(target), root, segments)) return {};
    return segments.size() == 1 ? segments.front() : std::string();
}

}  // namespace

bool NeedsNeitherTrackerNorFile(const std::string& bytes, const std::string& root) {
    std::string method;
    std::string target;
    if (!RequestLine(bytes, method, target)) return false;
    using Poco::Net::HTTPRequest;
    // The pre-flight and a method the server does not serve are answered
    // from the method alone.
    if (method != HTTPRequest::HTTP_GET && method != HTTPRequest::HTTP_POST) return true;
    const bool get = method == HTTPRequest::HTTP_GET;
    std::string endpoint;
    try {
        endpoint = Endpoint(target, root);
    } catch (const Poco::Exception&) {
        // A target the handler cannot read is answered as an error.
        return true;
    }
    const bool known = get ? DoroRequestHandler::GetEndpoints().count(endpoint) != 0
                           : DoroRequestHandler::PostEndpoints().count(endpoint) != 0;
    if (!known) return true;
    return get ? QuickGets().count(endpoint) != 0 : QuickPosts().count(endpoint) != 0;
}

}  // namespace Norvek
