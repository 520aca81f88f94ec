// The update check against a scripted HTTP server on 127.0.0.1: the version
// comparison, what a fetched descriptor means, the fetch's handling of the
// reply, and the checker's life beside its thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ControllerTestFixture.h"
#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "base/ClientVersion.h"
#include "shell/AutoUpdate.h"
#include "shell/UpdateFetch.h"
#include "shell/VersionCompare.h"
#include "support/GuiTestSupport.h"

namespace {

using zavtest::LocalHttpServer;

// The events a listener received, as texts ("failed", "none", or
// "available <location> <offered>"), from any thread.
class RecordingListener final : public IAutoUpdateListener {
public:
    void OnUpdateAvailable(const std::string& company, const std::string& application,
                           const std::string& location, const std::string& version,
                           const std::string& offered) override {
        Add("available " + location + " " + offered);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts = {company, application, version};
    }
    void OnNoUpdate() override { Add("none"); }
    void OnUpdateFailed() override { Add("failed"); }

    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

private:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_texts;
};

std::string Descriptor(const std::string& version, const std::string& company = "Norvek",
                       const std::string& location = "http://www.norvek.com/download",
                       const std::string& lineEnd = "\n") {
    return "[Settings]" + lineEnd + "CompanyName = " + company + lineEnd +
           "ApplicationName = ZAV Client" + lineEnd + "ApplicationVersion = " + version + lineEnd +
           lineEnd + "[Linux32]" + lineEnd + "UpdateLocation = " + location + lineEnd;
}

// One chunk of a chunked body: its size in hex, the bytes, CR LF.
std::string Chunk(const std::string& bytes) {
    char size[16];
    std::snprintf(size, sizeof(size), "%zX\r\n", bytes.size());
    return size + bytes + "\r\n";
}

const char* const kNewer = "available http://www.norvek.com/download 7.0.0.0";

// The checker as the client sets it up, asking `url`.
void ConfigureUrl(AutoUpdate& update, RecordingListener& listener, const std::string& url) {
    update.AddListener(&listener);
    update.SetUrl(url);
    update.SetApplication("Norvek", "ZAV Client", zavclient::kClientVersion);
}

class UpdateCheckTest : public testing::Test {
protected:
    // The checker as the client sets it up, pointed at the scripted server.
    void Configure(AutoUpdate& update, RecordingListener& listener,
                   const std::string& path = "/zavsw/zavclient.cfg") {
        ConfigureUrl(update, listener, "http://127.0.0.1" + path);
    }
    // One check on the test's thread; the events it raised.
    std::vector<std::string> Check(const std::vector<LocalHttpServer::Piece>& reply,
                                   const std::string& skipped = "",
                                   const std::string& path = "/zavsw/zavclient.cfg") {
        server.Script(reply);
        AutoUpdate update;
        RecordingListener listener;
        Configure(update, listener, path);
        if (!skipped.empty()) update.SetIgnoredVersion(skipped);
        update.Run();
        return listener.Events();
    }

    LocalHttpServer server;
    zavtest::ScopedEnv port{"ZAV_CLIENT_UPDATE_PORT", std::to_string(server.port())};
};

TEST(VersionCompareTest, AgainstTheClientsOwnVersion) {
    const struct {
        const char* offered;
        bool newer;
    } cases[] = {{"6.0.0.1", true},     {"6.1", true},       {"6.0.0.0.1", true},
                 {"7.0.0.0-abc", true}, {"6.0.0.0", false},  {"6.0.0", false},
                 {"5.9.9.9", false},    {"v7.0.0.0", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.newer, IsNewerVersion(c.offered, zavclient::kClientVersion)) << c.offered;
    }
    EXPECT_EQ((std::vector<int>{6, 0, 0, 0}), VersionNumbers(zavclient::kClientVersion));
}

// What a fetched descriptor gives, reply by reply.
TEST_F(UpdateCheckTest, DescriptorCases) {
    const std::string newer = Descriptor("7.0.0.0");
    const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(newer.size()) + "\r\n\r\n";
    const struct {
        const char* name;
        std::vector<LocalHttpServer::Piece> reply;
        std::string skipped;
        std::string expected;
    } cases[] = {
        {"newer", {{0, LocalHttpServer::Ok(newer)}}, "", kNewer},
        {"not newer", {{0, LocalHttpServer::Ok(Descriptor("6.0.0.0"))}}, "", "none"},
        {"the skipped version", {{0, LocalHttpServer::Ok(newer)}}, "7.0.0.0", "none"},
        {"a later one than the skipped", {{0, LocalHttpServer::Ok(newer)}}, "6.5.0.0", kNewer},
        {"company in another letter case",
         {{0, LocalHttpServer::Ok(Descriptor("7.0.0.0", "NORVEK"))}},
         "",
         "none"},
        {"no Linux32 section",
         {{0, LocalHttpServer::Ok(newer.substr(0, newer.find("[Linux32]")))}},
         "",
         "none"},
        {"a 404 page",
         {{0,
           "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 40\r\n\r\n"
           "<html><body>Not Found</body></html>\n\n\n\n\n"}},
         "",
         "failed"},
        {"header and body in separate packets", {{0, header}, {150, newer}}, "", kNewer},
        {"body in two packets",
         {{0, header + newer.substr(0, 20)}, {150, newer.substr(20)}},
         "",
         kNewer},
        {"no Content-Length: the body ends with the connection",
         {{0, "HTTP/1.0 200 OK\r\n\r\n" + newer.substr(0, 30)}, {100, newer.substr(30)}},
         "",
         kNewer},
        {"chunked body",
         {{0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunk(newer.substr(0, 16))},
          {50, Chunk(newer.substr(16, 42))},
          {50, Chunk(newer.substr(58)) + Chunk("")}},
         "",
         kNewer},
        {"body shorter than its Content-Length",
         {{0, header + newer.substr(0, newer.size() - 5)}},
         "",
         "failed"},
        {"CRLF lines and blank lines",
         {{0, LocalHttpServer::Ok("\r\n\r\n" + Descriptor("7.0.0.0", "Norvek",
                                                          "http://www.norvek.com/download",
                                                          "\r\n\r\n"))}},
         "",
         kNewer},
        {"a location that is no web address",
         {{0, LocalHttpServer::Ok(Descriptor("7.0.0.0", "Norvek", "file:///etc/passwd"))}},
         "",
         "none"},
        {"an option for a location",
         {{0, LocalHttpServer::Ok(Descriptor("7.0.0.0", "Norvek", "--new-window"))}},
         "",
         "none"},
        {"an https location",
         {{0, LocalHttpServer::Ok(Descriptor("7.0.0.0", "Norvek", "https://norvek.com/u"))}},
         "",
         "available https://norvek.com/u 7.0.0.0"},
        {"an empty reply", {}, "", "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::vector<std::string>{c.expected}, Check(c.reply, c.skipped));
    }
}

// The request the server sees, and the texts of the offer.
TEST_F(UpdateCheckTest, RequestAndOfferTexts) {
    server.Script({{0, LocalHttpServer::Ok(Descriptor("7.0.0.0"))}});
    AutoUpdate update;
    RecordingListener listener;
    Configure(update, listener);
    update.Run();
    ASSERT_EQ(1u, server.RawRequests().size());
    EXPECT_EQ(
        "GET /zavsw/zavclient.cfg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
            "\r\nAccept: */*\r\nUser-Agent: update agent\r\nConnection: close\r\n\r\n",
        server.RawRequests()[0]);
    EXPECT_EQ((std::vector<std::string>{"Norvek", "ZAV Client", zavclient::kClientVersion}),
              listener.Texts());
}

// Every listener is called, in order, the same one twice when added twice;
// a removed one is not.
TEST_F(UpdateCheckTest, ListenersInRegistrationOrder) {
    server.Script({{0, LocalHttpServer::Ok(Descriptor("6.0.0.0"))}});
    AutoUpdate update;
    RecordingListener a;
    RecordingListener b;
    RecordingListener removed;
    Configure(update, a);
    update.AddListener(&removed);
    update.AddListener(&b);
    update.AddListener(&a);
    update.RemoveListener(&removed);
    update.RemoveListener(&removed);
    update.Run();
    EXPECT_EQ((std::vector<std::string>{"none", "none"}), a.Events());
    EXPECT_EQ((std::vector<std::string>{"none"}), b.Events());
    EXPECT_TRUE(removed.Events().empty());
}

// Failures of the fetch: a reply after more than 2 s, nobody listening, a
// host that cannot be found, a URL without "/".
TEST_F(UpdateCheckTest, FailedFetches) {
    EXPECT_EQ(std::vector<std::string>{"failed"},
              Check({{2500, LocalHttpServer::Ok(Descriptor("7.0.0.0"))}}));

    const struct {
        const char* url;
    } urls[] = {{"http://127.0.0.1/zavsw/zavclient.cfg"},
                {"http://no-such-host.invalid/zavsw/zavclient.cfg"},
                {"http://127.0.0.1"},
                {""}};
    // A port where nothing listens: the one of a server that is gone.
    int closedPort = 0;
    {
        LocalHttpServer gone;
        closedPort = gone.port();
    }
    zavtest::ScopedEnv unused("ZAV_CLIENT_UPDATE_PORT", std::to_string(closedPort));
    for (const auto& u : urls) {
        SCOPED_TRACE(u.url);
        AutoUpdate update;
        RecordingListener listener;
        ConfigureUrl(update, listener, u.url);
        update.Run();
        EXPECT_EQ(std::vector<std::string>{"failed"}, listener.Events());
    }
    std::string body = "untouched";
    EXPECT_FALSE(FetchUpdateDescriptor("http://127.0.0.1", body));
    EXPECT_EQ("untouched", body);
}

// The descriptor location made into the URL fetched: the port is the
// fetch's own, named only when it is not 80.
TEST(UpdateFetchUrlTest, LocationsAndPorts) {
    const struct {
        const char* location;
        int port;
        const char* expected;  // nullptr: refused
    } cases[] = {
        {"http://www.norvek.com/zavsw/zavclient.cfg", 80,
         "http://www.norvek.com/zavsw/zavclient.cfg"},
        {"http://127.0.0.1/zavsw/zavclient.cfg", 8080, "http://127.0.0.1:8080/zavsw/zavclient.cfg"},
        {"www.norvek.com/a", 80, "http://www.norvek.com/a"},
        {"http://127.0.0.1", 80, nullptr},
        {"http:///zavsw/zavclient.cfg", 80, nullptr},
        {"http://127.0.0.1:8080/zavsw/zavclient.cfg", 80, nullptr},
        {"https://www.norvek.com/a", 80, nullptr},
        {"", 80, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        std::string url = "untouched";
        EXPECT_EQ(c.expected != nullptr, UpdateFetchUrl(c.location, c.port, url));
        EXPECT_EQ(c.expected != nullptr ? c.expected : "untouched", url);
    }
}

// The client's own descriptor location is on the reserved placeholder host,
// which names no server: its check asks no outside host, fails at the lookup
// and says nothing about it, while a real host that cannot be found is
// still reported.
TEST(UpdateDefaultLocationTest, PlaceholderHostIsLookedUpQuietly) {
    const struct {
        const char* host;
        bool placeholder;
    } hosts[] = {{"www.norvek.example", true},
                 {"WWW.Norvek.EXAMPLE.", true},
                 {"example", true},
                 {"www.norvek.com", false},
                 {"127.0.0.1", false},
                 {"notexample", false},
                 {"example.com", false},
                 {"", false}};
    for (const auto& h : hosts) EXPECT_EQ(h.placeholder, IsPlaceholderHost(h.host)) << h.host;

    zavtest::ScopedEnv env;
    env.Unset("ZAV_CLIENT_UPDATE_PORT");
    std::string url;
    ASSERT_TRUE(UpdateFetchUrl(kUpdateDescriptorLocation, UpdateFetchPort(), url));
    EXPECT_EQ("http://www.norvek.example/zavsw/zavclient.cfg", url);

    const struct {
        const char* location;
        const char* said;
    } checks[] = {{kUpdateDescriptorLocation, ""},
                  {"http://no-such-host.invalid/zavsw/zavclient.cfg",
                   "Update check: cannot resolve no-such-host.invalid: "}};
    for (const auto& c : checks) {
        SCOPED_TRACE(c.location);
        AutoUpdate update;
        RecordingListener listener;
        ConfigureUrl(update, listener, c.location);
        testing::internal::CaptureStderr();
        update.Run();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::vector<std::string>{"failed"}, listener.Events());
        EXPECT_EQ(c.said, said.substr(0, std::string(c.said).size()));
        if (*c.said == '\0') {
            EXPECT_EQ("", said);
        }
    }
}

// A NUL byte ends the descriptor's body.
TEST_F(UpdateCheckTest, BodyEndsAtItsFirstNul) {
    server.Script({{0, LocalHttpServer::Ok(std::string("[Settings]\0tail", 15))}});
    std::string body;
    ASSERT_TRUE(FetchUpdateDescriptor("http://127.0.0.1/zavsw/zavclient.cfg", body));
    EXPECT_EQ("[Settings]", body);
}

// Start returns while the server still holds its reply; the thread reports
// on its own.
TEST_F(UpdateCheckTest, StartDoesNotWaitForTheReplyThread) {
    server.Script({{0, LocalHttpServer::Ok(Descriptor("7.0.0.0"))}}, true);
    AutoUpdate update;
    RecordingListener listener;
    Configure(update, listener);
    update.Start();
    update.Start();
    ASSERT_TRUE(zavtest::PollUntil([&] { return server.RawRequests().size() == 1; }));
    EXPECT_TRUE(listener.Events().empty());
    server.Release();
    ASSERT_TRUE(zavtest::PollUntil([&] { return !listener.Events().empty(); }));
    ASSERT_TRUE(zavtest::PollUntil([] { return AutoUpdate::RunningChecks() == 0; }));
    EXPECT_EQ(std::vector<std::string>{kNewer}, listener.Events());
    EXPECT_EQ(1u, server.RawRequests().size()) << "one check per start";
}

// The checker and its listener go while the thread still waits for the
// reply: the thread finishes on its own state and calls nobody.
TEST_F(UpdateCheckTest, CheckerDestroyedWhileItsThreadWaits) {
    server.Script({{0, LocalHttpServer::Ok(Descriptor("7.0.0.0"))}}, true);
    auto listener = std::make_unique<RecordingListener>();
    auto update = std::make_unique<AutoUpdate>();
    Configure(*update, *listener);
    update->Start();
    ASSERT_TRUE(zavtest::PollUntil([&] { return server.RawRequests().size() == 1; }));
    update.reset();
    listener.reset();
    server.Release();
    ASSERT_TRUE(zavtest::PollUntil([&] { return server.ClosedByClient() == 1; }));
    EXPECT_TRUE(zavtest::PollUntil([] { return AutoUpdate::RunningChecks() == 0; }));
}

// The whole road: the offer reaches the idle tick's question, "Skip" stores
// the version, and the next start's check offers it no more.
class UpdateQuestionTest : public ControllerTest {
protected:
    LocalHttpServer server;
    zavtest::ScopedEnv port{"ZAV_CLIENT_UPDATE_PORT", std::to_string(server.port())};
};

TEST_F(UpdateQuestionTest, SkipOnAnOfferFromTheCheckThreadStoresTheVersion) {
    server.Script({{0, LocalHttpServer::Ok(Descriptor("7.0.0.0"))}});
    answerBox = [](zavclient::MessageBoxRequest& box) {
        for (size_t i = 0; i < box.labels.size(); ++i) {
            if (box.shown[i] && box.labels[i] == "Skip") return static_cast<int>(i);
        }
        return 0;
    };
    {
        AutoUpdate update;
        AutoUpdateHandler handler;
        update.AddListener(&handler);
        update.SetUrl("http://127.0.0.1/zavsw/zavclient.cfg");
        update.SetApplication("Norvek", "ZAV Client", zavclient::kClientVersion);
        update.Start();
        ASSERT_TRUE(zavtest::PollUntil([] { return AutoUpdate::RunningChecks() == 0; }));
        Tick();
    }
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Update available", boxes[0].title);
    EXPECT_TRUE(opened.empty());
    std::string ignored;
    zavclient::ClientSettings::Instance().GetIgnoreVersionUpdate(ignored);
    EXPECT_EQ("7.0.0.0", ignored);

    AutoUpdate next;
    RecordingListener listener;
    next.AddListener(&listener);
    next.SetUrl("http://127.0.0.1/zavsw/zavclient.cfg");
    next.SetApplication("Norvek", "ZAV Client", zavclient::kClientVersion);
    next.SetIgnoredVersion(ignored);
    next.Run();
    EXPECT_EQ(std::vector<std::string>{"none"}, listener.Events());
}

}  // namespace
