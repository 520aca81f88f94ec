// The CSV track log: header and rows, separators, markers, the frame limit
// and its report, stamped and "Keep both files" names, failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <FL/Fl.H>

#include "TrackLogTestSupport.h"
#include "base/FltkLock.h"
#include "outputs/TrackLogFileName.h"

namespace {

using zavtest::LogMarker;
using zavtest::LogTarget;
using zavtest::ReadFile;
using zavtest::TrackLogHarness;

// Cuts text at each separator and keeps empty fields, so n separators give n + 1 parts: "B,,,,,,"
// has six commas and yields "B" and six empty strings. An empty text gives one empty part. The
// separator must not be empty: find would then match at start again and again and the loop would
// not end.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The search resumes after the whole separator, so one of several characters, such as " | ",
    // is cut out in one piece.
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos;
         start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A text that ends in a line feed splits into its lines plus one empty part, which is checked and
// dropped. An empty file therefore gives no lines at all. If the last line feed is missing, the
// check fails but the test goes on without that unfinished line.
std::vector<std::string> FileLines(const std::string& path) {
    std::vector<std::string> lines = SplitText(ReadFile(path), "\n");
    EXPECT_EQ("", lines.back()) << "the last line has no line feed";
    lines.pop_back();
    return lines;
}

// A frame with the one target A and no markers. The values are chosen for their written form:
// -0.3f is not exact in binary and is logged as -0.30000001, and the angle of -10 degrees is
// logged as 350.
TrackerData FrameWithA(double timestamp) {
    TrackerData frame;
    frame.timestamp = timestamp;
    frame.target_poses.push_back(LogTarget("A", 0.1f, 0.2f, -0.3f, -10.0));
    return frame;
}

// GoogleTest builds a new fixture for each test, so settings, answers and recorded boxes of the
// harness do not carry over from one test to the next.
class TrackLogOutputTest : public ::testing::Test {
protected:
    // Starts logging into `name` in the test's folder; the start's result.
    int StartInto(const std::string& name) {
        h.log.SetFile(h.folder.file(name));
        // The tests below rely on three results: 1 when the log runs, 0 when the user cancels the
        // question or chooses no file, -1 when the separators or the path cannot be used.
        return h.log.Start();
    }

    TrackLogHarness h;
};

// The columns come from the names known at the start, not from the poses of a frame. B has a
// column group but no pose, so its name is written and its six values stay empty.
TEST_F(TrackLogOutputTest, TargetOutOfViewLeavesItsSixFieldsEmpty) {
    h.SetNames({"A", "B"});
    ASSERT_EQ(1, StartInto("run.csv"));
    h.log.WriteFrame(FrameWithA(12.5));
    h.log.Stop();
    const std::vector<std::string> lines = FileLines(h.folder.file("run.csv"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("Frame,timestamp,numdevs,name,x,y,z,a1,a2,a3,name,x,y,z,a1,a2,a3", lines[0]);
    const std::vector<std::string> row = SplitText(lines[1], ",");
    // Three leading fields and two groups of seven (a name and six values) make 17.
    ASSERT_EQ(17u, row.size()) << lines[1];
    const std::vector<std::string> fixedPart(row.begin(), row.begin() + 9);
    EXPECT_EQ((std::vector<std::string>{"0", "12.50000000", "2", "A", "0.10000000", "0.20000000",
                                        "-0.30000001", "-0.00000000", "0.00000000"}),
              fixedPart);
    // The last angle is compared with a tolerance because it need not come back from the pose as
    // exactly 350; its number of decimals is checked on its own.
    EXPECT_NEAR(350.0, std::stod(row[9]), 1e-4);
    EXPECT_EQ(8u, row[9].size() - row[9].find('.') - 1) << "8 decimals: " << row[9];
    EXPECT_EQ("B,,,,,,", lines[1].substr(lines[1].rfind("B,")));
}

TEST_F(TrackLogOutputTest, SeparatorsShapeEveryNumberAndField) {
    struct Case {
        std::string value;
        std::string decimal;
        std::string timestamp;  // 12.5 as written
    };
    // The cases cover a comma as decimal point, a tab, and a value separator of three characters.
    const Case cases[] = {{",", ".", "12.50000000"},
                          {";", ",", "12,50000000"},
                          {"\t", ".", "12.50000000"},
                          {" | ", ",", "12,50000000"}};
    h.SetNames({"A"});
    h.choice = 2;  // "Yes": the same file for every case
    for (const Case& c : cases) {
        h.log.SetValueSeparator(c.value);
        h.log.SetDecimalSeparator(c.decimal);
        h.log.SetLogMarkers(true);
        ASSERT_EQ(1, StartInto("sep.csv"));
        TrackerData frame = FrameWithA(12.5);
        // Exactly one marker, because the header names a single id,x,y,z group however many
        // markers a row holds; with two, the field counts compared below would differ. The value
        // is above 1000 so that digit grouping would show.
        frame.data_points.push_back(LogMarker(3, 1234.5f, 0, 0));
        h.log.WriteFrame(frame);
        h.log.Stop();
        const std::vector<std::string> lines = FileLines(h.folder.file("sep.csv"));
        ASSERT_EQ(2u, lines.size());
        const std::vector<std::string> header = SplitText(lines[0], c.value);
        const std::vector<std::string> row = SplitText(lines[1], c.value);
        EXPECT_EQ(header.size(), row.size()) << lines[1];
        EXPECT_EQ(c.timestamp, row.at(1));
        // No digit grouping, the chosen decimal point.
        EXPECT_EQ("1234" + c.decimal.substr(0, 1) + "50000000", row.at(row.size() - 3));
    }
}

// Ids given as 7, 2, 5 must come out as 2, 5, 7. With targets switched off, numdevs and the name
// groups are missing from both header and rows.
TEST_F(TrackLogOutputTest, MarkersAreWrittenByAscendingId) {
    h.log.SetLogTargets(false);
    h.log.SetLogMarkers(true);
    ASSERT_EQ(1, StartInto("markers.csv"));
    TrackerData frame;
    frame.timestamp = 1.0;
    frame.data_points = {LogMarker(7, 0.7f, 0, 0), LogMarker(2, 0.2f, 0, 0),
                         LogMarker(5, 0.5f, 0, 0)};
    h.log.WriteFrame(frame);
    // A frame without markers still gets its row: the count is 0 and nothing follows it, so the
    // row is shorter than the header.
    frame.data_points.clear();
    h.log.WriteFrame(frame);
    h.log.Stop();
    const std::vector<std::string> lines = FileLines(h.folder.file("markers.csv"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Frame,timestamp,numpnts,id,x,y,z", lines[0]);
    EXPECT_EQ(
        "0,1.00000000,3,2,0.20000000,0.00000000,0.00000000,5,0.50000000,0.00000000,0.00000000,"
        "7,0.69999999,0.00000000,0.00000000",
        lines[1]);
    EXPECT_EQ("1,1.00000000,0", lines[2]);
}

// The bytes of a row whose numbers sit where formatting goes wrong: signed
// zeros, ties at the eighth decimal, the largest float, subnormals, NaN and
// infinities, negative and equal marker ids (equal ids keep their order).
TEST_F(TrackLogOutputTest, AwkwardNumbersKeepTheirExactBytes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The order of these names sets the order of the groups, although the poses below arrive as B,
    // A and the empty name. C gets no pose, yet numdevs is 4 because it counts the columns. An
    // empty name is a target like the others.
    h.SetNames({"A", "B", "", "C"});
    h.log.SetValueSeparator(";");
    // Of a longer decimal separator the first character is used, so the expected numbers hold a
    // comma and no x.
    h.log.SetDecimalSeparator(",x");
    h.log.SetLogMarkers(true);
    ASSERT_EQ(1, StartInto("awkward.csv"));
    TrackerData frame;
    frame.timestamp = -1.000000005;
    // Decimal ties are not exact in binary, so the stored float decides the rounding: 0.000000015f
    // lies just below its tie and is written as 0,00000001, while 2.5e-8f in the markers lies just
    // above and becomes 0,00000003. A negative zero keeps its sign.
    frame.target_poses.push_back(LogTarget("B", -0.0f, 0.000000005f, 0.000000015f, 180.0));
    frame.target_poses.push_back(
        LogTarget("A", std::numeric_limits<float>::max(), -123456.789f, 0.125f, -90.0));
    frame.target_poses.push_back(
        LogTarget("", std::numeric_limits<float>::denorm_min(), nan, -inf, 45.0));
    // Sorted, the ids are -4, 0, 3, 3, and the 3 that starts with 1e-9f stays ahead of the one
    // that starts with -0.0f. Floats near 100000 are more than 0.007 apart, so 99999.99999f is
    // already 100000 before it is written.
    frame.data_points = {LogMarker(3, 1e-9f, -1e-9f, 2.5e-8f), LogMarker(-4, nan, inf, -nan),
                         LogMarker(3, -0.0f, 99999.99999f, 1234567.0f),
                         LogMarker(0, -0.000000005f, 0.3f, -7.0f)};
    h.log.WriteFrame(frame);
    // Doubles of this size are 0.125 apart, so the half is held exactly and must appear in full.
    frame.timestamp = 1e15 + 0.5;
    h.log.WriteFrame(frame);
    h.log.Stop();
    const std::string header =
        "Frame;timestamp;numdevs;name;x;y;z;a1;a2;a3;name;x;y;z;a1;a2;a3;name;x;y;z;a1;a2;a3;"
        "name;x;y;z;a1;a2;a3;numpnts;id;x;y;z\n";
    // Everything after the timestamp is the same in both rows, since only the timestamp changes
    // between the two frames.
    const std::string groups =
        "4;A;340282346638528859811704183484516925440,00000000;-123456,78906250;0,12500000;"
        "-0,00000000;0,00000000;270,00000000;"
        "B;-0,00000000;0,00000000;0,00000001;-0,00000000;0,00000000;180,00000000;"
        ";0,00000000;nan;-inf;-0,00000000;0,00000000;45,00000000;"
        "C;;;;;;;"
        "4;-4;nan;inf;-nan;0;-0,00000000;0,30000001;-7,00000000;"
        "3;0,00000000;-0,00000000;0,00000003;3;-0,00000000;100000,00000000;1234567,00000000\n";
    EXPECT_EQ(header + "0;-1,00000000;" + groups + "1;1000000000000000,50000000;" + groups,
              ReadFile(h.folder.file("awkward.csv")));
}

TEST_F(TrackLogOutputTest, RelativeTimeCountsFromTheFirstLoggedFrame) {
    h.log.SetRelativeTimestamp(true);
    h.log.SetLogTargets(false);
    ASSERT_EQ(1, StartInto("relative.csv"));
    // Quarters are exact in binary, so the differences from 1000.25 come out as exactly 0.5 and 1
    // and the text can be compared whole.
    for (double t : {1000.25, 1000.75, 1001.25}) {
        TrackerData frame;
        frame.timestamp = t;
        h.log.WriteFrame(frame);
    }
    h.log.Stop();
    EXPECT_EQ((std::vector<std::string>{"Frame,timestamp", "0,0.00000000", "1,0.50000000",
                                        "2,1.00000000"}),
              FileLines(h.folder.file("relative.csv")));
}

// The names shrink to A and then grow to A, B, C while the log runs. Each row must keep the two
// groups of the start, so the pose of C is left out and numdevs stays 2.
TEST_F(TrackLogOutputTest, ColumnsStayThoseOfTheStartWhenTargetsComeAndGo) {
    h.SetNames({"A", "B"});
    ASSERT_EQ(1, StartInto("fixed.csv"));
    h.log.WriteFrame(FrameWithA(1.0));
    h.SetNames({"A"});
    h.log.WriteFrame(FrameWithA(2.0));
    h.SetNames({"A", "B", "C"});
    TrackerData three = FrameWithA(3.0);
    three.target_poses.push_back(LogTarget("C", 1, 1, 1, 0));
    h.log.WriteFrame(three);
    h.log.Stop();
    const std::vector<std::string> lines = FileLines(h.folder.file("fixed.csv"));
    ASSERT_EQ(4u, lines.size());
    for (const std::string& line : lines) {
        const std::vector<std::string> fields = SplitText(line, ",");
        EXPECT_EQ(17u, fields.size()) << line;
        // The loop goes by reference, so the address tells the header from the rows; its third
        // field is the word numdevs, not a count.
        if (&line != &lines[0]) {
            EXPECT_EQ("2", fields.at(2)) << line;
        }
    }
}

// Separators, relative time, what is logged and the frame limit, changed
// while the log runs, count from the next frame; the header stays as the
// first frame wrote it.
TEST_F(TrackLogOutputTest, SettingsChangedWhileLoggingCountFromTheNextFrame) {
    // The first row is written with the old settings and fixes the header. The second must use the
    // new ones, though its fields then no longer match that header.
    h.SetNames({"A"});
    ASSERT_EQ(1, StartInto("live.csv"));
    h.log.WriteFrame(FrameWithA(10.0));
    h.log.SetValueSeparator(";");
    h.log.SetDecimalSeparator(",");
    h.log.SetRelativeTimestamp(true);
    h.log.SetLogTargets(false);
    h.log.SetLogMarkers(true);
    TrackerData frame = FrameWithA(10.5);
    frame.data_points.push_back(LogMarker(3, 0.25f, 0, 0));
    h.log.WriteFrame(frame);
    // Two rows are written now: the limit closes the log at the next frame.
    h.log.SetFramesToLog(2);
    // This call writes no row: it finds the limit of two reached and closes the log, which leaves
    // the header and two rows.
    h.log.WriteFrame(frame);
    EXPECT_FALSE(h.log.IsRunning());
    const std::vector<std::string> lines = FileLines(h.folder.file("live.csv"));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("Frame,timestamp,numdevs,name,x,y,z,a1,a2,a3", lines[0]);
    EXPECT_EQ("0,10.00000000,1,A,", lines[1].substr(0, 18));
    // The time is 10.5 - 10.0 = 0.5: it counts from the first frame of the log, even though that
    // frame was written while relative time was still off.
    EXPECT_EQ("1;0,50000000;1;3;0,25000000;0,00000000;0,00000000", lines[2]);
    h.RunPosted();
}

// A start while the log runs keeps writing the same file and starts over
// with a new header; with separators it cannot use, it fails and the log
// goes on.
TEST_F(TrackLogOutputTest, StartWhileLoggingWritesANewHeaderIntoTheSameFile) {
    h.log.SetLogTargets(false);
    h.log.SetRelativeTimestamp(true);
    ASSERT_EQ(1, StartInto("again.csv"));
    h.log.WriteFrame(FrameWithA(1.0));
    h.log.WriteFrame(FrameWithA(2.0));
    // The stamp would name a file that is not the one written.
    h.log.SetTimestampFile(true);
    // If the second start asked about the existing file, this answer would make it return 0
    // instead of 1.
    h.choice = 0;  // "Cancel", were anything asked
    EXPECT_EQ(1, h.log.Start());
    EXPECT_EQ(h.folder.file("again.csv"), h.log.GetCurrentFile());
    // The new start resets both the frame number and the time origin, so 5.0 is written as frame 0
    // at time 0.
    h.log.WriteFrame(FrameWithA(5.0));
    // This equals the decimal separator, so the start is refused. It must not disturb the running
    // log: no third header is written and 6.0 becomes frame 1 at 1.0 second.
    h.log.SetValueSeparator(".");
    EXPECT_EQ(-1, h.log.Start());
    EXPECT_TRUE(h.log.IsRunning());
    // Put back before the next frame, because a changed separator takes effect there even without
    // a start.
    h.log.SetValueSeparator(",");
    h.log.WriteFrame(FrameWithA(6.0));
    h.log.Stop();
    EXPECT_EQ((std::vector<std::string>{"Frame,timestamp", "0,0.00000000", "1,1.00000000",
                                        "Frame,timestamp", "0,0.00000000", "1,1.00000000"}),
              FileLines(h.folder.file("again.csv")));
    // A second entry would mean that the start had opened a stamped file after all.
    EXPECT_EQ(1u, zavtest::CountEntries(h.folder.path()));
    const std::vector<zavtest::ShownBox> boxes = h.Boxes();
    ASSERT_EQ(1u, boxes.size()) << "only the report";
    EXPECT_EQ("File saved", boxes[0].title);
    EXPECT_EQ("The file " + h.folder.file("again.csv") + " was saved succesfully.\n",
              boxes[0].text);
}

TEST_F(TrackLogOutputTest, FrameLimitClosesOnTheFrameAfterAndReportsOnTheMainThread) {
    h.log.SetFramesToLog(3);
    h.log.SetLogTargets(false);
    ASSERT_EQ(1, StartInto("limit.csv"));
    // The frames come from another thread, as from the pool.
    std::thread pool([this] {
        // Frames 0 to 2 fill the limit, frame 3 closes the log, and frame 4 finds it stopped and
        // must neither write nor post a second report.
        for (int i = 0; i < 5; ++i) {
            TrackerData frame;
            frame.timestamp = i;
            h.log.WriteFrame(frame);
        }
    });
    pool.join();
    EXPECT_FALSE(h.log.IsRunning());
    EXPECT_TRUE(h.Boxes().empty()) << "a box shown on the frame's thread";
    EXPECT_EQ(1u, h.PostedCount());
    EXPECT_EQ((std::vector<std::string>{"Frame,timestamp", "0,0.00000000", "1,1.00000000",
                                        "2,2.00000000"}),
              FileLines(h.folder.file("limit.csv")));
    // Runs the posted report on the test's thread, and this is when the box appears.
    h.RunPosted();
    const std::vector<zavtest::ShownBox> boxes = h.Boxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("File saved", boxes[0].title);
    EXPECT_EQ("The file " + h.folder.file("limit.csv") + " was saved succesfully.\n",
              boxes[0].text);
    EXPECT_EQ(std::this_thread::get_id(), boxes[0].thread);
}

TEST_F(TrackLogOutputTest, WriteFailureIsReportedInsteadOfSaved) {
    h.log.SetLogMarkers(true);
    ASSERT_EQ(1, StartInto("full.csv"));
    {
        // The limit spans the stop as well as the writing, so a failure that shows up only when
        // the file is closed is covered too. The markers alone take more than 1,400 bytes a row,
        // so fifty rows come to over 70,000 bytes.
        zavtest::FileSizeLimit limit(64);
        TrackerData frame = FrameWithA(1.0);
        for (int i = 0; i < 40; ++i) frame.data_points.push_back(LogMarker(i, 1, 2, 3));
        for (int i = 0; i < 50; ++i) h.log.WriteFrame(frame);
        h.log.Stop();
    }
    const std::vector<zavtest::ShownBox> boxes = h.Boxes();
    ASSERT_EQ(1u, boxes.size());
    // The exact wording of the failure is left open: the box must not claim success and must name
    // the file.
    EXPECT_NE("File saved", boxes[0].title);
    EXPECT_EQ(std::string::npos, boxes[0].text.find("succesfully")) << boxes[0].text;
    EXPECT_NE(std::string::npos, boxes[0].text.find(h.folder.file("full.csv"))) << boxes[0].text;
}

TEST_F(TrackLogOutputTest, StartRefusesWhatCannotBeLogged) {
    struct Case {
        const char* what;
        std::string value, decimal, file;
        int expected;
    };
    // The last case has usable separators, so its refusal comes from the path alone.
    const Case cases[] = {
        {"equal separators", ";", ";", "a.csv", -1},
        {"no decimal point", ",", "", "a.csv", -1},
        {"a folder that does not exist", ",", ".", "missing/a.csv", -1},
    };
    for (const Case& c : cases) {
        h.log.SetValueSeparator(c.value);
        h.log.SetDecimalSeparator(c.decimal);
        EXPECT_EQ(c.expected, StartInto(c.file)) << c.what;
        EXPECT_FALSE(h.log.IsRunning()) << c.what;
    }
    // A refused start tells its caller through the result and shows no box. It also leaves nothing
    // on disk, not even the folder that was missing.
    EXPECT_TRUE(h.Boxes().empty());
    EXPECT_TRUE(zavtest::CountEntries(h.folder.path()) == 0);
}

TEST_F(TrackLogOutputTest, NoFileNameAsksTheChooser) {
    // An empty choice stands for a chooser closed without a file: the start returns 0 and the log
    // does not run.
    h.chosenFile = "";
    EXPECT_EQ(0, h.log.Start());
    EXPECT_FALSE(h.log.IsRunning());
    h.chosenFile = h.folder.file("chosen");
    EXPECT_EQ(1, h.log.Start());
    // The chosen name gets the extension .csv and is kept as the log's file.
    EXPECT_EQ(h.folder.file("chosen.csv"), h.log.GetFile());
    EXPECT_TRUE(std::filesystem::exists(h.folder.file("chosen.csv")));
}

TEST(TrackLogFileNameTest, StampGoesBeforeTheBaseNameAndTheExtensionBecomesCsv) {
    const std::tm when = zavtest::FixedClockTime();
    EXPECT_EQ("/data/20240302_140509 run.csv", StampedLogFileName("/data/run.txt", when));
    EXPECT_EQ("/data/20240302_140509 run.csv", StampedLogFileName("/data/run.csv", when));
    EXPECT_EQ("20240302_140509 run.csv", StampedLogFileName("run", when));
    // The dot in the folder's name must not be taken for the start of an extension.
    EXPECT_EQ("/a.b/20240302_140509 run.csv", StampedLogFileName("/a.b/run", when));
}

TEST(TrackLogFileNameTest, KeepBothTakesTheFirstFreeNumber) {
    const std::vector<std::string> present = {"/data/run.csv", "/data/run (1).csv"};
    // A list takes the place of the file system. The plain name is tried first and kept if free;
    // otherwise the numbers count up from 1, here past (1) to (2).
    const auto exists = [&present](const std::string& path) {
        return std::find(present.begin(), present.end(), path) != present.end();
    };
    EXPECT_EQ("/data/run (2).csv", KeepBothLogFileName("/data/run.csv", exists));
    EXPECT_EQ("/data/new.csv", KeepBothLogFileName("/data/new.csv", exists));
}

TEST_F(TrackLogOutputTest, ExistingFileIsAskedAbout) {
    const std::string run = h.folder.file("run.csv");
    zavtest::WriteFile(run, "old\n");
    zavtest::WriteFile(h.folder.file("run (1).csv"), "older\n");
    struct Case {
        const char* what;
        int answer;
        int result;
        std::string written;  // the file the log writes; empty: none
    };
    // The order matters: the cancelled start must leave run.csv alone and "run (2).csv" free for
    // the second case, and the overwriting comes last.
    const Case cases[] = {
        {"Cancel", 0, 0, ""},
        {"Keep both files", 1, 1, h.folder.file("run (2).csv")},
        {"Yes", 2, 1, run},
    };
    for (const Case& c : cases) {
        h.choice = c.answer;
        EXPECT_EQ(c.result, StartInto("run.csv")) << c.what;
        EXPECT_EQ(!c.written.empty(), h.log.IsRunning()) << c.what;
        if (!c.written.empty()) {
            EXPECT_EQ(c.written, h.log.GetCurrentFile()) << c.what;
        }
        h.log.Stop();
    }
    EXPECT_EQ("older\n", ReadFile(h.folder.file("run (1).csv")));
    // The header is written with the first frame, not at the start. No frame was logged here, so
    // the overwritten file is empty.
    EXPECT_EQ("", ReadFile(run)) << "overwritten on Yes";
    const std::vector<zavtest::ShownBox> boxes = h.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ("File exists", boxes[0].title);
    EXPECT_EQ(run + " already exists.\nDo you want to overwrite this file?", boxes[0].text);
}

TEST_F(TrackLogOutputTest, StampedNameIsTheFileWritten) {
    h.log.SetTimestampFile(true);
    ASSERT_EQ(1, StartInto("run.txt"));
    // The stamped name is used for the file on disk, while the name the user set stays as it was,
    // so a later start does not stamp a name that already has a stamp.
    EXPECT_EQ(h.folder.file("20240302_140509 run.csv"), h.log.GetCurrentFile());
    EXPECT_TRUE(std::filesystem::exists(h.folder.file("20240302_140509 run.csv")));
    EXPECT_EQ(h.folder.file("run.txt"), h.log.GetFile());
}

}  // namespace

namespace {

// The product's log hands its report to FLTK's event loop, which shows it on
// the thread that runs the loop.
TEST(TrackLogOutputProductTest, FrameLimitReportArrivesThroughTheEventLoop) {
    zavtest::TempDir folder;
    std::vector<zavtest::ShownBox> boxes;
    // The responder refers to the local list of boxes, so it has to be removed before the test
    // returns.
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back({request.title, request.text, std::this_thread::get_id()});
        return 1;
    });
    // As the client does at start: Fl::awake works from then on.
    zavclient::LockFltkForThreads();
    TrackLogOutput& log = TrackLogOutput::Instance();
    log.SetLogTargets(false);
    // The first frame from the other thread fills the limit and the second closes the log and
    // sends the report.
    log.SetFramesToLog(1);
    log.SetFile(folder.file("product.csv"));
    ASSERT_EQ(1, log.Start());
    std::thread pool([&log] {
        TrackerData frame;
        log.WriteFrame(frame);
        log.WriteFrame(frame);
    });
    pool.join();
    EXPECT_FALSE(log.IsRunning());
    EXPECT_TRUE(boxes.empty()) << "shown before the event loop ran";
    // Each turn waits at most 0.02 s, so the loop gives up after about 10 s and otherwise ends as
    // soon as the box has been shown.
    for (int i = 0; i < 500 && boxes.empty(); ++i) Fl::wait(0.02);
    Fl::unlock();
    // The log is a single shared instance that outlives this test, so its settings are put back.
    // This comes before the ASSERT below, which would leave the test on failure.
    log.SetFramesToLog(0);
    log.SetLogTargets(true);
    log.SetFile("");
    zavclient::SetMessageBoxResponder(nullptr);
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("File saved", boxes[0].title);
    EXPECT_EQ(std::this_thread::get_id(), boxes[0].thread);
}

}  // namespace
