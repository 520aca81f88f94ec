#include "remote/rest/DoroRequestHandler.h"

#include <istream>
#include <sstream>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include "foundation/ZAVException.h"

namespace Norvek {

namespace {

const char* const kJsonType = "application/json";

}  // namespace

DoroRequestHandler::DoroRequestHandler(const RestHandlerContext& context)
    : m_context(context), m_tracker(*m_context.tracker), m_streams(*m_context.streams) {}

DoroRequestHandler::~DoroRequestHandler() {
    UnregisterFromFrames();
}

Poco::JSON::Object DoroRequestHandler::create_body(const std::string& text) {
    Poco::JSON::Object body;
    body.set("message", text);
    return body;
}

void DoroRequestHandler::handleRequest(Request& request, Response& response) {
    try {
        // A page from another site must not drive the tracker (see
        // RestOriginPolicy); the check comes before any tracker call.
        const bool hasOrigin = request.has("Origin");
        const std::string origin = hasOrigin ? request.get("Origin") : std::string();
        if (!m_context.origins->Allows(hasOrigin, origin)) {
            create_response(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
                            "HTTP_ERROR: Origin not allowed.");
            return;
        }
        const std::string& method = request.getMethod();
        if (method == Poco::Net::HTTPRequest::HTTP_OPTIONS) {
            handleOptions(request, response);
        } else if (method == Poco::Net::HTTPRequest::HTTP_GET) {
            handleGet(request, response);
        } else if (method == Poco::Net::HTTPRequest::HTTP_POST) {
            handlePost(request, response);
        } else {
            create_response(response, Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED,
                            "Method Not Allowed");
        }
    } catch (...) {
        // The method branches answer their own failures; this only keeps a
        // failure of the answer itself (a broken connection) inside.
    }
}

void DoroRequestHandler::handleOptions(Request& /*request*/, Response& response) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    AddCrossOriginHeaders(response);
    SendWhole(response, std::string());
}

bool DoroRequestHandler::CheckInitialized(Response& response) {
    bool initialized = false;
    try {
        initialized = m_tracker.IsInitialized();
    } catch (...) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                        "TrackerException: Critical error. ZAV Server not accessible");
        return false;
    }
    if (!initialized) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR,
                        "TrackerException: Server not initialized");
    }
    return initialized;
}

std::string DoroRequestHandler::FindEndpoint(Request& request, Response& response, bool post,
                                             std::string& query) {
    const Poco::URI uri(request.getURI());
    std::vector<std::string> segments;
    uri.getPathSegments(segments);
    // The root may stand anywhere in the path; exactly one segment, the
    // endpoint, must remain once it is taken out.
    auto root = segments.begin();
    while (root != segments.end() && *root != m_context.root) ++root;
    if (root == segments.end()) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND,
                        "HTTP_ERROR: Missing root endpoint.");
        return {};
    }
    segments.erase(root);
    const bool known = segments.size() == 1 && (post ? PostEndpoints().count(segments[0]) != 0
                                                     : GetEndpoints().count(segments[0]) != 0);
    if (!known) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Wrong request");
        return {};
    }
    query = uri.getQuery();
    return segments[0];
}

void DoroRequestHandler::handleGet(Request& request, Response& response) {
    if (!CheckInitialized(response)) return;
    try {
        std::string query;
        const std::string endpoint = FindEndpoint(request, response, false, query);
        if (endpoint.empty()) return;
        (this->*GetEndpoints().at(endpoint))(request, response, query);
    } catch (...) {
        AnswerCurrentException(response, false);
    }
}

void DoroRequestHandler::handlePost(Request& request, Response& response) {
    if (!CheckInitialized(response)) return;
    try {
        std::string query;
        const std::string endpoint = FindEndpoint(request, response, true, query);
        if (endpoint.empty()) return;
        Poco::Dynamic::Var body;
        if (!ReadBody(request, response, body)) return;
        (this->*PostEndpoints().at(endpoint))(request, response, body);
    } catch (...) {
        AnswerCurrentException(response, true);
    }
}

bool DoroRequestHandler::ReadBody(Request& request, Response& response, Poco::Dynamic::Var& body) {
    // Bodies are small JSON objects; a cap keeps a client from making the
    // server buffer without bound.
    const auto tooLarge = [&] {
        create_response(response, Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE,
                        "HTTP_ERROR: Request body too large.");
        return false;
    };
    const Poco::Int64 declared = request.getContentLength64();
    if (declared != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH &&
        declared > static_cast<Poco::Int64>(kMaxBodyBytes)) {
        return tooLarge();
    }
    std::string text;
    // A request with neither a length nor chunks has no body; reading on
    // would wait for the client to close the connection.
    const bool hasBody = declared != Poco::Net::HTTPMessage::UNKNOWN_CONTENT_LENGTH ||
                         request.getChunkedTransferEncoding();
    std::istream& in = request.stream();
    char buffer[4096];
    while (hasBody && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaxBodyBytes) return tooLarge();
    }
    // A body that is not JSON is no error by itself: the endpoints that read
    // the body report what they miss.
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        body = parser.parse(text);
    } catch (const std::exception&) {
        body.clear();
    }
    return true;
}

void DoroRequestHandler::AnswerCurrentException(Response& response, bool post) {
    using Status = Poco::Net::HTTPResponse::HTTPStatus;
    const Status bad = Poco::Net::HTTPResponse::HTTP_BAD_REQUEST;
    const Status internal = Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR;
    try {
        throw;
    } catch (const Poco::BadCastException& e) {
        create_response(
            response, bad,
            post ? "JSON ERROR: " + e.displayText() : "JSON_ERROR: " + std::string(e.what()));
    } catch (const Poco::Net::HTTPException& e) {
        create_response(response, bad, "HTTP_ERROR: " + e.displayText());
    } catch (const JSONException& e) {
        if (post) {
            create_response(response, bad, "JSON_ERROR: " + std::string(e.what()));
        } else {
            create_response(response, internal, "TrackerException: " + std::string(e.what()));
        }
    } catch (const OutOfRangeException& e) {
        create_response(response, bad,
                        "TrackerException:MSG_OUT_OF_RANGE " + std::string(e.what()));
    } catch (const NotSupportedException& e) {
        create_response(response, bad,
                        "TrackerException:MSG_NOT_SUPPORTED " + std::string(e.what()));
    } catch (const NotFoundException& e) {
        create_response(response, bad,
                        "TrackerException:MSG_MODEL_NOT_FOUND: " + std::string(e.what()));
    } catch (const TrackerException& e) {
        create_response(response, internal, "TrackerException: " + std::string(e.what()));
    } catch (const std::exception& e) {
        create_response(response, bad, "UNHANDLE_ERROR: " + std::string(e.what()));
    } catch (...) {
        create_response(response, bad, "UNKNOWN_ERROR: POST request body couldn't be extracted");
    }
}

void DoroRequestHandler::AddCrossOriginHeaders(Response& response) {
    response.add("Allow", "GET, POST,  OPTIONS");
    response.add("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.add("Access-Control-Allow-Origin", "*");
    response.add("Access-Control-Allow-Headers", "Content-Type");
    response.add("Access-Control-Expose-Headers", "*");
    response.add("Access-Control-Allow-Credentials", "true");
}

void DoroRequestHandler::create_response(Response& response,
                                         Poco::Net::HTTPResponse::HTTPStatus status,
                                         const std::string& text, const std::string& contentType) {
    create_response_json(response, status, create_body(text), contentType);
}

void DoroRequestHandler::create_response(Response& response, const std::string& statusText,
                                         const std::string& reasonText, const std::string& text,
                                         const std::string& contentType) {
    if (response.sent()) return;
    response.setStatus(statusText);
    response.setReason(reasonText);
    response.setContentType(contentType);
    std::ostringstream body;
    create_body(text).stringify(body, 1);
    SendWhole(response, body.str());
}

void DoroRequestHandler::create_response_json(Response& response,
                                              Poco::Net::HTTPResponse::HTTPStatus status,
                                              const Poco::JSON::Object& object,
                                              const std::string& contentType) {
    // An event stream that failed after its header went out cannot be
    // answered any more.
    if (response.sent()) return;
    response.setStatusAndReason(status);
    response.setContentType(contentType.empty() ? kJsonType : contentType);
    AddCrossOriginHeaders(response);
    std::ostringstream body;
    object.stringify(body, 1);
    SendWhole(response, body.str());
}

void DoroRequestHandler::create_response_text(Response& response,
                                              Poco::Net::HTTPResponse::HTTPStatus status,
                                              const std::string& body) {
    if (response.sent()) return;
    response.setStatusAndReason(status);
    response.setContentType(kJsonType);
    AddCrossOriginHeaders(response);
    SendWhole(response, body);
}

void DoroRequestHandler::SendWhole(Response& response, const std::string& body) {
    // The JSON writer emits many small pieces; written straight to the
    // connection they would each be a send of their own. The buffer goes out
    // with its length (the library writes it with the header block), so the
    // connection stays open for the client's next request (keep-alive);
    // without a length, the end of the body would be the connection's end.
    response.sendBuffer(body.data(), body.size());
}

}  // namespace Norvek
