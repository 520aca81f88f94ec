#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <newmat.h>

#include "cameras/Auction.h"
#include "cameras/FrameCorrespondence.h"
#include "foundation/TrackerConfig.h"

namespace {

NEWMAT::Matrix MakeMatrix(const std::vector<std::vector<double>>& rows) {
    NEWMAT::Matrix m(static_cast<int>(rows.size()),
                     rows.empty() ? 0 : static_cast<int>(rows[0].size()));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t c = 0; c < rows[r].size(); ++c) {
            m(static_cast<int>(r) + 1, static_cast<int>(c) + 1) = rows[r][c];
        }
    }
    return m;
}

std::vector<int> RunAuction(const NEWMAT::Matrix& b, float minBenefit) {
    Auction auction(b, minBenefit);
    auction.Run();
    return auction.assignment;
}

// The assignment is one-to-one and uses only pairs above the minimum.
void ExpectValidAssignment(const NEWMAT::Matrix& b, float minBenefit, const std::vector<int>& a) {
    ASSERT_EQ(static_cast<int>(a.size()), b.Nrows());
    std::set<int> used;
    for (int r = 0; r < b.Nrows(); ++r) {
        if (a[r] == -1) continue;
        ASSERT_GE(a[r], 0);
        ASSERT_LT(a[r], b.Ncols());
        EXPECT_TRUE(used.insert(a[r]).second) << "column " << a[r] << " assigned twice";
        EXPECT_GT(b(r + 1, a[r] + 1), static_cast<double>(minBenefit));
    }
}

double Total(const NEWMAT::Matrix& b, const std::vector<int>& a) {
    double sum = 0;
    for (size_t r = 0; r < a.size(); ++r) {
        if (a[r] != -1) sum += b(static_cast<int>(r) + 1, a[r] + 1);
    }
    return sum;
}

// Best total of any one-to-one assignment, rows that stay unassigned allowed.
double BestTotal(const NEWMAT::Matrix& b, int row, std::vector<bool>& used) {
    if (row == b.Nrows()) return 0;
    double best = BestTotal(b, row + 1, used);  // row left unassigned
    for (int c = 0; c < b.Ncols(); ++c) {
        if (used[c] || b(row + 1, c + 1) <= 0) continue;
        used[c] = true;
        best = std::max(best, b(row + 1, c + 1) + BestTotal(b, row + 1, used));
        used[c] = false;
    }
    return best;
}

// With whole-number benefits the auction's step (below 1 / number of rows)
// is small enough for the exact optimum when every row can be served by every
// column. Where rows must stay out (more rows than columns, or pairs that are
// no candidates) the bidding only promises a maximal assignment: no free
// column is still wanted by an unassigned row.
TEST(FrameToFrameAuction, OptimalOnFullIntegerTablesMaximalOtherwise) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> value(1, 9);
    const std::vector<std::pair<int, int>> shapes = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {6, 6},
                                                     {2, 5}, {3, 6}, {5, 5}, {5, 2}, {6, 3}};
    for (auto [rows, columns] : shapes) {
        for (int trial = 0; trial < 40; ++trial) {
            // Every other table leaves about a quarter of the pairs out.
            const bool full = trial % 2 == 0;
            NEWMAT::Matrix b(rows, columns);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c) b(r, c) = value(rng) * (full || value(rng) > 2);
            const std::vector<int> a = RunAuction(b, 0.0f);
            SCOPED_TRACE(testing::Message() << rows << "x" << columns << " trial " << trial);
            ExpectValidAssignment(b, 0.0f, a);
            if (full && rows <= columns) {
                std::vector<bool> used(columns, false);
                EXPECT_DOUBLE_EQ(Total(b, a), BestTotal(b, 0, used));
            }
            std::vector<bool> taken(columns, false);
            for (int x : a)
                if (x != -1) taken[x] = true;
            for (int r = 0; r < rows; ++r) {
                if (a[r] != -1) continue;
                for (int c = 0; c < columns; ++c) {
                    EXPECT_FALSE(!taken[c] && b(r + 1, c + 1) > 0) << "row " << r << " col " << c;
                }
            }
        }
    }
}

TEST(FrameToFrameAuction, KnownTablesTiesAndMinimumBenefit) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> benefit;
        float minBenefit;
        std::vector<int> expected;
    };
    const std::vector<Case> cases = {
        // The greedy choice (row 0 takes column 0) is not the best total.
        {"greedy is not optimal", {{0.9, 0.8}, {0.85, 0.1}}, 0.0f, {1, 0}},
        // Equal bids for one object: the earlier row wins it.
        {"equal bids", {{1.0}, {1.0}}, 0.0f, {0, -1}},
        {"all equal", {{0.5, 0.5}, {0.5, 0.5}}, 0.0f, {0, 1}},
        // Benefits at or below the minimum are never assigned.
        {"minimum benefit", {{0.05, 0.9}, {0.1, 0.2}}, 0.1f, {1, -1}},
        {"no candidate at all", {{0.1, 0.0}, {0.05, 0.1}}, 0.1f, {-1, -1}},
        // One candidate per row and per column: each row gets its own.
        {"no competing candidates",
         {{0.05, 0.9, 0.0}, {0.3, 0.05, 0.0}, {0.0, 0.0, 0.0}},
         0.1f,
         {1, 0, -1}},
        // A table headed by a benefit that is not a number has no largest
        // benefit to bid against: nothing is assigned, even without
        // competing candidates.
        {"headed by NaN", {{std::nan(""), 0.9}, {0.3, 0.05}}, 0.1f, {-1, -1}},
        // More rows than objects: the weakest row stays unassigned.
        {"more rows", {{0.9}, {0.3}, {0.6}}, 0.0f, {0, -1, -1}},
        {"more columns", {{0.1, 0.9, 0.2, 0.3}}, 0.0f, {1}},
        {"rows without columns", {{}, {}, {}}, 0.0f, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NEWMAT::Matrix b = c.benefit[0].empty()
                               ? NEWMAT::Matrix(static_cast<int>(c.benefit.size()), 0)
                               : MakeMatrix(c.benefit);
        EXPECT_EQ(RunAuction(b, c.minBenefit), c.expected);
    }
    NEWMAT::Matrix none(0, 0);
    EXPECT_TRUE(RunAuction(none, 0.0f).empty());
}

// The minimum benefit is a float; a double benefit equal to it only after
// rounding (1 / 13.5) is still no candidate.
TEST(FrameToFrameAuction, MinimumBenefitComparedInDouble) {
    const float minimum = static_cast<float>(1.0 / 13.5);
    NEWMAT::Matrix b = MakeMatrix({{1.0 / 13.5, 1.0 / 13.4999}});
    EXPECT_EQ(RunAuction(b, minimum), std::vector<int>{1});
}

TEST(FrameToFrameAuction, NonFiniteBenefitsEndTheRun) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NEWMAT::Matrix b = MakeMatrix({{nan, 0.5}, {0.4, nan}});
    const std::vector<int> a = RunAuction(b, 0.0f);
    ASSERT_EQ(a.size(), 2u);  // the point is that the run returns at all
    for (int x : a) EXPECT_LE(x, 1);
}

// Points of the previous pass, and the same points moved by less than 1 mm
// and shuffled; both methods must recover the shuffle.
struct Scene {
    std::vector<Point3D> previous;
    std::vector<Point3D> current;
    std::vector<int> truth;  // current i continues previous truth[i]
};

Point3D At(float x, float y, float z) {
    Point3D p;
    p.position = TVector<float>(x, y, z);
    return p;
}

Scene RandomScene(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> place(-1.0f, 1.0f), jitter(-0.0005f, 0.0005f);
    Scene s;
    for (int i = 0; i < n; ++i) {
        // Keep points at least 5 cm apart so the answer is unambiguous.
        for (;;) {
            Point3D p = At(place(rng), place(rng), place(rng) + 2.0f);
            bool clear = true;
            for (const Point3D& q : s.previous) {
                const float dx = p.position.x - q.position.x, dy = p.position.y - q.position.y,
                            dz = p.position.z - q.position.z;
                clear = clear && dx * dx + dy * dy + dz * dz > 0.0025f;
            }
            if (clear) {
                s.previous.push_back(p);
                break;
            }
        }
    }
    s.truth.resize(n);
    std::iota(s.truth.begin(), s.truth.end(), 0);
    std::shuffle(s.truth.begin(), s.truth.end(), rng);
    for (int i = 0; i < n; ++i) {
        const TVector<float>& p = s.previous[s.truth[i]].position;
        s.current.push_back(At(p.x + jitter(rng), p.y + jitter(rng), p.z + jitter(rng)));
    }
    return s;
}

std::vector<int> Correspond(const std::vector<Point3D>& current,
                            const std::vector<Point3D>& previous, int method,
                            double threshold = 0.1, double sigma = 0.004) {
    FrameCorrespondence fc(current, previous);
    fc.SetParams({method, sigma, threshold});
    fc.Run();
    std::vector<int> out;
    for (int i = 0; i < fc.GetSize(); ++i) out.push_back(fc.get(i));
    return out;
}

TEST(FrameToFrameCorrespondence, BothMethodsRecoverShuffledPoints) {
    for (int method : {0, 1}) {
        for (int n : {1, 5, 50}) {
            SCOPED_TRACE(testing::Message() << "method " << method << ", " << n << " points");
            Scene s = RandomScene(n, 17 + n);
            EXPECT_EQ(Correspond(s.current, s.previous, method), s.truth);
        }
    }
}

// The auction method assigns exactly as the auction over every pair's
// weight, for widths and minimum weights from the usual to the extreme
// (a minimum of 0 makes every tiny weight a candidate; a width far below the
// jitter leaves only identical positions; a width of 0, a huge one or none
// at all give factors of infinity, 0 and NaN, the last making the weights
// NaN, the first of them included).
TEST(FrameToFrameCorrespondence, AuctionMethodAgreesWithTheFullWeightTable) {
    struct Case {
        double sigma;
        double threshold;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{0.004, 0.1},  {0.004, 1e-300}, {0.004, 0.0},  {0.02, 0.5}, {1e-12, 0.1},
                          {0.004, 0.99}, {0.1, 0.1},      {0.004, -1.0}, {0.0, 0.1},  {1e300, 0.1},
                          {nan, 0.1},    {nan, -1.0},     {0.004, nan}};
    for (int n : {3, 30}) {
        Scene s = RandomScene(n, 5 + n);
        std::vector<Point3D> current = s.current;
        current.push_back(s.previous.front());  // one point exactly where it was
        // The first pair near but not at the same position, so that its
        // weight is NaN when the factor is.
        const TVector<float>& first = s.previous.front().position;
        current.insert(current.begin(), At(first.x + 0.001f, first.y, first.z));
        current.push_back(At(std::numeric_limits<float>::quiet_NaN(), 0, 1));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << n << " points, sigma " << c.sigma << ", minimum " << c.threshold);
            FrameCorrespondence fc(current, s.previous);
            fc.SetParams({1, c.sigma, c.threshold});
            NEWMAT::Matrix weights(static_cast<int>(current.size()),
                                   static_cast<int>(s.previous.size()));
            for (unsigned i = 0; i < current.size(); ++i) {
                for (unsigned j = 0; j < s.previous.size(); ++j)
                    weights(static_cast<int>(i) + 1, static_cast<int>(j) + 1) = fc.CalcCost(i, j);
            }
            fc.Run();
            std::vector<int> actual;
            for (int i = 0; i < fc.GetSize(); ++i) actual.push_back(fc.get(i));
            EXPECT_EQ(actual, RunAuction(weights, static_cast<float>(c.threshold)));
        }
    }
    // Positions closer than 1e-10 m count as the same and get weight 1, even
    // with a width that would make their Gaussian weight vanish.
    const std::vector<Point3D> previous = {At(0, 0, 0)};
    const std::vector<Point3D> current = {At(1e-12f, 0, 0)};
    EXPECT_EQ(Correspond(current, previous, 1, 0.1, 1e-15), (std::vector<int>{0}));
}

TEST(FrameToFrameCorrespondence, UnequalCountsAndFarPoints) {
    // Current point 1 is new, previous point 2 has vanished, and current
    // point 3 lies 0.3 m from everything: only the near pairs match.
    const std::vector<Point3D> previous = {At(0, 0, 2), At(0.1f, 0, 2), At(0.5f, 0.5f, 2)};
    const std::vector<Point3D> current = {At(0.001f, 0, 2), At(-0.4f, 0, 2), At(0.1f, 0.001f, 2),
                                          At(0.8f, 0.9f, 2)};
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(Correspond(current, previous, method), (std::vector<int>{0, -1, 1, -1}));
    }
}

TEST(FrameToFrameCorrespondence, EmptyListsGiveNoResult) {
    const std::vector<Point3D> none;
    const std::vector<Point3D> some = {At(0, 0, 1)};
    for (int method : {0, 1}) {
        EXPECT_TRUE(Correspond(none, some, method).empty());
        EXPECT_TRUE(Correspond(some, none, method).empty());
    }
    FrameCorrespondence fc(some, none);
    fc.Run();
    EXPECT_EQ(fc.get(0), -1);  // outside the (empty) result
    EXPECT_EQ(fc.get(-1), -1);
}

TEST(FrameToFrameCorrespondence, GaussianWeight) {
    const std::vector<Point3D> previous = {At(0, 0, 1)};
    std::vector<Point3D> current = {At(0, 0, 1), At(0.0034f, 0, 1), At(0.0086f, 0, 1),
                                    At(0, 0.2001f, 1), At(0, 0, 1.19f)};
    current.push_back(At(std::numeric_limits<float>::quiet_NaN(), 0, 1));
    FrameCorrespondence fc(current, previous);
    fc.SetParams({1, 0.004, 0.1});
    EXPECT_EQ(fc.CalcCost(0, 0), 1.0);
    EXPECT_NEAR(fc.CalcCost(1, 0), 0.70, 0.01);
    EXPECT_NEAR(fc.CalcCost(2, 0), 0.10, 0.01);
    EXPECT_EQ(fc.CalcCost(3, 0), 0.0);  // beyond 0.2 m
    EXPECT_NEAR(fc.CalcCost(4, 0), std::exp(-0.0361 * 31250.0), 1e-12);
    EXPECT_EQ(fc.CalcCost(5, 0), 0.0);  // not finite
}

// With sigma 4 mm and threshold 0.1 the auction matches up to about 8.6 mm.
TEST(FrameToFrameCorrespondence, AuctionThresholdLimitsDistance) {
    const std::vector<Point3D> previous = {At(0, 0, 1), At(1, 0, 1)};
    const std::vector<Point3D> current = {At(0.008f, 0, 1), At(1.009f, 0, 1)};
    EXPECT_EQ(Correspond(current, previous, 1), (std::vector<int>{0, -1}));
    // Training's stricter threshold 0.7 keeps only pairs within about 3.4 mm.
    EXPECT_EQ(Correspond(current, previous, 1, 0.7), (std::vector<int>{-1, -1}));
}

// Two current points near one previous point: the proximity method matches
// only the one whose entry is largest in both its row and its column.
TEST(FrameToFrameCorrespondence, ProximityMethodMatchesOnlyMutualBest) {
    const std::vector<Point3D> previous = {At(0, 0, 1)};
    const std::vector<Point3D> current = {At(0.003f, 0, 1), At(0, 0.001f, 1)};
    EXPECT_EQ(Correspond(current, previous, 0), (std::vector<int>{-1, 0}));
    EXPECT_EQ(Correspond(current, previous, 1), (std::vector<int>{-1, 0}));
}

// One pair 1 cm apart has weight exp(-1e-4 * 31250), about 0.044, below the
// threshold 0.1. The proximity method compares the threshold with the
// orthogonalised matrix, which is exactly 1 for a single positive weight, so
// it matches the pair; the auction compares the weight and does not. A
// threshold above 1 leaves the proximity method nothing to accept.
TEST(FrameToFrameCorrespondence, ProximityThresholdAppliesToOrthogonalisedEntries) {
    const std::vector<Point3D> previous = {At(0, 0, 1)};
    const std::vector<Point3D> current = {At(0.01f, 0, 1)};
    {
        FrameCorrespondence fc(current, previous);
        fc.SetParams({0, 0.004, 0.1});
        EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-3.125), 1e-6);
    }
    struct Case {
        int method;
        double threshold;
        int expected;
    };
    const std::vector<Case> cases = {
        {0, 0.1, 0}, {1, 0.1, -1}, {0, 0.99, 0}, {0, 1.01, -1}, {0, 2.0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", threshold " << c.threshold);
        EXPECT_EQ(Correspond(current, previous, c.method, c.threshold),
                  std::vector<int>{c.expected});
    }
}

// A pair 6 mm apart: weight exp(-3.6e-5 / (2 sigma^2)). With sigma 4 mm that
// is about 0.32, with 1 cm about 0.84, and with 1 mm about 1.5e-8, a singular
// value the proximity method counts as zero.
TEST(FrameToFrameCorrespondence, SetParamsTakesNewSigma) {
    const std::vector<Point3D> previous = {At(0, 0, 1)};
    const std::vector<Point3D> current = {At(0.006f, 0, 1)};
    FrameCorrespondence fc(current, previous);
    fc.SetParams({1, 0.01, 0.1});
    EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-0.18), 1e-6);
    fc.SetParams({1, 0.004, 0.1});
    EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-1.125), 1e-6);
    fc.SetParams({1, 0.001, 0.1});
    EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-18.0), 1e-10);

    struct Case {
        int method;
        double sigma;
        double threshold;
        int expected;
    };
    const std::vector<Case> cases = {
        {1, 0.004, 0.7, -1},
        {1, 0.01, 0.7, 0},  // the wider Gaussian lifts it above 0.7
        {0, 0.004, 0.1, 0},
        {0, 0.001, 0.1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", sigma " << c.sigma);
        EXPECT_EQ(Correspond(current, previous, c.method, c.threshold, c.sigma),
                  std::vector<int>{c.expected});
    }
}

TEST(FrameToFrameCorrespondence, DefaultsComeFromSettings) {
    const std::vector<Point3D> previous = {At(0, 0, 1)};
    const std::vector<Point3D> current = {At(0.006f, 0, 1)};
    ConfigFile& settings = TrackerConfig::Inst().GetConfigFile();
    float saved = 0;
    const bool hadSetting = TrackerConfig::Inst().GetFrameToFrameDistance(saved);
    settings.DeleteKey("FrameToFrameDistance", "Tracking");
    {
        FrameCorrespondence fc(current, previous);
        EXPECT_EQ(fc.GetParams().method, 0);  // proximity method unless set
        EXPECT_EQ(fc.GetParams().threshold, 0.1);
        EXPECT_FLOAT_EQ(static_cast<float>(fc.GetParams().sigma), 0.004f);
        EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-0.000036 * 31250.0), 1e-6);
    }
    TrackerConfig::Inst().SetFrameToFrameDistance(0.01f);
    {
        FrameCorrespondence fc(current, previous);
        EXPECT_FLOAT_EQ(static_cast<float>(fc.GetParams().sigma), 0.01f);
        EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-0.000036 * 5000.0), 1e-6);
    }
    // Parameters given at construction replace the setting, as SetParams does.
    {
        const FrameCorrespondence::Params given{1, 0.004, 0.7};
        FrameCorrespondence fc(current, previous, given);
        EXPECT_EQ(fc.GetParams().method, 1);
        EXPECT_EQ(fc.GetParams().threshold, 0.7);
        EXPECT_EQ(fc.GetParams().sigma, 0.004);
        EXPECT_NEAR(fc.CalcCost(0, 0), std::exp(-0.000036 * 31250.0), 1e-6);
        fc.Run();  // weight 0.32 is below the minimum weight 0.7
        EXPECT_EQ(fc.get(0), -1);
        FrameCorrespondence loose(current, previous, {1, 0.004, 0.1});
        loose.Run();
        EXPECT_EQ(loose.get(0), 0);
    }
    if (hadSetting) {
        TrackerConfig::Inst().SetFrameToFrameDistance(saved);
    } else {
        settings.DeleteKey("FrameToFrameDistance", "Tracking");
    }
}

}  // namespace
