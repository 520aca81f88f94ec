/*
 * Takes one HTTP request from its first checks to a finished answer. handleRequest tests host and
 * origin, then branches on the method; GET and POST confirm that the tracker is initialised, look
 * the endpoint up below the root segment and call the member function its table holds. A helper
 * that returns false or an empty name has already written the answer, so its caller must stop
 * there. Exceptions thrown in a GET or POST branch are turned into an error answer in one place.
 * Plain answers end in SendWhole, and those that carry text or JSON are skipped once a header has
 * gone out.
 */
#include "remote/rest/DoroRequestHandler.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include "foundation/ZAVException.h"
#include "remote/rest/RestBodyBound.h"

namespace Norvek {

namespace {

const char* const kJsonType = "application/json";

}  // namespace

// The two references are bound to objects owned by m_context's shared pointers, not by the
// caller's context, so they stay valid for the handler's whole life. This relies on m_context
// being declared before them, since members are initialised in declaration order.
DoroRequestHandler::DoroRequestHandler(const RestHandlerContext& context)
    : m_context(context), m_tracker(*m_context.tracker), m_streams(*m_context.streams) {}

// Unregistering must happen here, while the mutexes and condition variables that frame callbacks
// use still exist; members are destroyed only after this body has run.
DoroRequestHandler::~DoroRequestHandler() {
    UnregisterFromFrames();
}

Poco::JSON::Object DoroRequestHandler::create_body(const std::string& text) {
    Poco::JSON::Object body;
    body.set("message", text);
    return body;
}

// Has to be called before handleRequest, because ParseBody reads only m_body and never the
// request's own stream.
void DoroRequestHandler::SetRequestBody(std::string body) {
    m_body = std::move(body);
}

void DoroRequestHandler::handleRequest(Request& request, Response& response) {
    try {
        // A page from another site must not drive the tracker (see
        // RestOriginPolicy), nor a page whose host name was made to point
        // at this machine; both checks come before any tracker call.
        if (!CheckHost(request, response)) return;
        // An absent Origin and an empty one are told apart, so the policy gets the presence flag
        // beside the text.
        const bool hasOrigin = request.has("Origin");
        const std::string origin = hasOrigin ? request.get("Origin") : std::string();
        if (!m_context.origins->Allows(hasOrigin, origin)) {
            create_response(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
                            "HTTP_ERROR: Origin not allowed.");
            return;
        }
        // OPTIONS is reached only after both checks, so a refused origin gets 403 for its
        // preflight too. It needs no initialised tracker, unlike GET and POST.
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

bool DoroRequestHandler::CheckHost(Request& request, Response& response) {
    const auto host = request.find("Host");
    const bool present = host != request.end();
    // The header collection ignores case and keeps entries of equal name next to each other, so
    // looking at the one entry after the first is enough to find a duplicate.
    if (present && std::next(host) != request.end() &&
        Poco::icompare(std::next(host)->first, "Host") == 0) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                        "HTTP_ERROR: More than one Host header.");
        return false;
    }
    // HTTP/1.1 requires the header; HTTP/1.0 clients may leave it out, and
    // no browser does, so such a request cannot come from a rebound page.
    if (!present && request.getVersion() != Poco::Net::HTTPMessage::HTTP_1_0) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST,
                        "HTTP_ERROR: Missing Host header.");
        return false;
    }
    // A target in absolute form names the host itself, and the header is
    // ignored then.
    const std::string named =
        RestOriginPolicy::RequestHost(request.getURI(), present ? host->second : std::string());
    // Reached without a header only by HTTP/1.0 requests; with a plain path as target there is no
    // name to check. A header that is present but empty does not pass here and is still put to
    // AllowsHost.
    if (!present && named.empty()) return true;
    if (!m_context.origins->AllowsHost(named)) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN,
                        "HTTP_ERROR: Host not allowed.");
        return false;
    }
    return true;
}

// Answers a preflight with 200, the cross-origin headers and an empty body, without looking at the
// path: an unknown endpoint gets the same answer.
void DoroRequestHandler::handleOptions(Request& /*request*/, Response& response) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    AddCrossOriginHeaders(response);
    SendWhole(response, std::string());
}

// A tracker that throws and one that reports false both give 500, told apart only by the text. It
// runs before the endpoint is looked up, so an uninitialised tracker hides a wrong path as well.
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

bool DoroRequestHandler::PathBelowRoot(const Poco::URI& uri, const std::string& root,
                                       std::vector<std::string>& below) {
    // getPathSegments appends to the vector, so leftovers from the caller would otherwise count as
    // path segments.
    below.clear();
    uri.getPathSegments(below);
    const auto found = std::find(below.begin(), below.end(), root);
    if (found == below.end()) return false;
    // Only the first match goes. With root "r", "/r/x" and "/x/r" both leave {x}, "/a/r/x" leaves
    // {a, x}, and "/r/r" leaves {r}.
    below.erase(found);
    return true;
}

std::string DoroRequestHandler::FindEndpoint(Request& request, Response& response, bool post,
                                             std::string& query) {
    const Poco::URI uri(request.getURI());
    std::vector<std::string> segments;
    // Exactly one segment, the endpoint, must remain below the root.
    if (!PathBelowRoot(uri, m_context.root, segments)) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND,
                        "HTTP_ERROR: Missing root endpoint.");
        return {};
    }
    // The size is tested first, which keeps segments[0] from being read when nothing is left, as
    // for a path that is the root alone. The name is looked up in the table of the request's own
    // method, so a POST-only name sent with GET is answered 400.
    const bool known = segments.size() == 1 && (post ? PostEndpoints().count(segments[0]) != 0
                                                     : GetEndpoints().count(segments[0]) != 0);
    if (!known) {
        create_response(response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Wrong request");
        return {};
    }
    // Set only on success; on both error returns the caller's query stays as it was.
    query = uri.getQuery();
    return segments[0];
}

void DoroRequestHandler::handleGet(Request& request, Response& response) {
    if (!CheckInitialized(response)) return;
    // The lookup is inside the try as well, so a target that cannot be parsed as a URI is answered
    // like a failure of the endpoint. The at() call finds its entry because FindEndpoint has
    // checked the same table.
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
        // The body is parsed inside the try and only for operations that read it. For the others a
        // malformed or overly complex body has no effect.
        const PostEndpoint& target = PostEndpoints().at(endpoint);
        (this->*target.operation)(request, response,
                                  target.readsBody ? ParseBody() : Poco::Dynamic::Var());
    } catch (...) {
        AnswerCurrentException(response, true);
    }
}

// The bound is checked outside the try below, so its JSONException reaches handlePost and becomes
// a 400, while a parser failure ends here as an empty value.
Poco::Dynamic::Var DoroRequestHandler::ParseBody() const {
    if (!WithinParseBound(m_body)) {
        throw JSONException("ParseBody", __LINE__, "Request body too complex.");
    }
    // A body that is not JSON is no error by itself: the endpoints that read
    // the body report what they miss.
    try {
        Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(false));
        return parser.parse(m_body);
    } catch (const std::exception&) {
        return {};
    }
}

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and without one the program would terminate. If writing the answer fails here,
// that new exception passes through to the outer catch in handleRequest.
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
        // A POST gets 400 because the client's body can be the cause; a GET has no parsed body, so
        // the same type counts as a server-side failure and gives 500.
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

// The headers are added, not replaced, so a second call on the same response would send each of
// them twice. Call it once per answer, before the body is sent.
void DoroRequestHandler::AddCrossOriginHeaders(Poco::Net::HTTPResponse& response) {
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

// Gives the same text as the message answers of create_response, as both write create_body's
// object at indentation 1. Change the two together, or the same message will look different
// depending on the path taken.
std::string DoroRequestHandler::MessageText(const std::string& text) {
    std::ostringstream body;
    create_body(text).stringify(body, 1);
    return body.str();
}

// Status and reason come in as text, so an answer can carry a reason phrase other than the
// library's standard one for that code.
void DoroRequestHandler::create_response(Response& response, const std::string& statusText,
                                         const std::string& reasonText, const std::string& text,
                                         const std::string& contentType) {
    if (response.sent()) return;
    response.setStatus(statusText);
    response.setReason(reasonText);
    response.setContentType(contentType);
    SendWhole(response, MessageText(text));
}

void DoroRequestHandler::create_response_json(Response& response,
                                              Poco::Net::HTTPResponse::HTTPStatus status,
                                              const Poco::JSON::Object& object,
                                              const std::string& contentType) {
    // An event stream that failed after its header went out cannot be
    // answered any more.
    if (response.sent()) return;
    response.setStatusAndReason(status);
    // An empty content type falls back to JSON, so callers may pass an empty string for the
    // default.
    response.setContentType(contentType.empty() ? kJsonType : contentType);
    AddCrossOriginHeaders(response);
    std::ostringstream body;
    object.stringify(body, 1);
    SendWhole(response, body.str());
}

// The body goes out untouched but labelled as JSON, so the caller must pass complete JSON text.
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
