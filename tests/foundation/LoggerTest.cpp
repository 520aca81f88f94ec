/*
 * Checks the stamped log lines that KOA::Logger writes, where they go, and that entries from
 * several threads do not mix. A test opens a logger on a file in a TempDir, writes statements,
 * closes it and only then reads the file back with ReadLines. Each line is split after 15
 * characters into the stamp, matched against kStamp, and the body. The first tests use a logger of
 * their own, while the thread test uses the shared LOG object.
 */
#include "foundation/Logger.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Checks the shape only: 3 letters, a space, a 2 character day padded with a space, a space and an
// 8 character time, 15 characters in all. Seconds may start with 6 to allow for a leap second.
const std::regex kStamp(
    "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
    "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");

// An empty line in the file becomes an empty entry here, so a stray line feed changes the number
// of lines. A file that cannot be opened gives no lines.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Months count from 0 as in std::tm, so 2 is March. The year and weekday stay 0, which does not
// matter as the stamp shows neither.
std::tm MakeTime(int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_mon = month;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

TEST(LoggerTest, TimeTextLayout) {
    struct Case {
        std::tm time;
        const char* text;
    };
    const Case cases[] = {
        {MakeTime(2, 5, 9, 4, 17), "Mar  5 09:04:17"},
        {MakeTime(10, 17, 23, 59, 59), "Nov 17 23:59:59"},
        {MakeTime(0, 1, 0, 0, 0), "Jan  1 00:00:00"},
        {MakeTime(11, 31, 12, 30, 5), "Dec 31 12:30:05"},
    };
    for (const Case& c : cases) EXPECT_EQ(KOA::Logger::FormatTime(c.time), c.text);

    // The current time in the same layout, in the local time zone.
    const std::time_t before = std::time(nullptr);
    // The clock is read on both sides of the call, because the second may change in between; the
    // text may then match either reading.
    const std::string now = KOA::Logger::GetCurrentTimeAsString();
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(now.size(), 15u);
    EXPECT_TRUE(std::regex_match(now, kStamp)) << now;
    std::tm local{};
    localtime_r(&before, &local);
    const std::string atBefore = KOA::Logger::FormatTime(local);
    localtime_r(&after, &local);
    const std::string atAfter = KOA::Logger::FormatTime(local);
    EXPECT_TRUE(now == atBefore || now == atAfter) << now;
}

TEST(LoggerTest, OneStampPerStatement) {
    zavtest::TempDir dir;
    KOA::Logger log;
    log << "dropped before open" << std::endl;  // nothing open: discarded quietly
    // Discarding an entry must not set an error state, which could silence the stream after a file
    // is opened.
    EXPECT_TRUE(log.good());

    log.open(dir.file("log.txt"));
    ASSERT_TRUE(log.is_open());
    log << "Initialize cameras" << std::endl;
    log << "a" << 1 << ' ' << 2.5 << std::endl;
    // This text brings its own line feed and no std::endl. It must end up as one line, with no
    // empty line behind it and the next entry on a line of its own.
    log << std::string("ends in a line feed\n");
    log << "hex " << std::hex << 255 << std::endl;
    // A path is written in quotes with & as the escape sign, so the inner quote becomes &\"
    // without the backslash and & becomes &&. The standard library's own path output would escape
    // with a backslash instead.
    log << std::filesystem::path("/cfg/a\"b&c") << std::endl;
    log.close();
    log << "dropped after close" << std::endl;

    const std::vector<std::string> lines = ReadLines(dir.file("log.txt"));
    const std::vector<std::string> bodies = {"Initialize cameras", "a1 2.5", "ends in a line feed",
                                             "hex ff", "\"/cfg/a&\"b&&c\""};
    // Five bodies for seven statements: the entries written before open and after close must leave
    // no trace, not even an empty line.
    ASSERT_EQ(lines.size(), bodies.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_GE(lines[i].size(), 16u);
        EXPECT_TRUE(std::regex_match(lines[i].substr(0, 15), kStamp)) << lines[i];
        EXPECT_EQ(lines[i].substr(15), " " + bodies[i]);
    }
}

// A program without a log file of its own sends the entries to standard
// error; opening a file or closing ends that.
TEST(LoggerTest, StandardErrorUntilAFileOrClose) {
    zavtest::TempDir dir;
    KOA::Logger log;
    // Capturing starts before the logger turns to standard error, so that its first entry is
    // caught as well.
    testing::internal::CaptureStderr();
    log.OpenStandardError();
    log << "to stderr " << 1 << std::endl;
    log.open(dir.file("log.txt"));
    log << "to the file" << std::endl;
    // Going back to standard error must also detach the file; the check for a single line in it
    // further down depends on that.
    log.OpenStandardError();
    log << "to stderr " << 2 << std::endl;
    log.close();
    log << "dropped after close" << std::endl;
    const std::string err = testing::internal::GetCapturedStderr();

    const std::vector<std::string> file = ReadLines(dir.file("log.txt"));
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0].substr(15), " to the file");
    std::istringstream lines(err);
    std::vector<std::string> bodies;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_GE(line.size(), 16u) << line;
        EXPECT_TRUE(std::regex_match(line.substr(0, 15), kStamp)) << line;
        bodies.push_back(line.substr(15));
    }
    EXPECT_EQ(bodies, (std::vector<std::string>{" to stderr 1", " to stderr 2"})) << err;
}

TEST(LoggerTest, EntriesFromManyThreadsStayWhole) {
    zavtest::TempDir dir;
    const std::string path = dir.file("threads.log");
    // LOG outlives a single test, so error flags left by earlier use are reset before it is
    // opened.
    LOG.clear();
    LOG.open(path);
    ASSERT_TRUE(LOG.is_open());

    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, as the loop changes t while the threads are
        // running.
        writers.emplace_back([t] {
            const std::string payload(120, static_cast<char>('a' + t));
            for (int i = 0; i < kEntries; ++i) {
                // Several pieces per entry, so that a stream without a lock
                // per entry would mix them.
                LOG << "T" << t << " #" << i << ' ' << payload << std::endl;
            }
        });
    }
    // All writers must have finished before LOG is closed, or their last entries would be
    // discarded.
    for (std::thread& writer : writers) writer.join();
    LOG.close();
    EXPECT_FALSE(LOG.fail());

    const std::regex entry(
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} T([0-7]) #([0-9]+) ([a-h]{120})");
    const std::vector<std::string> lines = ReadLines(path);
    // 8 threads with 200 entries each make 1600 lines; a lost or split entry changes the count.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
    // Threads may take turns in any order, so the expected number is kept for each thread
    // separately.
    std::vector<int> nextIndex(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
        const int t = std::stoi(match[2]);
        EXPECT_EQ(std::stoi(match[3]), nextIndex[t]++);  // each thread's entries in order
        // The payload letter must belong to the thread named at the start of the line: T2, for
        // example, goes with 120 times c. Pieces swapped between two entries would pass the
        // pattern but fail here.
        EXPECT_EQ(match[4].str(), std::string(120, static_cast<char>('a' + t)));
    }
}

}  // namespace
