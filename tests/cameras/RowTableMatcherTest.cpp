#include "cameras/RowTableMatcher.h"

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Points = std::vector<TPoint<float>>;
using Pairs = std::vector<std::pair<int, int>>;

Points AtRows(std::initializer_list<float> ys) {
    Points p;
    float x = 10;
    for (float y : ys) p.emplace_back(x += 5, y);
    return p;
}

Pairs Match(const Points& left, const Points& right) {
    RowTableMatcher matcher;
    Pairs pairs;
    matcher.Run(left, right, pairs);
    return pairs;
}

// The pairs by definition: for each left marker, the right markers of the
// narrowest band (half-width 3 to 6) that holds any, bucket by bucket.
Pairs ExpectedPairs(const Points& left, const Points& right) {
    Pairs pairs;
    for (int i = 0; i < static_cast<int>(left.size()); ++i) {
        const int b = RowBucket(left[i].y);
        if (b < 0) continue;
        for (int a = 3; a <= 6; ++a) {
            if (b - a < 0 || b + a > 1024) break;
            Pairs found;
            for (int k = b - a; k < b + a; ++k)
                for (int j = 0; j < static_cast<int>(right.size()); ++j)
                    if (RowBucket(right[j].y) == k) found.emplace_back(i, j);
            if (!found.empty()) {
                pairs.insert(pairs.end(), found.begin(), found.end());
                break;
            }
        }
    }
    return pairs;
}

TEST(RowTableMatcher, RowBuckets) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 512},   {-0.7f, 512},   {0.7f, 512},  {100.2f, 612},       {102.9f, 614},
        {103.0f, 615}, {511.9f, 1023}, {512.0f, -1}, {-512.9f, 0},        {-513.0f, -1},
        {1e30f, -1},   {-1e30f, -1},   {inf, -1},    {std::nanf(""), -1},
    };
    for (auto [y, bucket] : cases) EXPECT_EQ(RowBucket(y), bucket) << y;
}

// The first band around bucket 612 spans 609 to 614; bucket 615 is reached
// only through the second band, when the first holds nothing available.
TEST(RowTableMatcher, BandWidensOnlyWhenEmpty) {
    EXPECT_EQ(Match(AtRows({100.2f}), AtRows({102.9f, 103.0f})), (Pairs{{0, 0}}));
    EXPECT_EQ(Match(AtRows({100.2f}), AtRows({103.0f})), (Pairs{{0, 0}}));
    EXPECT_EQ(Match(AtRows({100.2f}), AtRows({107.5f})), (Pairs{}));  // beyond the widest band
    // Two right markers on the row of one left marker both pair with it, and
    // one right marker can serve several left markers; candidates come in
    // bucket order.
    EXPECT_EQ(Match(AtRows({50.0f, 51.0f}), AtRows({50.5f, 49.5f})),
              (Pairs{{0, 1}, {0, 0}, {1, 1}, {1, 0}}));
    // A left marker in bucket 2: its band would start below the table.
    EXPECT_EQ(Match(AtRows({-510.0f}), AtRows({-510.0f})), (Pairs{}));
}

TEST(RowTableMatcher, MarkersOutsideTheTable) {
    std::vector<int> rows;
    std::vector<::Match> table;
    testing::internal::CaptureStderr();
    // A right marker outside the table stops the build: nothing matches.
    EXPECT_EQ(mkRectTable(AtRows({10.0f, 20.0f}), AtRows({10.0f, 600.0f}), rows, table), 0);
    EXPECT_EQ(rows, (std::vector<int>{-1, -1}));
    EXPECT_EQ(Match(AtRows({10.0f}), AtRows({10.0f, 600.0f})), (Pairs{}));
    // A left marker outside only loses its own candidates.
    EXPECT_EQ(Match(AtRows({900.0f, 10.0f}), AtRows({10.0f})), (Pairs{{1, 0}}));
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("add-point: y 600 out of range, idx 1!"), std::string::npos);
    EXPECT_NE(messages.find("GetRectIdx: 900 out of bucket range!"), std::string::npos);
}

// Far more markers than one frame of a real camera, many sharing rows: every
// table grows and the result is the same as by definition.
TEST(RowTableMatcher, ManyMarkersMatchTheDefinition) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> leftRow(-530, 530), rightRow(-512.5f, 511.5f);
    std::uniform_int_distribution<int> crowdedRow(0, 9);
    for (int n : {1, 127, 128, 129, 400}) {
        Points left, right;
        for (int i = 0; i < n; ++i) {
            left.emplace_back(0.0f, i % 3 ? leftRow(rng) : static_cast<float>(crowdedRow(rng)));
            right.emplace_back(0.0f, i % 3 ? rightRow(rng) : static_cast<float>(crowdedRow(rng)));
        }
        testing::internal::CaptureStderr();  // left markers outside the table are reported
        const Pairs pairs = Match(left, right);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(pairs, ExpectedPairs(left, right)) << n;
    }
}

// One matcher across frames: nothing of an earlier frame shows up later.
TEST(RowTableMatcher, ReusedAcrossFramesKeepsNothingStale) {
    RowTableMatcher matcher;
    Pairs pairs;
    Points left, right;
    for (int i = 0; i < 200; ++i) {
        left.emplace_back(0.0f, static_cast<float>(i % 50));
        right.emplace_back(0.0f, static_cast<float>(i % 50) + 0.5f);
    }
    matcher.Run(left, right, pairs);
    EXPECT_EQ(pairs, ExpectedPairs(left, right));
    EXPECT_GT(pairs.size(), 200u * 4);

    const Points fewLeft = AtRows({300.0f, 20.0f});
    const Points fewRight = AtRows({20.2f});
    matcher.Run(fewLeft, fewRight, pairs);
    EXPECT_EQ(pairs, (Pairs{{1, 0}}));
    EXPECT_EQ(matcher.Rows().size(), 2u);

    matcher.Run(fewLeft, Points(), pairs);
    EXPECT_TRUE(pairs.empty());
    matcher.Run(Points(), fewRight, pairs);
    EXPECT_TRUE(pairs.empty());
}

TEST(RowTableMatcher, TableLookupsAndAvailability) {
    std::vector<int> rows;
    std::vector<::Match> table;
    const Points left = AtRows({0.0f, 30.0f});
    const Points right = AtRows({0.5f, 1.5f, 2.5f, 4.0f, 30.0f});
    ASSERT_EQ(mkRectTable(left, right, rows, table), 1);
    EXPECT_EQ(rows, (std::vector<int>{512, 542}));
    EXPECT_EQ(table[512].index, (std::vector<int>{0}));
    EXPECT_EQ(table[514].index, (std::vector<int>{2}));

    // Availability hides markers from the candidate search but not from the
    // count of the band.
    std::vector<int> available = {0, 1, 1, 1, 1};
    std::vector<int> out;
    EXPECT_EQ(GetMatchEntries(4.0f, 0, out, available, rows, table), 2);
    EXPECT_EQ(out, (std::vector<int>{1, 2}));
    EXPECT_EQ(GetNMatchEntries(4.0f, 0, rows, table), 4);  // buckets 506 to 517
    EXPECT_EQ(GetNMatchEntries(0.0f, 0, rows, table), 3);  // width 0: half-width 4, 508 to 515
    available = {0, 0, 0, 1, 1};
    EXPECT_EQ(_GetMatchEntries(3, 4.0f, 0, out, available, rows, table), 1);
    EXPECT_EQ(out, (std::vector<int>{3}));
    available = {0, 0, 0, 0, 1};
    EXPECT_EQ(GetMatchEntries(4.0f, 0, out, available, rows, table), -1);
    EXPECT_TRUE(out.empty());

    std::vector<::Match> records;
    available = {1, 1, 1, 1, 1};
    EXPECT_EQ(MakeMatchTable2({0, 1}, records, available, rows, table), 1);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].index, (std::vector<int>{4}));
    available = {1, 1, 1, 1, 0};
    EXPECT_EQ(MakeMatchTable2({0, 1}, records, available, rows, table), 0);
    EXPECT_EQ(records[1].count(), 0);
    EXPECT_EQ(MakeMatchTable2({}, records, available, rows, table), 1);

    // Indices outside the row table and unusable widths are refused.
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetMatchEntries(4.0f, 2, out, available, rows, table), -1);
    EXPECT_EQ(GetMatchEntries(4.0f, -1, out, available, rows, table), -1);
    EXPECT_EQ(GetNMatchEntries(4.0f, 7, rows, table), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("GetMatchEntry: 2 out of range!"),
              std::string::npos);
    EXPECT_EQ(GetMatchEntries(std::nanf(""), 0, out, available, rows, table), -1);
    EXPECT_EQ(GetMatchEntries(1e30f, 0, out, available, rows, table), -1);
    EXPECT_EQ(GetNMatchEntries(1e30f, 0, rows, table), -1);
}

// The candidate search written out step by step, with plain int arithmetic:
// good for half-widths and widths well inside the int range.
int DefinedMatchEntries(int a, float width, int left, std::vector<int>& out,
                        const std::vector<int>& available, const std::vector<int>& rows,
                        const std::vector<::Match>& table) {
    out.clear();
    const int amax = static_cast<int>(width) + 2;
    if (a > amax) return -1;
    if (left < 0 || left >= static_cast<int>(rows.size())) return -1;
    for (;;) {
        const int b = rows[left];
        if (b - a < 0 || b + a > 1024) return -1;
        for (int k = b - a; k < b + a; ++k)
            for (int j : table[k].index)
                if (available[j] != 0) out.push_back(j);
        if (!out.empty()) return static_cast<int>(out.size());
        if (++a > amax) return -1;
    }
}

// Left marker 0 in bucket 512 and its only right marker 20 buckets above, in
// bucket 532; left marker 1 in bucket 1012, left marker 2 without a bucket.
class RowTableWidths : public testing::Test {
protected:
    void SetUp() override {
        testing::internal::CaptureStderr();
        ASSERT_EQ(mkRectTable(AtRows({0.0f, 500.0f, 700.0f}), AtRows({20.0f}), rows_, table_), 1);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(rows_, (std::vector<int>{512, 1012, -1}));
    }
    std::vector<int> rows_;
    std::vector<::Match> table_;
    std::vector<int> available_{1};
    std::vector<int> out_;
};

// The band widens up to trunc(width) + 2 or until it leaves the table, for
// any width: wide, huge and infinite widths search, NaN and hugely negative
// ones do not, and no half-width overflows or hangs.
TEST_F(RowTableWidths, CandidateSearchForEveryWidth) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    struct Case {
        int halfWidth;
        float width;
        int left;
        int result;
    };
    const Case cases[] = {
        {3, 18.0f, 0, -1},  // widest band 492 to 531 stops just short of 532
        {3, 19.0f, 0, 1},   // band 491 to 532
        {3, 2000.0f, 0, 1},
        {3, 2048.0f, 0, 1},
        {3, 5000.0f, 0, 1},
        {3, 1e30f, 0, 1},
        {3, std::numeric_limits<float>::max(), 0, 1},
        {3, inf, 0, 1},
        {3, nan, 0, -1},
        {3, -inf, 0, -1},
        {3, -1e30f, 0, -1},
        {-5, 19.0f, 0, 1},  // empty bands below half-width 1
        {INT_MIN, 19.0f, 0, 1},
        {INT_MIN, inf, 0, 1},
        {INT_MIN, -inf, 0, -1},
        {INT_MIN, -1e30f, 0, -1},
        {0, -1.0f, 0, -1},  // widest half-width 1: band 511 to 512
        {21, 19.0f, 0, 1},
        {22, 19.0f, 0, -1},  // starts above the widest band
        {513, inf, 0, -1},   // starts beyond the table
        {INT_MAX, inf, 0, -1},
        {3, inf, 1, -1},  // widens to the top of the table without reaching 532
        {3, 1e30f, 1, -1},
        {3, inf, 2, -1},  // no bucket
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.halfWidth << " " << c.width << " " << c.left);
        out_ = {7, 7};
        EXPECT_EQ(_GetMatchEntries(c.halfWidth, c.width, c.left, out_, available_, rows_, table_),
                  c.result);
        EXPECT_EQ(out_, c.result == 1 ? std::vector<int>{0} : std::vector<int>{});
    }
    // Nothing available: the infinite band walks to the table's edge.
    available_ = {0};
    EXPECT_EQ(_GetMatchEntries(1, inf, 0, out_, available_, rows_, table_), -1);

    // A left index outside the row table is reported whenever the start
    // half-width does not already exceed the widest band.
    testing::internal::CaptureStderr();
    EXPECT_EQ(_GetMatchEntries(3, inf, 5, out_, available_, rows_, table_), -1);
    EXPECT_EQ(_GetMatchEntries(3, -inf, 6, out_, available_, rows_, table_), -1);
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("GetMatchEntry: 5 out of range!"), std::string::npos);
    EXPECT_EQ(messages.find("GetMatchEntry: 6"), std::string::npos);
}

// GetMatchEntries starts at trunc(width / 2) + 1, so a width of 40 finds the
// marker 20 buckets away at once while wider ones start outside the table.
// The band count depends on the width alone.
TEST_F(RowTableWidths, StartHalfWidthAndBandCount) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    const std::vector<std::pair<float, int>> search = {
        {39.0f, 1}, {40.0f, 1}, {1022.0f, 1}, {1024.0f, -1}, {5000.0f, -1}, {1e30f, -1},
        {inf, -1},  {nan, -1},  {-1.0f, -1},  {-1e30f, -1},  {-inf, -1},
    };
    for (auto [width, result] : search) {
        EXPECT_EQ(GetMatchEntries(width, 0, out_, available_, rows_, table_), result) << width;
    }
    // Half-width trunc(width) + 2, or 4 for a width that is not above 0.
    const std::vector<std::pair<float, int>> count = {
        {18.0f, 0}, {19.0f, 1}, {510.0f, 1}, {511.0f, -1}, {5000.0f, -1},
        {inf, -1},  {nan, 0},   {-inf, 0},   {0.0f, 0},
    };
    for (auto [width, result] : count) {
        EXPECT_EQ(GetNMatchEntries(width, 0, rows_, table_), result) << width;
    }
}

// Against the search written out step by step, over many half-widths, widths,
// left markers and availabilities, including widths far beyond the table.
TEST(RowTableMatcher, CandidateSearchMatchesTheDefinition) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> row(-512.5f, 511.5f);
    Points left, right;
    for (float y : {-510.0f, -500.0f, -0.7f, 0.0f, 3.5f, 250.0f, 505.0f, 511.9f, 600.0f})
        left.emplace_back(0.0f, y);
    for (int j = 0; j < 12; ++j) right.emplace_back(0.0f, row(rng));
    std::vector<int> rows;
    std::vector<::Match> table;
    testing::internal::CaptureStderr();
    ASSERT_EQ(mkRectTable(left, right, rows, table), 1);
    testing::internal::GetCapturedStderr();

    const int halfWidths[] = {-10, -1, 0, 1, 2, 3, 6, 20, 100, 511, 512, 1023, 1025};
    const float widths[] = {-40.5f,  -3.0f,   -2.0f,   -1.5f,   -1.0f,   -0.5f,   0.0f,
                            0.5f,    2.9f,    4.0f,    17.7f,   100.0f,  511.0f,  512.0f,
                            1021.0f, 1022.0f, 1023.0f, 1024.0f, 2047.0f, 2048.0f, 5000.0f};
    std::bernoulli_distribution keep(0.5);
    for (int round = 0; round < 4; ++round) {
        std::vector<int> available(right.size(), 1);
        if (round > 0)
            for (int& flag : available) flag = keep(rng) ? 1 : 0;
        for (int a : halfWidths)
            for (float width : widths)
                for (int i = 0; i < static_cast<int>(left.size()); ++i) {
                    std::vector<int> got, expected;
                    const int result = _GetMatchEntries(a, width, i, got, available, rows, table);
                    ASSERT_EQ(result,
                              DefinedMatchEntries(a, width, i, expected, available, rows, table))
                        << a << " " << width << " " << i;
                    if (result > 0) {
                        EXPECT_EQ(got, expected);
                    }
                }
    }
}

TEST(RowTableMatcher, PrintTableDump) {
    std::vector<int> rows;
    std::vector<::Match> table;
    const Points left = {{1.0f, 0.25f}};
    const Points right = {{2.0f, 0.5f}};
    ASSERT_EQ(mkRectTable(left, right, rows, table), 1);
    testing::internal::CaptureStderr();
    PrintTable(left, right, rows, table);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "RectJumpTable:\n0(1.00 0.25) -> 512: 0(2.00 0.50) \n512: 0 (2.00 0.50)\n");
}

}  // namespace
