// The REST server as web pages use it: headless Chromium loads a page from
// one loopback origin, the page opens the zav-rest data stream on another
// loopback origin with EventSource and reports the frames it got back to
// its own server; a page of a foreign site fails to drive the tracker.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include "BrowserPageServer.h"
#include "DemoUnitServer.h"
#include "HeadlessBrowser.h"
#include "TestSupport.h"
#include "rest/RestTestClient.h"

namespace {

using namespace std::chrono_literals;

// The page: opens the data stream, keeps the first distinct frames (a
// repeated frame would be counted once) and posts them, with what else it
// saw, to "/report".
std::string StreamPage(unsigned short restPort, int wantedFrames) {
    return R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>data stream</title></head><body>
<script>
const source = new EventSource("http://127.0.0.1:)html" +
           std::to_string(restPort) + R"html(/ZAVapi/StartTrackerDataStream");
const wanted = )html" +
           std::to_string(wantedFrames) + R"html(;
const frames = [];
let last = null;
let events = 0;
let opened = false;
let done = false;
function report(outcome) {
  if (done) return;
  done = true;
  source.close();
  fetch("/report", {method: "POST", headers: {"Content-Type": "text/plain"},
                    body: JSON.stringify({outcome, opened, events, frames})});
}
source.onopen = () => { opened = true; };
source.onmessage = (event) => {
  ++events;
  try {
    JSON.parse(event.data).TrackerData.seqnumber.toString();
  } catch (error) {
    frames.push(event.data);
    report("unparsable event: " + error);
    return;
  }
  if (event.data !== last) {
    last = event.data;
    frames.push(event.data);
  }
  if (frames.length >= wanted) report("ok");
};
source.onerror = () => {
  if (source.readyState === EventSource.CLOSED) report("stream failed");
};
setTimeout(() => report("timeout"), 20000);
</script></body></html>
)html";
}

// A page of another site: a "no-cors" POST, which any page may send to any
// address, whose text body is a whole second request that would change the
// exposure (to 7.5, within the simulated camera's range) if the server took
// it for one. Reports when the POST is done.
std::string ForeignPage(unsigned short restPort) {
    const std::string rest = "127.0.0.1:" + std::to_string(restPort);
    return R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>foreign site</title></head><body>
<script>
const inner = "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: )html" +
           rest + R"html(\r\n" +
  "Content-Type: text/plain\r\nContent-Length: 17\r\n\r\n{\"Exposure\": 7.5}";
async function attack() {
  let outcome = "sent";
  try {
    for (let i = 0; i < 3; ++i) {
      await fetch("http://)html" +
           rest + R"html(/ZAVapi/Start", {method: "POST", mode: "no-cors",
        headers: {"Content-Type": "text/plain"}, body: inner});
    }
  } catch (error) {
    outcome = "failed: " + error;
  }
  fetch("/report", {method: "POST", headers: {"Content-Type": "text/plain"},
                    body: JSON.stringify({outcome})});
}
attack();
</script></body></html>
)html";
}

// zav-rest on the demo unit with two targets.
class BrowserStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        rest.Start(2);
        port = rest.port;
    }

    // Polls `path` until it answers 200 or `limit` has passed.
    resttest::Reply GetWhenReady(const std::string& path, std::chrono::seconds limit) {
        resttest::Reply reply;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (reply.status != 200 && std::chrono::steady_clock::now() < deadline) {
            try {
                reply = resttest::Get(port, path);
            } catch (...) {
                std::this_thread::sleep_for(100ms);
            }
        }
        return reply;
    }

    // Waits until a single measurement holds a pose for each of the demo's
    // two targets, so that the frames the browser gets are tracked ones.
    bool WaitForTrackedTargets(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto poses = resttest::TargetPoses(port);
            if (poses && poses->size() == 2) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string ServerLog() const { return rest.Output(); }

    resttest::DemoUnitServer rest{"rest-out.txt", "rest-err.txt"};
    zavtest::TempDir browserFolder;
    unsigned short port = 0;
};

TEST_F(BrowserStreamTest, AWebPageOnAnotherLoopbackOriginReceivesTrackedFrames) {
    const std::string chromium = browsertest::FindChromium();
    if (chromium.empty()) {
        GTEST_SKIP() << "headless Chromium (Debian package chromium) is not installed; "
                        "the browser test of the data stream needs it";
    }
    ASSERT_EQ(GetWhenReady("/ZAVapi/GetVersionInfo", 30s).status, 200) << ServerLog();
    ASSERT_EQ(resttest::Post(port, "/ZAVapi/Start").Message(), "Server Started");
    ASSERT_TRUE(WaitForTrackedTargets(20s)) << ServerLog();

    const int wanted = 5;
    browsertest::BrowserPageServer pages(StreamPage(port, wanted));
    std::optional<std::string> report;
    {
        browsertest::HeadlessBrowser browser(chromium, pages.PageUrl(), browserFolder.path());
        ASSERT_TRUE(browser.Started());
        report = pages.WaitForReport(30s);
    }  // The browser and its helpers end here, whatever the page did.
    ASSERT_TRUE(report.has_value())
        << "the page sent no report within 30 s (page loads: " << pages.PageLoads()
        << "); browser output:\n"
        << zavtest::ReadFile(browserFolder.file("browser-err.txt"));

    const auto result = Poco::JSON::Parser().parse(*report).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(result->getValue<std::string>("outcome"), "ok") << *report;
    EXPECT_TRUE(result->getValue<bool>("opened"));
    EXPECT_GE(result->getValue<int>("events"), wanted);
    const auto frames = result->getArray("frames");
    ASSERT_EQ(frames->size(), static_cast<std::size_t>(wanted)) << *report;

    // Each event's data is one frame: "TrackerData" with rising time stamps,
    // sequence numbers that count modulo 32, and the targets' poses, each
    // with a 4x4 matrix.
    double previous = -1;
    int tracked = 0;
    for (std::size_t i = 0; i < frames->size(); ++i) {
        const std::string text = frames->getElement<std::string>(static_cast<unsigned>(i));
        SCOPED_TRACE(text);
        const auto frame = Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
        const auto data = frame->getObject("TrackerData");
        ASSERT_TRUE(data);
        const int sequence = data->getValue<int>("seqnumber");
        EXPECT_TRUE(sequence >= 0 && sequence < 32) << sequence;
        const double timestamp = data->getValue<double>("timestamp");
        EXPECT_GT(timestamp, previous);
        previous = timestamp;
        const auto poses = data->getArray("TargetPoses");
        ASSERT_TRUE(poses);
        std::set<std::string> names;
        for (std::size_t p = 0; p < poses->size(); ++p) {
            const auto pose = poses->getObject(static_cast<unsigned>(p))->getObject("TargetPose");
            ASSERT_TRUE(pose);
            names.insert(pose->getValue<std::string>("name"));
            EXPECT_EQ(pose->getArray("TransformationMatrix")->size(), 16u);
        }
        if (names == std::set<std::string>{"model1", "model2"}) ++tracked;
    }
    // Both targets stay in view of the simulated unit; a frame that misses
    // one now and then is tolerated, frames that never hold them are not.
    EXPECT_GE(tracked, wanted - 1);
}

TEST_F(BrowserStreamTest, APageOfAForeignSiteCannotSmuggleARequestInABody) {
    const std::string chromium = browsertest::FindChromium();
    if (chromium.empty()) {
        GTEST_SKIP() << "headless Chromium (Debian package chromium) is not installed";
    }
    const resttest::Reply before = GetWhenReady("/ZAVapi/GetExposure", 30s);
    ASSERT_EQ(before.status, 200) << ServerLog();

    browsertest::BrowserPageServer pages(ForeignPage(port));
    std::optional<std::string> report;
    {
        // The foreign site's name leads to the page server on this machine.
        browsertest::HeadlessBrowser browser(
            chromium, pages.PageUrl("foreign.example"), browserFolder.path(),
            {"--host-resolver-rules=MAP foreign.example 127.0.0.1"});
        ASSERT_TRUE(browser.Started());
        report = pages.WaitForReport(30s);
    }
    ASSERT_TRUE(report.has_value())
        << "the page sent no report within 30 s (page loads: " << pages.PageLoads()
        << "); browser output:\n"
        << zavtest::ReadFile(browserFolder.file("browser-err.txt"));
    EXPECT_NE(report->find("sent"), std::string::npos) << *report;

    // Neither the refused POST nor the request in its body changed anything.
    const resttest::Reply after = resttest::Get(port, "/ZAVapi/GetExposure");
    EXPECT_EQ(after.body, before.body);
}

}  // namespace
