// The parts of the calibration installation that need no window: camera key
// checks, folder locations, the side check of a chosen file, the private
// staging folder and the retrieval over HTTP and from a folder.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LocalHttpServer.h"
#include "TestSupport.h"
#include "shell/CalibrationKey.h"
#include "shell/CalibrationLocation.h"
#include "shell/CalibrationSideCheck.h"
#include "shell/CalibrationStaging.h"
#include "shell/FileRetriever.h"
#include "shell/HttpGet.h"
#include "support/GuiTestSupport.h"

namespace {

using namespace zavclient;

// The rows cover what could change a path or URL built from the key: separators, dots, spaces,
// percent escapes, query and fragment marks, a line break and bytes outside ASCII. An empty key is
// refused as well.
TEST(CalibrationKeyTest, OnlyLettersDigitsUnderscoreAndDashPass) {
    const struct {
        const char* key;
        bool valid;
    } cases[] = {
        {"21856789", true}, {"cam_0-A", true}, {"", false},     {"a/b", false},
        {"..", false},      {"a.b", false},    {"a b", false},  {"a%2F", false},
        {"a?x=1", false},   {"a#b", false},    {"a\nb", false}, {"\xc3\xa9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.valid, IsValidCameraKey(c.key)) << c.key;
    EXPECT_EQ("kesa_21856789.cam", CalibrationFileName("21856789"));
}

// Relative folders are resolved against the working directory and dot segments are folded away, so
// "./x/../cal" and "cal" give one location. A trailing slash is dropped.
TEST(CalibrationLocationTest, FolderBecomesAnAbsoluteEscapedFileLocation) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ("file:///data/cal", FolderLocation("/data/cal/"));
    EXPECT_EQ("file://" + cwd + "/cal", FolderLocation("cal"));
    EXPECT_EQ("file://" + cwd + "/cal", FolderLocation("./x/../cal"));
    // The percent sign is escaped too, to %25. Otherwise a folder whose name really contains "%20"
    // would share a location with one that has a space there.
    EXPECT_EQ("file:///my%20cal%25%3F%23", FolderLocation("/my cal%?#"));
    // Dropping the trailing slash leaves nothing of the root's path, so only the scheme remains.
    EXPECT_EQ("file://", FolderLocation("/"));
    EXPECT_EQ("file:///a/kesa_1.cam", JoinLocation(FolderLocation("/a"), "kesa_1.cam"));
}

TEST(CalibrationLocationTest, DownloadLocationIsTheMakersUnlessATestSetsOne) {
    {
        zavtest::ScopedEnv unset("ZAV_CLIENT_CALIBRATION_URL", "");
        EXPECT_EQ("http://www.norvek.example/zavsw/calibrations", CalibrationDownloadLocation());
    }
    // The override is normalised like a folder, losing its trailing slash. The address is only
    // compared as text here, so nothing has to listen on the port.
    zavtest::ScopedEnv local("ZAV_CLIENT_CALIBRATION_URL", "http://127.0.0.1:9/cal/");
    EXPECT_EQ("http://127.0.0.1:9/cal", CalibrationDownloadLocation());
}

// A calibration text whose 18th number is `side`.
std::string CalibrationText(const std::string& side) {
    // Four pairs make 8 numbers and the three rows of three make 17, so the side value is the
    // 18th. It is pasted in as text, which lets a caller choose the exact spelling, such as "0".
    return "1 2\n3 4\n5 6\n7 8\n1 0 0\n0 1 0\n0 0 1\n" + side + " 0 0\n1.5 2.5\n";
}

// The sign alone decides: negative fits a left camera, positive a right one. Zero goes with left,
// so in each row exactly one of the two sides looks wrong.
TEST(CalibrationSideCheckTest, TheEighteenthNumberDecidesTheSide) {
    zavtest::TempDir dir;
    const struct {
        const char* content;
        double value;
        bool leftWrong;
        bool rightWrong;
    } cases[] = {
        {"-0.12", -0.12, false, true},  // a left camera's file
        {"0.12", 0.12, true, false},    // a right camera's file
        {"0", 0.0, false, true},        // the baseline origin counts as left
    };
    for (const auto& c : cases) {
        const std::string file = dir.file("side.cam");
        zavtest::WriteFile(file, CalibrationText(c.content));
        const double value = ReadCalibrationSideValue(file);
        EXPECT_DOUBLE_EQ(c.value, value) << c.content;
        EXPECT_EQ(c.leftWrong, SideLooksWrong(CameraSide::kLeft, value)) << c.content;
        EXPECT_EQ(c.rightWrong, SideLooksWrong(CameraSide::kRight, value)) << c.content;
    }
    // Short, broken and unreadable files read as 0.
    zavtest::WriteFile(dir.file("short.cam"), "1 2 3");
    // There are 18 tokens and the last is a good number, so a reader that skipped the bad third
    // token or merely counted tokens could return 18. The expected 0 shows that one bad number
    // spoils the whole reading.
    zavtest::WriteFile(dir.file("text.cam"), "1 2 x 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18");
    // Zero is also a genuine reading, as in the table above, so a caller cannot tell from the
    // value alone that a file was unusable. Such a file passes for a left camera and looks wrong
    // for a right one.
    EXPECT_EQ(0.0, ReadCalibrationSideValue(dir.file("short.cam")));
    EXPECT_EQ(0.0, ReadCalibrationSideValue(dir.file("text.cam")));
    EXPECT_EQ(0.0, ReadCalibrationSideValue(dir.file("missing.cam")));
    EXPECT_EQ(0.0, ReadCalibrationSideValue(dir.path()));
    // A FIFO is not opened for reading, so the check cannot hang on it.
    ASSERT_EQ(0, ::mkfifo(dir.file("fifo.cam").c_str(), 0600));
    EXPECT_EQ(0.0, ReadCalibrationSideValue(dir.file("fifo.cam")));
}

// The order of the members matters: tmp_ must be built first because tmpdir_ takes its path, and
// it is destroyed last, after the override of TMPDIR has ended.
class CalibrationStagingTest : public ::testing::Test {
protected:
    zavtest::TempDir tmp_;
    zavtest::ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

TEST_F(CalibrationStagingTest, PrivateFolderHoldsOnlyItsOwnFilesAndGoesAway) {
    // The user's file of the same name in the temporary folder itself.
    const std::string users = tmp_.file("kesa_1.cam");
    zavtest::WriteFile(users, "user's own");
    std::string folder;
    {
        // The inner block ends the life of the staging object, whose destructor removes the
        // folder. The folder's path is kept outside the block so that its absence can be checked
        // afterwards.
        CalibrationStaging staging;
        std::string why;
        ASSERT_TRUE(staging.Create(why)) << why;
        folder = staging.Folder();
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: the new folder lies below TMPDIR.
        EXPECT_EQ(0u, folder.rfind(tmp_.path() + "/", 0)) << folder;
        struct stat status {};
        ASSERT_EQ(0, ::stat(folder.c_str(), &status));
        // The mask drops the file type bits that stat also reports, leaving only the permissions.
        EXPECT_EQ(0700u, status.st_mode & 0777u);

        std::string path;
        ASSERT_TRUE(staging.WriteFile("kesa_1.cam", "calibration", path, why)) << why;
        EXPECT_EQ(folder + "/kesa_1.cam", path);
        EXPECT_EQ("calibration", zavtest::ReadFile(path));
        ASSERT_EQ(0, ::stat(path.c_str(), &status));
        EXPECT_EQ(0600u, status.st_mode & 0777u);
        // Exclusive: a second file of the same name is refused, the first stays.
        EXPECT_FALSE(staging.WriteFile("kesa_1.cam", "other", path, why));
        EXPECT_EQ("calibration", zavtest::ReadFile(folder + "/kesa_1.cam"));
        // Names that would leave the folder are refused.
        for (const char* bad : {"", ".", "..", "../kesa_1.cam", "a/b"})
            EXPECT_FALSE(staging.WriteFile(bad, "x", path, why)) << bad;
        // A link planted in the folder is not followed.
        const std::string target = tmp_.file("target");
        zavtest::WriteFile(target, "untouched");
        // The link points out of the staging folder at an existing file. Following it would
        // overwrite that file, so the write has to fail and the target keep its text.
        ASSERT_EQ(0, ::symlink(target.c_str(), (folder + "/kesa_2.cam").c_str()));
        EXPECT_FALSE(staging.WriteFile("kesa_2.cam", "x", path, why));
        EXPECT_EQ("untouched", zavtest::ReadFile(target));
        ::unlink((folder + "/kesa_2.cam").c_str());
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ("user's own", zavtest::ReadFile(users));
}

TEST_F(CalibrationStagingTest, MissingTemporaryFolderIsAnError) {
    // This override hides the fixture's one for the rest of the test and names a path that was not
    // created.
    zavtest::ScopedEnv missing("TMPDIR", tmp_.file("missing"));
    CalibrationStaging staging;
    std::string why;
    EXPECT_FALSE(staging.Create(why));
    EXPECT_NE(std::string::npos, why.find("missing")) << why;
    std::string path;
    // Without a successful Create there is no folder to write to, so the write must fail too.
    EXPECT_FALSE(staging.WriteFile("kesa_1.cam", "x", path, why));
}

TEST(HttpGetTest, AnswersWithLengthChunkedAndErrors) {
    zavtest::LocalHttpServer server;
    const std::string big(200000, 'c');
    server.Put("/cal/kesa_1.cam", "one");
    server.Put("/cal/kesa_big.cam", big);
    const TransferLimits limits;

    HttpGetResult ok = HttpGet(server.Url("/cal/kesa_1.cam"), limits);
    EXPECT_EQ("", ok.error);
    EXPECT_EQ(200, ok.status);
    EXPECT_EQ("one", ok.body);
    // This has to stop the test on failure, since back() on an empty list is undefined.
    ASSERT_FALSE(server.RawRequests().empty());
    EXPECT_EQ(0u,
              server.RawRequests().back().find("GET /cal/kesa_1.cam HTTP/1.1\r\nHost: 127.0.0.1:"));

    server.SetChunked(true);
    HttpGetResult chunked = HttpGet(server.Url("/cal/kesa_big.cam"), limits);
    EXPECT_EQ("", chunked.error);
    EXPECT_EQ(big.size(), chunked.body.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing 200000 characters, as EXPECT_EQ
    // would.
    EXPECT_TRUE(chunked.body == big);

    HttpGetResult missing = HttpGet(server.Url("/cal/kesa_2.cam"), limits);
    EXPECT_EQ(404, missing.status);
    EXPECT_EQ("", missing.body);

    TransferLimits small;
    small.maxBodyBytes = 1000;
    server.SetChunked(false);
    EXPECT_NE("", HttpGet(server.Url("/cal/kesa_big.cam"), small).error);
    server.SetChunked(true);
    // A chunked answer does not announce its total size, so the limit of 1000 bytes must also be
    // enforced while the body arrives.
    EXPECT_NE("", HttpGet(server.Url("/cal/kesa_big.cam"), small).error);
}

// Where the body ends must be certain: lengths that disagree are refused,
// the same length repeated is not.
TEST(HttpGetTest, ContentLengthsThatDisagreeAreRefused) {
    zavtest::LocalHttpServer server;
    const struct {
        const char* lengths;
        const char* body;  // nullptr: refused
    } cases[] = {
        {"Content-Length: 3\r\nContent-Length: 5\r\n", nullptr},
        {"Content-Length: 5\r\ncontent-length: 3\r\n", nullptr},
        {"Content-Length: 3\r\nContent-Length: 3\r\n", "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lengths);
        // Five body bytes are sent whatever the headers say. In the last row the agreed length of
        // 3 cuts "abcde" to "abc"; the second row shows that header names are matched without
        // regard to case.
        server.Script({{0, std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "\r\nabcde"}});
        const HttpGetResult answer = HttpGet(server.Url("/kesa_1.cam"), TransferLimits{});
        // An error is expected exactly when the row has no body, and a refused answer must leave
        // the body empty.
        EXPECT_EQ(c.body == nullptr, !answer.error.empty()) << answer.error;
        EXPECT_EQ(c.body != nullptr ? c.body : "", answer.body);
    }
}

TEST(HttpGetTest, RefusesBadUrlsWithoutConnecting) {
    zavtest::LocalHttpServer server;
    // A space would end the request target early and a line break would add a header of the
    // caller's choosing. The others have an unsupported scheme, no host, a port above 65535 or
    // user information.
    for (const std::string& url :
         {server.Url("/a b"), server.Url("/a\r\nX-Injected: 1"), std::string("https://127.0.0.1/"),
          std::string("ftp://127.0.0.1/"), std::string("http:///path"),
          std::string("http://127.0.0.1:99999/"), std::string("http://user@127.0.0.1/")}) {
        EXPECT_NE("", HttpGet(url, TransferLimits{}).error) << url;
    }
    // Only the first two addresses point at this server's port, so the empty list shows that those
    // were refused before any request was sent.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HttpGetTest, SilentServerTimesOutAndCancelFromAnotherThreadEndsTheWait) {
    zavtest::LocalHttpServer server;
    server.SetSilent(true);
    TransferLimits limits;
    limits.idleTimeout = std::chrono::milliseconds(300);
    const HttpGetResult timedOut = HttpGet(server.Url("/kesa_1.cam"), limits);
    EXPECT_NE(std::string::npos, timedOut.error.find("timed out")) << timedOut.error;

    // With long limits only the cancel flag, set from another thread, ends it.
    std::atomic<bool> cancel{false};
    // The thread holds a reference to the flag, so it must be joined before the flag goes out of
    // scope. The 200 ms delay gives the request time to be waiting when the flag is set.
    std::thread canceller([&cancel]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.store(true);
    });
    const HttpGetResult cancelled = HttpGet(server.Url("/kesa_1.cam"), TransferLimits{}, &cancel);
    canceller.join();
    EXPECT_EQ("cancelled", cancelled.error);
}

TEST(HttpGetTest, NothingListeningFailsAtOnce) {
    const HttpGetResult refused = HttpGet(
        "http://127.0.0.1:" + std::to_string(tcptest::FreeTcpPort()) + "/x", TransferLimits{});
    EXPECT_NE(std::string::npos, refused.error.find("connect")) << refused.error;
}

TEST(UrlFileRetrieverTest, RetrievesOverHttpAndFromAFolder) {
    zavtest::LocalHttpServer server;
    server.Put("/cal/kesa_1.cam", "over http");
    UrlFileRetriever http(server.Url("/cal"));
    std::ostringstream out;
    EXPECT_TRUE(http.RetrieveFile("kesa_1.cam", out)) << http.LastError();
    EXPECT_EQ("over http", out.str());
    // A fresh stream is used so that its emptiness proves a 404 writes nothing to the caller's
    // output.
    std::ostringstream none;
    EXPECT_FALSE(http.RetrieveFile("kesa_2.cam", none));
    EXPECT_NE(std::string::npos, http.LastError().find("404")) << http.LastError();
    EXPECT_EQ("", none.str());

    zavtest::TempDir dir;
    // The name holds both a space and a literal "%20". It becomes "my%20cal%2520" in the location,
    // and the retriever must decode that exactly once; decoding twice would look for a folder
    // ending in a space.
    const std::string folder = dir.file("my cal%20");
    std::filesystem::create_directory(folder);
    zavtest::WriteFile(folder + "/kesa_1.cam", "from a folder");
    UrlFileRetriever local(FolderLocation(folder));
    std::ostringstream file;
    EXPECT_TRUE(local.RetrieveFile("kesa_1.cam", file)) << local.LastError();
    EXPECT_EQ("from a folder", file.str());
    EXPECT_FALSE(local.RetrieveFile("kesa_2.cam", file));
    // A folder's "file://" location that is not absolute is refused.
    UrlFileRetriever relative("file://cal");
    // With two slashes only, "cal" stands where a URL has its host, so there is no absolute path
    // to open.
    EXPECT_FALSE(relative.RetrieveFile("kesa_1.cam", file));
}

}  // namespace
