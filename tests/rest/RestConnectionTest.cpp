// How the REST server reads requests off a connection: every body is read
// before its request is answered, framing it cannot follow exactly ends the
// connection, and slow or silent clients are cut off.

#include "remote/rest/RestConnection.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include "rest/RestServerFixture.h"

namespace {

using resttest::Reply;
// The server of each test; a test may start it again with fewer workers.
class ConnectionTest : public resttest::RestServerTest {
protected:
    // A new server with `workers` request workers (besides the streams'),
    // set up by `prepare` before it starts.
    void RestartWithRequestWorkers(
        int workers, const std::function<void(Norvek::DoroRestServer&)>& prepare = {}) {
        server.reset();
        server = std::make_unique<Norvek::DoroRestServer>("127.0.0.1", "0", "ZAVapi", tracker);
        server->SetRequestWorkers(workers);
        if (prepare) prepare(*server);
        server->start();
        port = server->Port();
    }
};
using Clock = std::chrono::steady_clock;

// A connection that sends raw bytes and reads the answers that come back.
class RawConnection {
public:
    explicit RawConnection(unsigned short port)
        : m_socket(Poco::Net::SocketAddress("127.0.0.1", port)), m_in(m_socket) {
        m_socket.setReceiveTimeout(Poco::Timespan(20, 0));
    }

    void Send(const std::string& bytes) {
        m_socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }

    // The next answer; status 0 when the connection ended instead.
    Reply Next() {
        Reply reply;
        try {
            reply.response.read(m_in);
            if (reply.response.hasContentLength()) {
                reply.body.resize(static_cast<std::size_t>(reply.response.getContentLength64()));
                m_in.read(&reply.body[0], static_cast<std::streamsize>(reply.body.size()));
                if (!m_in) return {};
            }
            reply.status = reply.response.getStatus();
        } catch (const std::exception&) {
            reply.status = 0;
        }
        return reply;
    }

    // True when an answer (or the connection's end) is waiting to be read.
    bool Readable() { return m_socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); }

    // True when the server ends the connection within `limit` with nothing
    // more sent.
    bool EndsWithin(std::chrono::milliseconds limit) {
        const Poco::Timespan wait(
            std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
        if (!m_socket.poll(wait, Poco::Net::Socket::SELECT_READ)) return false;
        char byte = 0;
        try {
            return m_socket.receiveBytes(&byte, 1) == 0;
        } catch (const Poco::Exception&) {
            return true;  // reset: ended too
        }
    }

    // Every answer until the server closes the connection (or 20 s pass).
    std::vector<Reply> Rest() {
        std::vector<Reply> replies;
        for (Reply reply = Next(); reply.status != 0; reply = Next()) replies.push_back(reply);
        return replies;
    }

private:
    Poco::Net::StreamSocket m_socket;
    Poco::Net::SocketInputStream m_in;
};

std::string Request(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A whole request that changes the exposure when it is served.
const std::string kInner =
    Request("POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n",
            "{\"Exposure\": 500}");
const std::string kVersion = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST_F(ConnectionTest, BodiesOfEarlyAnswersAreNeverTakenForRequests) {
    struct Case {
        std::string name;
        std::string head;  // request line and headers, without the length
        int status;
        std::string message;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::vector<Case> cases = {
        {"refused origin",
         "POST /ZAVapi/Start HTTP/1.1\r\n" + host + "Origin: https://evil.example\r\n", 403,
         "HTTP_ERROR: Origin not allowed."},
        {"refused host", "POST /ZAVapi/Start HTTP/1.1\r\nHost: evil.example\r\n", 403,
         "HTTP_ERROR: Host not allowed."},
        {"missing root", "POST /other/Start HTTP/1.1\r\n" + host, 404,
         "HTTP_ERROR: Missing root endpoint."},
        {"unknown endpoint", "POST /ZAVapi/Nothing HTTP/1.1\r\n" + host, 400, "Wrong request"},
        {"other method", "PUT /ZAVapi/SetExposure HTTP/1.1\r\n" + host, 405, "Method Not Allowed"},
        {"pre-flight", "OPTIONS /ZAVapi/Start HTTP/1.1\r\n" + host, 200, ""},
        {"too many streams", "GET /ZAVapi/StartTrackerDataStream HTTP/1.1\r\n" + host, 429,
         "TOO_MANY_STREAM_ALREADY_OPENED"},
        {"not initialised", "POST /ZAVapi/Start HTTP/1.1\r\n" + host, 500,
         "TrackerException: Server not initialized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tracker->initialized = c.name != "not initialised";
        server->Streams().SetMaxStreamCount(c.name == "too many streams" ? 0 : 14);
        RawConnection connection(port);
        // The outer request's body is a whole request of its own.
        connection.Send(Request(c.head, kInner));
        const Reply first = connection.Next();
        EXPECT_EQ(first.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(first.Message(), c.message);
        }
        // Whatever comes back before the answer to a harmless request, or
        // before the server closes the connection, is not the hidden one's.
        connection.Send(kVersion);
        for (Reply reply = connection.Next(); reply.status != 0; reply = connection.Next()) {
            EXPECT_NE(reply.Message(), "Exposure time set successfully");
            if (reply.Json() && reply.Json()->has("version")) break;
        }
    }
    tracker->initialized = true;
    EXPECT_FALSE(tracker->Called("SetShutter 500"));
}

TEST_F(ConnectionTest, AnAbsoluteTargetNamesTheHostThatIsChecked) {
    // A target in absolute form carries the host, and the Host header is
    // ignored: a page's name there is refused whatever the header says, and
    // a loopback one is served beside any header.
    struct Case {
        std::string target;
        std::string host;  // none for an HTTP/1.0 request without the header
        int status;
    };
    const std::string local = "http://127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases = {
        {"http://rebound.example/ZAVapi/GetVersionInfo", "127.0.0.1", 403},
        {"http://rebound.example:" + std::to_string(port) + "/ZAVapi/GetVersionInfo", "localhost",
         403},
        {"http://rebound.example/ZAVapi/GetVersionInfo", "", 403},
        {local + "/ZAVapi/GetVersionInfo", "rebound.example", 200},
        {local + "/ZAVapi/GetVersionInfo", "127.0.0.1", 200},
        {"/ZAVapi/GetVersionInfo", "", 200},
    };
    tracker->initialized = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target + " with Host: " + c.host);
        RawConnection connection(port);
        connection.Send(
            "GET " + c.target +
            (c.host.empty() ? " HTTP/1.0\r\n\r\n" : " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"));
        const Reply reply = connection.Next();
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(reply.Message(), "HTTP_ERROR: Host not allowed.");
        }
    }
}

TEST_F(ConnectionTest, ABodyLongerThanTheLimitEndsTheConnectionUnread) {
    // The declared length passes the limit: refused before a byte is read,
    // and what the client sends on is never served.
    RawConnection connection(port);
    connection.Send("POST /ZAVapi/Start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(Norvek::DoroRequestHandler::kMaxBodyBytes + 1) + "\r\n\r\n" +
                    kInner);
    const Reply reply = connection.Next();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.Message(), "HTTP_ERROR: Request body too large.");
    EXPECT_TRUE(connection.Rest().empty());
    EXPECT_FALSE(tracker->Called("SetShutter 500"));
    EXPECT_TRUE(tracker->StartCallers().empty());
}

TEST_F(ConnectionTest, FramingThatCannotBeReadExactlyEndsTheConnectionWith400) {
    const std::string post = "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::string length = std::to_string(kInner.size());
    // Each line within the library's limits, 72 KiB together.
    std::string bigHeaders;
    for (int i = 0; i < 9; ++i)
        bigHeaders += "X-Big" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
    std::string manyFields;
    for (int i = 0; i < 120; ++i) manyFields += "X-F" + std::to_string(i) + ": a\r\n";
    const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 17\r\n\r\n" + kInner},
        {"length no number", post + "Content-Length: 1x\r\n\r\n" + kInner},
        {"negative length", post + "Content-Length: -1\r\n\r\n" + kInner},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" + kInner},
        {"chunk without its line end",
         post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}XX\r\n0\r\n\r\n" + kInner},
        {"other coding", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + kInner},
        {"chunked and length",
         post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + kInner},
        {"header too long", post + "X-Long: " + std::string(10000, 'a') + "\r\n\r\n" + kInner},
        {"head too long", post + bigHeaders + "\r\n"},
        // Header names are tokens right before their colon, and no line is
        // folded onto the one before: a peer could read either as a length
        // that this server would not see.
        {"blank before the colon", post + "Content-Length : " + length + "\r\n\r\n" + kInner},
        {"tab before the colon", post + "Content-Length\t: " + length + "\r\n\r\n" + kInner},
        {"blank inside the name", post + "Content Length: " + length + "\r\n\r\n" + kInner},
        {"other name with a blank", post + "X Note: a\r\n\r\n"},
        {"line without colon", post + "Content-Length " + length + "\r\n\r\n" + kInner},
        {"folded length", post + "X-Note: a\r\n Content-Length: " + length + "\r\n\r\n" + kInner},
        {"folded with a tab", post + "Content-Length:\r\n\t" + length + "\r\n\r\n" + kInner},
        {"blank before the first header", "POST /ZAVapi/SetExposure HTTP/1.1\r\n Content-Length: " +
                                              length + "\r\nHost: 127.0.0.1\r\n\r\n" + kInner},
        {"more fields than the library takes", post + manyFields + "\r\n"},
        // Chunk framing read exactly, and no NUL or stray CR in a head: a
        // reader in front that took these otherwise would find another end
        // of the body, and serve what follows as a request.
        {"chunk size ended by a bare LF",
         chunked + "11\n" + kInner.substr(0, 17) + "\r\n0\r\n\r\n"},
        {"chunk data ended by a bare LF",
         chunked + "11\r\n" + kInner.substr(0, 17) + "\n0\r\n\r\n"},
        {"blank after the chunk size",
         chunked + "11 \r\n" + kInner.substr(0, 17) + "\r\n0\r\n\r\n"},
        {"quoted chunk extension left open",
         chunked + "11;a=\"x\r\n" + kInner.substr(0, 17) + "\r\n0\r\n\r\n"},
        {"NUL in a header value",
         post + std::string("X-Note: a\0b\r\n", 13) + "Content-Length: 0\r\n\r\n" + kInner},
        {"CR inside a header value", post + "X-Note: a\rb\r\nContent-Length: 0\r\n\r\n" + kInner},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        RawConnection connection(port);
        connection.Send(c.second);
        const Reply reply = connection.Next();
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.Message(), "HTTP_ERROR: Malformed request.");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        // Like every other answer, whether or not the head could be read.
        EXPECT_EQ(reply.response.getVersion(), "HTTP/1.1");
        EXPECT_TRUE(connection.Rest().empty());
    }
    EXPECT_FALSE(tracker->Called("SetShutter 500"));
}

TEST_F(ConnectionTest, ChunkedBodiesAreReadWholeAndTheConnectionGoesOn) {
    RawConnection connection(port);
    connection.Send(
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "5\r\n{\"Exp\r\nc;ext=1\r\nosure\": 500}\r\n0\r\nTrailer: x\r\n\r\n" +
        kVersion);
    EXPECT_EQ(connection.Next().Message(), "Exposure time set successfully");
    EXPECT_EQ(connection.Next().status, 200);
    EXPECT_TRUE(tracker->Called("SetShutter 500"));
}

// Heads are read and checked before the HTTP library parses them again from
// the same bytes: requests sent together, heads longer than one read
// buffer among them, come out whole and in order.
TEST_F(ConnectionTest, RequestsSentTogetherAreServedWholeAndInOrder) {
    const std::string longHead =
        "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "X-Long: " +
        std::string(6000, 'a') + "\r\n\r\n";
    RawConnection connection(port);
    connection.Send(longHead + kInner + longHead + "\n" + kVersion);
    const std::vector<Reply> replies = {connection.Next(), connection.Next(), connection.Next(),
                                        connection.Next()};
    for (const std::size_t i : {0u, 2u, 3u}) {
        EXPECT_EQ(replies[i].status, 200) << i;
        EXPECT_TRUE(replies[i].Json() && replies[i].Json()->has("version")) << i;
    }
    EXPECT_EQ(replies[1].Message(), "Exposure time set successfully");
    EXPECT_TRUE(tracker->Called("SetShutter 500"));
}

TEST_F(ConnectionTest, ConcurrentClientThatPipelinesAndNeverReadsLosesItsWorker) {
    // A client sends request after request and reads none of the answers.
    // Once its connection holds all it can, an answer's write waits for the
    // client no longer than the write bound (the one streams have), and the
    // connection ends with it: the worker is free again although the client
    // keeps its end open.
    server->Streams().SetWriteTimeout(std::chrono::milliseconds(300));
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", port));
    std::string batch;
    for (int i = 0; i < 200; ++i) batch += kVersion;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        try {
            // Blocks while the server reads no more; fails once it has
            // closed the connection (or the test shuts it below).
            while (sending) client.sendBytes(batch.data(), static_cast<int>(batch.size()));
        } catch (const Poco::Exception&) {
            // The connection ended.
        }
    });
    const bool served = WaitFor([&] { return server->CurrentConnections() == 1; });
    const bool freed = served && WaitFor([&] { return server->CurrentConnections() == 0; },
                                         std::chrono::seconds(20));
    sending = false;
    try {
        client.shutdown();
    } catch (const Poco::Exception&) {
        // Reset by the server already.
    }
    sender.join();
    EXPECT_TRUE(served);
    EXPECT_TRUE(freed);
}

TEST_F(ConnectionTest, ConcurrentClientsThatPipelineAndNeverReadLeaveTheWorkersToOthers) {
    // Far more clients than workers send request after request and read
    // none of the answers. A worker serves such a connection a turn at a
    // time while others wait for a worker, and never waits on a client
    // whose answers have filled its connection: another client's request
    // is answered at once, not only when the write bound ends a
    // never-reading connection.
    struct Case {
        std::string name;
        int buffers;       // each side's for a connection; 0: the system's
        bool keepSending;  // or a few batches, whose answers fill the connection
    };
    const std::vector<Case> cases = {
        {"sending on, as shipped", 0, true},
        {"answers filling the connections", 16 * 1024, false},
    };
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += kVersion;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartWithRequestWorkers(2, [&](Norvek::DoroRestServer& restarted) {
            restarted.Streams().SetSendBufferSize(c.buffers);
        });
        const int floodCount = 3 * server->MaxThreads();

        std::vector<Poco::Net::StreamSocket> flood;
        for (int i = 0; i < floodCount; ++i) {
            flood.emplace_back(Poco::Net::SocketAddress("127.0.0.1", port));
            if (c.buffers > 0) flood.back().setReceiveBufferSize(c.buffers);
        }
        std::atomic<bool> sending{true};
        std::thread sender([&] {
            for (int round = 0; sending && (c.keepSending || round < 20); ++round) {
                for (auto& connection : flood) {
                    // Whatever fits; a full connection (or one the server
                    // has ended) takes nothing.
                    send(static_cast<int>(connection.impl()->sockfd()), batch.data(), batch.size(),
                         MSG_DONTWAIT | MSG_NOSIGNAL);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // Every flooding client has requests in.
        std::this_thread::sleep_for(std::chrono::seconds(1));

        std::vector<long long> tookMs;
        std::vector<int> statuses;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            try {
                statuses.push_back(resttest::Get(port, "/ZAVapi/GetVersionInfo").status);
            } catch (const Poco::Exception&) {
                statuses.push_back(-1);
            }
            tookMs.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                    .count());
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        sending = false;
        sender.join();
        EXPECT_EQ(statuses, std::vector<int>(5, 200));
        for (const long long ms : tookMs) {
            // Well within the write bound, whose end would free workers.
            EXPECT_LT(ms, server->Streams().WriteTimeout().count() / 2);
        }
    }
}

using resttest::CallGate;
using resttest::GateOpenedAtEnd;

TEST_F(ConnectionTest, ConcurrentRequestsCountTowardsTheMemoryBoundWhileServed) {
    // A request's memory counts towards the bound while a worker serves it
    // (here held in the tracker), and so does the next one the worker reads
    // on the same connection; once the worker is done, nothing is counted.
    auto gate = std::make_shared<CallGate>();
    tracker->failure = [gate] { gate->Pass(); };
    const GateOpenedAtEnd openAtEnd{gate};
    const std::string head = "POST /ZAVapi/EnableFiltering HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // The second is small enough for the worker to read it after the first.
    const std::string first = Request(head, std::string(30000, ' '));
    const std::string second = Request(head, std::string(2000, ' '));
    RawConnection connection(port);
    connection.Send(first + second);
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
    EXPECT_GE(server->HeldRequestMemory(), first.size());
    gate->Let(1);
    EXPECT_EQ(connection.Next().status, 200);
    // The second counts in place of the first.
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
    EXPECT_GE(server->HeldRequestMemory(), second.size());
    EXPECT_LT(server->HeldRequestMemory(), first.size());
    gate->Let(1);
    EXPECT_EQ(connection.Next().status, 200);
    EXPECT_TRUE(WaitFor([&] { return server->HeldRequestMemory() == 0; }))
        << server->HeldRequestMemory() << " bytes counted";
}

TEST_F(ConnectionTest, ConcurrentRequestWaitsBehindOneRequestOfAConnectionThatSendsOn) {
    // While a connection waits for a worker, the worker serving a client
    // that has sent request after request answers one of them and lets the
    // waiting connection go next: a request waits behind one request of
    // each connection ahead of it, not behind all that their clients sent.
    // The tracker's calls show the order in which the requests were served.
    RestartWithRequestWorkers(1);
    auto gate = std::make_shared<CallGate>();
    tracker->failure = [gate] { gate->Pass(); };
    const GateOpenedAtEnd openAtEnd{gate};

    // Every worker held by a request in the tracker.
    const std::string framerate = "GET /ZAVapi/GetFramerate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> holders;
    for (int i = 0; i < server->MaxThreads(); ++i) {
        holders.push_back(std::make_unique<RawConnection>(port));
        holders.back()->Send(framerate);
    }
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == server->MaxThreads(); }));

    auto exposure = [](int value) {
        return Request(
            "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n",
            "{\"Exposure\": " + std::to_string(value) + "}");
    };
    RawConnection sendsOn(port);
    sendsOn.Send(exposure(600) + exposure(600) + exposure(600));
    ASSERT_TRUE(WaitFor([&] { return server->QueuedConnections() == 1; }));
    RawConnection single(port);
    single.Send(exposure(500));
    ASSERT_TRUE(WaitFor([&] { return server->QueuedConnections() == 2; }));

    // One worker goes free; the others stay held throughout.
    gate->Let(1);
    EXPECT_EQ(single.Next().status, 200);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sendsOn.Next().status, 200) << i;
    std::vector<std::string> shutters;
    for (const std::string& call : tracker->Calls()) {
        if (call.rfind("SetShutter", 0) == 0) shutters.push_back(call);
    }
    EXPECT_EQ(shutters, (std::vector<std::string>{"SetShutter 600", "SetShutter 500",
                                                  "SetShutter 600", "SetShutter 600"}));
}

TEST_F(ConnectionTest, ConcurrentRequestAfterRequestBesideHeldStreamsWaitsLittle) {
    // A client sends request after request on one connection while other
    // clients open event streams and hold them. Each stream's request
    // waits for a worker for a moment, so the worker serving the client
    // may give its connection back for a turn just then; the worker that
    // takes the stream keeps it, and the connection must still go on at
    // once, not when some stream ends.
    resttest::KeptConnection kept(port);
    std::vector<std::unique_ptr<resttest::EventStream>> streams;
    std::thread opener([&] {
        for (int i = 0; i < Norvek::DoroRestServer::kMaxStreams; ++i) {
            streams.push_back(
                std::make_unique<resttest::EventStream>(port, "/ZAVapi/StartTrackerDataStream"));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    });
    const auto end = Clock::now() + std::chrono::seconds(4);
    long long longestMs = 0;
    int served = 0;
    int status = 200;
    while (status == 200 && Clock::now() < end) {
        const auto start = Clock::now();
        status = kept.Request("GET", "/ZAVapi/GetVersionInfo").status;
        const auto took = Clock::now() - start;
        longestMs = std::max<long long>(
            longestMs, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
        ++served;
    }
    opener.join();
    RecordProperty("longest_wait_ms", static_cast<int>(longestMs));
    EXPECT_EQ(status, 200) << "after " << served << " requests";
    // The turn bound is tens of milliseconds; a busy machine adds to it.
    EXPECT_LT(longestMs, 2000) << served << " requests";
    EXPECT_EQ(streams.size(), static_cast<std::size_t>(Norvek::DoroRestServer::kMaxStreams));
}

TEST_F(ConnectionTest, ConcurrentBacklogOfArrivedRequestsEndsInServiceUnavailable) {
    // Every worker is held by a request whose answer takes long, and as
    // many requests again as the workers' queue holds wait for them: the
    // next request is answered at once that the server is busy, and the
    // queued ones are served once the workers are free.
    RestartWithRequestWorkers(1);
    auto gate = std::make_shared<CallGate>();
    tracker->failure = [gate] { gate->Pass(); };
    const GateOpenedAtEnd openAtEnd{gate};
    const int workers = server->MaxThreads();
    const int waiting = workers + Norvek::DoroRestServer::kQueuedPerWorker * workers;
    std::vector<std::unique_ptr<RawConnection>> held;
    const std::string framerate = "GET /ZAVapi/GetFramerate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    for (int i = 0; i < waiting; ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->Send(framerate);
        if (i + 1 == workers) {
            EXPECT_TRUE(WaitFor([&] { return server->CurrentConnections() == workers; }));
        }
    }
    // The queued ones are handed over in the order they came.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    RawConnection extra(port);
    extra.Send(framerate);
    const Reply busy = extra.Next();
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.Message(), "HTTP_ERROR: Server busy.");
    EXPECT_TRUE(extra.EndsWithin(std::chrono::seconds(10)));
    gate->Open();
    int served = 0;
    for (auto& connection : held) served += connection->Next().status == 200 ? 1 : 0;
    EXPECT_EQ(served, waiting);
    server.reset();
    tracker->failure = nullptr;
}

TEST_F(ConnectionTest, ConcurrentQuickRequestsAreServedWhileEveryWorkerIsHeld) {
    // Every worker is held by a call into the tracker; requests that need
    // neither the tracker nor a file are answered all the same, each on a
    // new connection. A quick request followed on its connection by one
    // that calls the tracker does not keep the worker it got for the
    // tracker's call, even while no other request waits for a worker.
    RestartWithRequestWorkers(1);
    auto gate = std::make_shared<CallGate>();
    tracker->failure = [gate] { gate->Pass(); };
    const GateOpenedAtEnd openAtEnd{gate};
    const std::string framerate = "GET /ZAVapi/GetFramerate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < server->MaxThreads(); ++i) {
        held.push_back(std::make_unique<RawConnection>(port));
        held.back()->Send(framerate);
    }
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == server->MaxThreads(); }));

    // As many connections as there are quick workers, each sending a quick
    // request and then one that would hold its worker in the tracker.
    std::vector<std::unique_ptr<RawConnection>> mixed;
    for (int i = 0; i < Norvek::DoroRestServer::kQuickWorkers; ++i) {
        mixed.push_back(std::make_unique<RawConnection>(port));
        mixed.back()->Send(kVersion + framerate);
        ASSERT_TRUE(WaitFor([&] { return mixed.back()->Readable(); }, std::chrono::seconds(10)));
        EXPECT_EQ(mixed.back()->Next().status, 200) << i;
    }

    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::vector<Case> cases = {
        {"version", kVersion, 200},
        {"pre-flight", "OPTIONS /ZAVapi/SetExposure HTTP/1.1\r\n" + host + "\r\n", 200},
        {"stream close", "POST /ZAVapi/CloseStreams HTTP/1.1\r\n" + host + "\r\n", 200},
        {"missing root", "GET /other/GetFramerate HTTP/1.1\r\n" + host + "\r\n", 404},
        {"unknown endpoint", "GET /ZAVapi/Nothing HTTP/1.1\r\n" + host + "\r\n", 400},
        {"other method", "PUT /ZAVapi/SetExposure HTTP/1.1\r\n" + host + "\r\n", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        connection.Send(c.request);
        ASSERT_TRUE(WaitFor([&] { return connection.Readable(); }, std::chrono::seconds(10)));
        EXPECT_EQ(connection.Next().status, c.status);
    }
    EXPECT_EQ(gate->Waiting(), server->MaxThreads());
    gate->Open();
    for (auto& connection : held) EXPECT_EQ(connection->Next().status, 200);
    server.reset();
    tracker->failure = nullptr;
}

TEST_F(ConnectionTest, ConcurrentSlowClientIsCutAtItsDeadlineWhileOthersAreServed) {
    // A head sent one byte at a time never completes; the server answers
    // 408 once the request's time is up and closes the connection.
    std::atomic<bool> cut{false};
    std::atomic<int> status{-1};
    const auto start = Clock::now();
    Clock::duration took{};
    std::thread slow([&] {
        RawConnection connection(port);
        const std::string head = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nX-Slow: ";
        connection.Send(head);
        while (Clock::now() - start < std::chrono::seconds(30) && !connection.Readable()) {
            try {
                connection.Send("a");
            } catch (const Poco::Exception&) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        took = Clock::now() - start;
        status = connection.Next().status;
        cut = true;
    });
    while (!cut && Clock::now() - start < std::chrono::seconds(2)) {
        EXPECT_EQ(resttest::Get(port, "/ZAVapi/GetVersionInfo").status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    slow.join();
    EXPECT_EQ(status, 408);
    EXPECT_LT(took, Norvek::RestConnection::kRequestDeadline + std::chrono::seconds(10));
}

// Header lines of about `bytes` bytes together, each within the library's
// limits.
std::string HeaderLines(std::size_t bytes) {
    std::string lines;
    for (int i = 0; lines.size() < bytes; ++i) {
        lines += "X-Long" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
    }
    return lines;
}

TEST_F(ConnectionTest, ConcurrentSlowClientsLeaveTheWorkersToRequestsThatHaveArrived) {
    // Few workers, and far more clients than workers that each begin a
    // request and then send a byte at a time: a request that arrives whole
    // is answered at once, not only when slow clients are cut at their
    // deadline.
    struct Case {
        std::string name;
        std::string opening;  // sent at once; then a byte at a time
        int answered;         // answers the opening gets before the 408
    };
    const std::string head = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const std::vector<Case> cases = {
        {"slow head", head + "X-Slow: ", 0},
        // A whole request and the start of the next, sent together.
        {"pipelined partial head", kVersion + head + "X-Slow: ", 1},
        // Longer than one look at the socket takes in.
        {"long head", head + HeaderLines(18 * 1024) + "X-Slow: ", 0},
        {"slow body",
         "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 40\r\n\r\n{", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RestartWithRequestWorkers(2);
        const int slowCount = 3 * server->MaxThreads();

        std::vector<std::unique_ptr<RawConnection>> slow;
        for (int i = 0; i < slowCount; ++i) {
            slow.push_back(std::make_unique<RawConnection>(port));
            slow.back()->Send(c.opening);
        }
        std::atomic<bool> sending{true};
        std::thread trickle([&] {
            while (sending) {
                for (auto& connection : slow) {
                    try {
                        connection->Send(" ");
                    } catch (const Poco::Exception&) {
                        // Cut already.
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        // Every slow client has begun.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        const auto start = Clock::now();
        int status = 0;
        try {
            status = resttest::Get(port, "/ZAVapi/GetVersionInfo").status;
        } catch (const Poco::Exception&) {
            status = -1;
        }
        const auto took = Clock::now() - start;
        sending = false;
        trickle.join();
        EXPECT_EQ(status, 200);
        // Well within the slow clients' deadline, which would free workers.
        EXPECT_LT(took, Norvek::RestConnection::kRequestDeadline);
        // The slow clients still get their timeout answer.
        for (int i = 0; i < c.answered; ++i) EXPECT_EQ(slow.front()->Next().status, 200);
        EXPECT_EQ(slow.front()->Next().status, 408);
    }
    EXPECT_FALSE(tracker->Called("SetShutter 500"));
}

TEST_F(ConnectionTest, RequestsThatArriveInPiecesAreServedWholeOnceIn) {
    // The pieces come far enough apart for the connection to wait without
    // a worker in between: what has arrived goes with it and back.
    const std::string exposure =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n";
    const std::string longHead = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                 HeaderLines(18 * 1024) + "\r\n";
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<int> statuses;  // the answers expected, in order
    };
    const std::vector<Case> cases = {
        {"body in pieces", {exposure + "\r\n{\"Expo", "sure\": 500}"}, {200}},
        // The client waits for "100 Continue" before it sends its body.
        {"expected continue",
         {exposure + "Expect: 100-continue\r\n\r\n", "{\"Exposure\": 500}"},
         {100, 200}},
        {"next request in pieces",
         {kVersion + "GET /ZAVapi/GetVer", "sionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
         {200, 200}},
        {"long head in pieces", {longHead.substr(0, 10000), longHead.substr(10000)}, {200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        std::vector<int> statuses;
        for (const std::string& piece : c.pieces) {
            connection.Send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            while (connection.Readable()) statuses.push_back(connection.Next().status);
        }
        while (statuses.size() < c.statuses.size()) statuses.push_back(connection.Next().status);
        EXPECT_EQ(statuses, c.statuses);
    }
    EXPECT_TRUE(tracker->Called("SetShutter 500"));
}

// `count` chunks of one byte each, six bytes apiece with their framing.
std::string OneByteChunks(std::size_t count) {
    std::string chunks;
    chunks.reserve(6 * count);
    for (std::size_t i = 0; i < count; ++i) chunks += "1\r\na\r\n";
    return chunks;
}

// The most bytes a body takes with its chunk framing.
const std::size_t kFramedBodyBytes = 2 * Norvek::DoroRequestHandler::kMaxBodyBytes;

TEST_F(ConnectionTest, ProtocolPointsOfRequestsInPiecesVersionsAndConnectionHeaders) {
    // Each piece is sent alone, far enough from the next for the connection
    // to wait without a worker in between; the answers are read as they
    // come.
    const std::string exposureHead =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n";
    const std::string exposure =
        Request("POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\n", "{\"Exposure\": 500}");
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<int> statuses;  // the answers expected, in order
        std::string version;        // every answer's but a "100 Continue"
        bool closes;                // the server ends the connection after them
    };
    const std::vector<Case> cases = {
        // The worker that served the first request sends the continue; the
        // body then comes in two parts while the connection waits.
        {"one continue for a kept-alive body in two parts",
         {kVersion + exposureHead + "Expect: 100-continue\r\n\r\n", "{\"Expo", "sure\": 500}"},
         {200, 100, 200},
         "HTTP/1.1",
         false},
        // An HTTP/1.0 client knows no "100 Continue".
        {"no continue for HTTP/1.0",
         {"POST /ZAVapi/SetExposure HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n"
          "Expect: 100-continue\r\n\r\n",
          "{\"Exposure\": 500}"},
         {200},
         "HTTP/1.0",
         true},
        {"unknown version",
         {"GET /ZAVapi/GetVersionInfo HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n"},
         {505},
         "HTTP/1.1",
         true},
        // A higher minor version of HTTP/1 is answered as the highest this
        // server has.
        {"higher minor version",
         {"GET /ZAVapi/GetVersionInfo HTTP/1.2\r\nHost: 127.0.0.1\r\n\r\n", kVersion},
         {200, 200},
         "HTTP/1.1",
         false},
        {"unknown version with bad framing",
         {"POST /ZAVapi/SetExposure HTTP/2.0\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
          "Content-Length: 17\r\n\r\n"},
         {505},
         "HTTP/1.1",
         true},
        // Some clients end a body with a line end of its own.
        {"empty line after a body", {exposure + "\r\n", kVersion}, {200, 200}, "HTTP/1.1", false},
        {"empty line alone before a request",
         {kVersion, "\r\n", kVersion},
         {200, 200},
         "HTTP/1.1",
         false},
        {"close among the connection options",
         {"GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Connection: keep-alive, close\r\n\r\n"},
         {200},
         "HTTP/1.1",
         true},
        {"close in a second connection header",
         {"GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
          "Connection: keep-alive\r\nConnection: Close\r\n\r\n"},
         {200},
         "HTTP/1.1",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        std::vector<int> statuses;
        std::vector<std::string> versions;
        const auto take = [&] {
            const Reply reply = connection.Next();
            statuses.push_back(reply.status);
            if (reply.status > 100) versions.push_back(reply.response.getVersion());
        };
        for (const std::string& piece : c.pieces) {
            connection.Send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            while (connection.Readable() && statuses.size() < c.statuses.size()) take();
        }
        while (statuses.size() < c.statuses.size()) take();
        EXPECT_EQ(statuses, c.statuses);
        for (const std::string& version : versions) EXPECT_EQ(version, c.version);
        // Well before the keep-alive time would end an open connection.
        EXPECT_EQ(connection.EndsWithin(std::chrono::milliseconds(2000)), c.closes);
    }
}

TEST(RestRequestArrivalTest, ARequestIsReadyOnceItIsWholeOrCanBeRefused) {
    const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n";
    const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"GET / HTTP/1.1\r\n", false},
        {get, false},
        {get + "\r", false},
        {get + "\r\n", true},
        {"GET / HTTP/1.1\r\n\r\nbody", true},
        {"GET / HTTP/1.1\nHost: a\n\n", true},
        // Blank lines before the request line are skipped by the reader.
        {"\r\n\r\n", false},
        {"\r\n\r\nGET / HTTP/1.1\r\n", false},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
        // The body is part of the request.
        {post + "Content-Length: 5\r\n\r\n{}", false},
        {post + "Content-Length: 5\r\n\r\n{\"a\"}", true},
        {post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n", false},
        {post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n", false},
        {post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", true},
        // What the reader refuses is ready at once: it needs no more bytes.
        {post + "Content-Length : 5\r\n\r\n", true},
        {post + "Content-Length: 1x\r\n\r\n", true},
        {post + "Content-Length: 999999999\r\n\r\n", true},
        {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", true},
        {get + HeaderLines(18 * 1024), false},
        {get + HeaderLines(18 * 1024) + "\r\n", true},
        {get + HeaderLines(Norvek::RestRequestHead::kMaxBytes), true},
        // Chunk framing that passes what a body may take with its framing
        // is refused, however small the chunks' data.
        {post + "Transfer-Encoding: chunked\r\n\r\n" + OneByteChunks(kFramedBodyBytes / 6 - 1),
         false},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + OneByteChunks(kFramedBodyBytes / 6 + 1),
         true},
    };
    for (const auto& c : cases) {
        Norvek::RestRequestArrival arrival(c.first);
        EXPECT_EQ(arrival.Ready(), c.second) << c.first.substr(0, 200);
    }
}

TEST(RestRequestArrivalTest, EachArrivalOfAChunkedBodyCostsOnlyWhatArrived) {
    // A body of one-byte chunks held near its bound, then one chunk more:
    // the reader goes on from where it stopped.
    int ends[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    Norvek::RestRequestArrival arrival;
    const std::string chunk = "1\r\na\r\n";
    std::string bytes =
        "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + OneByteChunks(1000);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(send(ends[0], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        EXPECT_TRUE(arrival.Receive(ends[1]));
        EXPECT_FALSE(arrival.Ready());
        bytes = OneByteChunks(1000);
    }
    for (int i = 0; i < 10; ++i) {
        const std::size_t before = arrival.BodyBytesRead();
        ASSERT_EQ(send(ends[0], chunk.data(), chunk.size(), 0), static_cast<ssize_t>(chunk.size()));
        EXPECT_TRUE(arrival.Receive(ends[1]));
        EXPECT_FALSE(arrival.Ready());
        EXPECT_LE(arrival.BodyBytesRead() - before, chunk.size());
    }
    close(ends[0]);
    close(ends[1]);
}

TEST_F(ConnectionTest, ChunkFramingPastWhatTheServerHoldsIsRefusedAtOnce) {
    // One-byte chunks, six bytes each with their framing, past what a body
    // may take, and then nothing: refused as too large when the bound is
    // reached, without a worker waiting for more.
    RawConnection connection(port);
    const auto start = Clock::now();
    connection.Send(
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\n" +
        OneByteChunks(kFramedBodyBytes / 6 + 100));
    const Reply reply = connection.Next();
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.Message(), "HTTP_ERROR: Request body too large.");
    EXPECT_LT(Clock::now() - start, Norvek::RestConnection::kRequestDeadline);
    EXPECT_TRUE(connection.Rest().empty());
}

TEST(RestSendProgressTest, AcknowledgedBytesAreReadOnlyWhereTheSystemTellsThem) {
    // A client's progress is the count of bytes it acknowledged; an older
    // kernel's shorter TCP_INFO answer does not hold it, and then no
    // progress is told rather than none taken for a stall.
    Poco::Net::ServerSocket listener(Poco::Net::SocketAddress("127.0.0.1", 0));
    Poco::Net::StreamSocket client(listener.address());
    Poco::Net::StreamSocket accepted = listener.acceptConnection();
    const int fd = static_cast<int>(client.impl()->sockfd());
    client.sendBytes("hello", 5);
    char received[5];
    EXPECT_EQ(accepted.receiveBytes(received, 5), 5);
    alignas(8) unsigned char info[512] = {};
    socklen_t length = sizeof info;
    std::uint64_t acked = 0;
    // Acknowledged at once on the loopback; a busy machine may take a while.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    do {
        length = sizeof info;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &length), 0);
        ASSERT_TRUE(Norvek::RestSendProgress::AckedFrom(info, length, acked));
        if (acked < 5) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (acked < 5 && Clock::now() < deadline);
    EXPECT_GE(acked, 5u);
    // Before kernel 4.1 the answer ended at 104 bytes.
    for (const std::size_t shorter : {std::size_t{0}, std::size_t{8}, std::size_t{104}}) {
        EXPECT_FALSE(Norvek::RestSendProgress::AckedFrom(info, shorter, acked)) << shorter;
    }
}

TEST_F(ConnectionTest, RefusalsDecidedFromTheHeadAreAnsweredWithoutAWorker) {
    // Each refusal that the head (or the chunk framing) decides is answered
    // where the request waited, while the client keeps its connection open:
    // no worker takes the connection, nor lingers on it.
    const std::string post = "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string name;
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        {"length past the limit", post + "Content-Length: 999999999\r\n\r\n", 413},
        {"two lengths", post + "Content-Length: 5\r\nContent-Length: 17\r\n\r\n", 400},
        {"unknown version", "GET /ZAVapi/GetVersionInfo HTTP/9.9\r\nHost: 127.0.0.1\r\n\r\n", 505},
        {"unknown version with bad framing",
         "POST /ZAVapi/SetExposure HTTP/2.0\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n"
         "Content-Length: 17\r\n\r\n",
         505},
        {"header line without colon", post + "Content-Length 17\r\n\r\n", 400},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"chunk framing past what a body takes",
         post + "Transfer-Encoding: chunked\r\n\r\n" + OneByteChunks(kFramedBodyBytes / 6 + 100),
         413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection connection(port);
        connection.Send(c.request);
        const Reply reply = connection.Next();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.response.getVersion(), "HTTP/1.1");
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(server->CurrentConnections(), 0);
        EXPECT_EQ(server->ConnectionsServed(), 0);
        EXPECT_TRUE(connection.Rest().empty());
    }
}

TEST_F(ConnectionTest, KeptAliveConnectionsHoldNoWorkerBetweenRequests) {
    // A client that sends its next request a moment after its answer: the
    // worker did not wait for it, the connection went back to wait and is
    // handed to a worker again.
    resttest::KeptConnection kept(port);
    EXPECT_EQ(kept.Request("GET", "/ZAVapi/GetVersionInfo").status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(kept.Request("GET", "/ZAVapi/GetVersionInfo").status, 200);
    EXPECT_EQ(server->ConnectionsServed(), 2);
}

TEST_F(ConnectionTest, ConcurrentClientThatNeverReadsStopsBeingServed) {
    // A client sends request after request and reads no answer. Once the
    // answers it has not taken reach a bound, its connection is served no
    // more and its later requests are left unread: the server does not go
    // on answering into the connection's buffers, which the system grows
    // to megabytes. The connection is looked at again without a report
    // from the system: once the client reads, it is served again.
    std::atomic<int> served{0};
    tracker->failure = [&] { ++served; };
    // The client's own buffer holds few answers: what is left unread is
    // the server's.
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress::IPv4);
    client.setReceiveBufferSize(4096);
    client.connect(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string request = "GET /ZAVapi/GetFramerate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::string batch;
    for (int i = 0; i < 100; ++i) batch += request;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const int fd = static_cast<int>(client.impl()->sockfd());
        while (sending) {
            // Whatever fits; a full connection takes nothing.
            send(fd, batch.data(), batch.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Served until it is not: the count stays put for a while.
    int last = -1;
    for (int stable = 0; stable < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int now = served.load();
        stable = now == last ? stable + 1 : 0;
        last = now;
    }
    sending = false;
    sender.join();
    RecordProperty("answers_unread", last);
    EXPECT_GT(last, 0);
    // About what the client's own buffer holds and the bound (tens of
    // answers); the system's grown send buffer held ten times as many.
    EXPECT_LT(last, 250);
    // Once the client reads its answers, its requests are served again.
    const int fd = static_cast<int>(client.impl()->sockfd());
    char buffer[16 * 1024];
    EXPECT_TRUE(WaitFor([&] {
        while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
        return served.load() > last + 100;
    }));
    client.close();
    EXPECT_TRUE(WaitFor([&] { return server->CurrentConnections() == 0; }));
    tracker->failure = nullptr;
}

TEST_F(ConnectionTest, KeptAliveConnectionsWaitForTheirNextRequestWithoutAWorker) {
    RawConnection connection(port);
    connection.Send(kVersion);
    EXPECT_EQ(connection.Next().status, 200);
    // The connection stays open, its worker is free.
    EXPECT_TRUE(WaitFor([&] { return server->CurrentConnections() == 0; }));
    connection.Send(kVersion);
    EXPECT_EQ(connection.Next().status, 200);
    // A next request that begins and never ends is cut at its deadline.
    const auto start = Clock::now();
    connection.Send("GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const Reply timeout = connection.Next();
    EXPECT_EQ(timeout.status, 408);
    EXPECT_EQ(timeout.response.getVersion(), "HTTP/1.1");
    EXPECT_LT(Clock::now() - start,
              Norvek::RestConnection::kRequestDeadline + std::chrono::seconds(10));
    EXPECT_TRUE(connection.Rest().empty());
}

TEST_F(ConnectionTest, SilentAndIdleConnectionsAreClosed) {
    // A client that connects and sends nothing is dropped (with a 408
    // answer or none).
    RawConnection silent(port);
    auto start = Clock::now();
    for (const Reply& reply : silent.Rest()) EXPECT_EQ(reply.status, 408);
    EXPECT_LT(Clock::now() - start,
              Norvek::RestConnection::kRequestDeadline + std::chrono::seconds(10));

    // A kept-alive connection after its answer.
    RawConnection idle(port);
    idle.Send(kVersion);
    EXPECT_EQ(idle.Next().status, 200);
    start = Clock::now();
    EXPECT_TRUE(idle.Rest().empty());
    EXPECT_LT(Clock::now() - start,
              Norvek::DoroRestServer::kKeepAliveIdle + std::chrono::seconds(10));
}

}  // namespace
