#pragma once
// A tiny loopback web server for browser tests: it serves one HTML page at
// "/" and takes the page's report as the body of a POST to "/report". The
// page and the server under test then live on two different loopback
// origins, as a user's own web page and the tracker would.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>

namespace browsertest {

class BrowserPageServer {
public:
    explicit BrowserPageServer(std::string page)
        : m_state(std::make_shared<State>()),
          m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)),
          m_server(new Factory(m_state), m_socket, Params()) {
        m_state->page = std::move(page);
        m_server.start();
    }
    ~BrowserPageServer() { m_server.stopAll(true); }
    BrowserPageServer(const BrowserPageServer&) = delete;
    BrowserPageServer& operator=(const BrowserPageServer&) = delete;

    // The page's address under `host` (a name the browser maps to the
    // loopback address, for a page of another site).
    std::string PageUrl(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(m_socket.address().port()) + "/";
    }

    // The body of the page's first report, or nothing when none came in time.
    std::optional<std::string> WaitForReport(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->reported.wait_for(lock, limit, [this] { return m_state->report.has_value(); });
        return m_state->report;
    }

    // How often the page itself was fetched.
    int PageLoads() const {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->pageLoads;
    }

private:
    // Shared by the server object and its handlers, which the HTTP server
    // runs on its own worker threads.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable reported;
        std::string page;
        std::optional<std::string> report;
        int pageLoads = 0;
    };

    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request,
                           Poco::Net::HTTPServerResponse& response) override {
            using Poco::Net::HTTPResponse;
            if (request.getMethod() == "GET" && request.getURI() == "/") {
                std::string page;
                {
                    std::lock_guard<std::mutex> lock(m_state->mutex);
                    ++m_state->pageLoads;
                    page = m_state->page;
                }
                response.setContentType("text/html; charset=utf-8");
                response.sendBuffer(page.data(), page.size());
                return;
            }
            if (request.getMethod() == "POST" && request.getURI() == "/report") {
                std::string body;
                Poco::StreamCopier::copyToString(request.stream(), body);
                {
                    std::lock_guard<std::mutex> lock(m_state->mutex);
                    if (!m_state->report) m_state->report = body;
                }
                m_state->reported.notify_all();
                response.setStatusAndReason(HTTPResponse::HTTP_NO_CONTENT);
                response.send();
                return;
            }
            response.setStatusAndReason(HTTPResponse::HTTP_NOT_FOUND);
            response.send();
        }

    private:
        std::shared_ptr<State> m_state;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(
            const Poco::Net::HTTPServerRequest&) override {
            return new Handler(m_state);
        }

    private:
        std::shared_ptr<State> m_state;
    };

    static Poco::Net::HTTPServerParams::Ptr Params() {
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(4);
        return params;
    }

    std::shared_ptr<State> m_state;
    Poco::Net::ServerSocket m_socket;
    Poco::Net::HTTPServer m_server;
};

}  // namespace browsertest
