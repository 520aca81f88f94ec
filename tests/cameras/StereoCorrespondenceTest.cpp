// Stereo correspondence on small hand-made configurations of rectified
// markers, its cost rules, and agreement of the banded run with a plain scan
// of every left/right combination.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/Auction.h"
#include "cameras/PairFixture.h"
#include "cameras/RectPointCorrespondence.h"
#include "foundation/TrackerConfig.h"
#include "simcam/RigFixture.h"

namespace {

using pairfixture::RigPair;
using Points = std::vector<TPoint<float>>;

const std::vector<TVector<float>> kNone;

// The same markers shifted left by a disparity, as a right camera sees a
// flat target facing the pair.
Points Shifted(const Points& points, float disparity, float dy = 0) {
    Points out;
    for (const TPoint<float>& p : points) out.emplace_back(p.x - disparity, p.y + dy);
    return out;
}

// What Run must give, computed the slow way: the cost of every combination,
// the auction, then the withdrawal of matches that their neighbours do not
// support.
void PlainScan(StereoCorrespondence& sc, std::vector<int>& matches, std::vector<float>& scores) {
    const size_t rows = sc.pair->leftCamera->rectifiedPoints.size();
    const size_t columns = sc.pair->rightCamera->rectifiedPoints.size();
    NEWMAT::Matrix benefit(static_cast<int>(rows), static_cast<int>(columns));
    for (size_t i = 0; i < rows; ++i) {
        for (size_t j = 0; j < columns; ++j) {
            double c = sc.CalcCost(static_cast<unsigned>(i), static_cast<unsigned>(j));
            if (c > sc.params.maxCost) c = 1000;
            benefit.element(static_cast<int>(i), static_cast<int>(j)) =
                c < sc.params.minCost ? 1.0 : 1.0 / (c + 1);
        }
    }
    Auction auction(benefit, static_cast<float>(1.0 / (sc.params.maxCost + 1)));
    auction.Run();
    matches = auction.assignment;
    scores.clear();
    for (size_t i = 0; i < rows; ++i) {
        const int j = matches[i];
        scores.push_back(j < 0 ? 2000.0f
                               : static_cast<float>(benefit.element(static_cast<int>(i), j)));
        const auto* pairs = j < 0 ? nullptr : sc.NeighbourPairs(static_cast<int>(i), j);
        if (pairs == nullptr) continue;
        int agreeing = 0;
        for (const auto& ab : *pairs)
            agreeing += matches[static_cast<size_t>(ab.first)] == ab.second;
        if (std::trunc(static_cast<float>(pairs->size()) / 3.0f) + 0.5f >= agreeing)
            matches[i] = -1;
    }
}

class StereoCorrespondenceTest : public testing::Test {
protected:
    // Building the pair's correction maps takes a while; the pair is shared
    // and every test sets the markers it needs.
    static void SetUpTestSuite() {
        stereo_ = new rigfixture::Rig(rigfixture::MakeStereoRig());
        shared_ = new RigPair(*stereo_, 0, 1);
    }
    static void TearDownTestSuite() {
        delete shared_;
        delete stereo_;
    }

    // Runs the correspondence over the given rectified markers.
    std::vector<int> Match(const Points& left, const Points& right,
                           std::vector<float>* scores = nullptr,
                           const std::vector<TVector<float>>& predicted = {}) {
        rig_.SetRectified(left, right);
        StereoCorrespondence sc(*rig_.pair, predicted);
        sc.Run();
        if (scores != nullptr) *scores = sc.scores;
        std::set<int> used;
        for (int j : sc.matches) {
            if (j >= 0) {
                EXPECT_TRUE(used.insert(j).second) << "right marker " << j << " twice";
            }
        }
        return sc.matches;
    }

    static rigfixture::Rig* stereo_;
    static RigPair* shared_;
    RigPair& rig_ = *shared_;
};

rigfixture::Rig* StereoCorrespondenceTest::stereo_ = nullptr;
RigPair* StereoCorrespondenceTest::shared_ = nullptr;

TEST_F(StereoCorrespondenceTest, SmallConfigurationsGiveTheirExpectedMatches) {
    // A small target: two markers share row 200, one lies above the first
    // and one below the second, so rows alone would allow the ghost pairs
    // (A, B') and (B, A').
    const Points target = {{100, 200}, {300, 200}, {100, 150}, {300, 260}};
    struct Case {
        const char* name;
        Points left;
        Points right;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"one marker each on one row", {{320, 240}}, {{250, 241}}, {0}},
        {"rows farther apart than the tolerance", {{320, 240}}, {{250, 245}}, {-1}},
        {"two rows, right markers in reverse order",
         {{100, 100}, {300, 200}},
         {{250, 200.5f}, {60, 100}},
         {1, 0}},
        {"shared row resolved by the neighbours", target, Shifted(target, 40), {0, 1, 2, 3}},
        {"shared row, right order reversed",
         target,
         {Shifted(target, 40)[3], Shifted(target, 40)[2], Shifted(target, 40)[1],
          Shifted(target, 40)[0]},
         {3, 2, 1, 0}},
        {"second marker of the row hidden in the right camera",
         target,
         {Shifted(target, 40)[0], Shifted(target, 40)[2], Shifted(target, 40)[3]},
         {0, -1, 1, 2}},
        // Every marker has a unique row partner, but of the three markers
        // around each only the centre pairs up: no match may be made.
        {"neighbourhoods disagree",
         {{100, 200}, {120, 210}, {140, 190}},
         {{60, 200}, {70, 216}, {50, 184}},
         {-1, -1, -1}},
        // Three markers at different depths: the auction pairs the middle
        // ones, but the neighbour pair that supported that match is not part
        // of the assignment, so the match is withdrawn.
        {"a match its neighbours do not confirm",
         {{180, 120}, {200, 110}, {220, 110}},
         {{120, 120}, {150, 110}, {180, 110}},
         {-1, -1, -1}},
        // Two of three pair up: still too few.
        {"two of three neighbours agree",
         {{100, 200}, {120, 210}, {140, 190}},
         {{60, 200}, {80, 210}, {50, 184}},
         {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores;
        EXPECT_EQ(Match(c.left, c.right, &scores), c.expected);
        ASSERT_EQ(scores.size(), c.left.size());
        for (size_t i = 0; i < scores.size(); ++i) {
            // Unmatched markers keep the score 2000 unless a match was
            // withdrawn after scoring; matched ones carry their benefit.
            if (c.expected[i] >= 0) {
                EXPECT_GT(scores[i], 1 / 13.5f);
                EXPECT_LE(scores[i], 1.0f);
            }
        }
    }
}

TEST_F(StereoCorrespondenceTest, CamerasWithoutMarkersGiveNothing) {
    const Points some = {{100, 100}, {200, 200}};
    EXPECT_TRUE(Match(some, {}).empty());
    EXPECT_TRUE(Match({}, some).empty());

    // Markers cleared for a pass without a new frame: the rectified points
    // of the last frame are still there, but they are not matched again.
    rig_.SetRectified(some, Shifted(some, 30));
    rig_.right.rawPoints.clear();
    StereoCorrespondence sc(*rig_.pair, kNone);
    sc.Run();
    EXPECT_TRUE(sc.matches.empty());
    EXPECT_TRUE(sc.scores.empty());
    EXPECT_FALSE(sc.leftTree);
}

TEST_F(StereoCorrespondenceTest, CostThresholdsDecideCandidates) {
    // A lone marker pair compares neighbourhoods of one marker each, so its
    // cost is 0.2 times the row distance.
    struct Case {
        float dy;
        int expected;
        float score;
    };
    const Case cases[] = {
        {62.5f, -1, 2000},                       // cost 12.5 exactly: no candidate
        {62.495f, 0, 1 / (1 + 0.2f * 62.495f)},  // just below
        {0.045f, 0, 1},                          // cost below 0.01: full benefit
        {0.5f, 0, 1 / 1.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        rig_.SetRectified({{300, 100}}, {{250, 100 + c.dy}});
        StereoCorrespondence sc(*rig_.pair, kNone);
        sc.params.epiError = 100;
        sc.Run();
        EXPECT_NEAR(sc.CalcCost(0, 0), 0.2 * (100 + c.dy - 100), 1e-4);
        ASSERT_EQ(sc.matches.size(), 1u);
        EXPECT_EQ(sc.matches[0], c.expected);
        EXPECT_NEAR(sc.scores[0], c.score, 1e-5);
    }
}

TEST_F(StereoCorrespondenceTest, PredictedMarkerWithinFourMillimetresCostsNothing) {
    const TVector<float> truth(0.05f, -0.02f, 1.4f);
    TPoint<float> l, r;
    rig_.Project(truth, l, r);
    // A second marker on the same row makes the combination ambiguous, so
    // without the prediction its cost compares neighbourhoods.
    // The right rows lie half a pixel lower, so that without the prediction
    // the cost is not 0.
    rig_.SetRectified({l, {l.x + 80, l.y}}, {{r.x, r.y + 0.5f}, {r.x + 80, r.y + 0.5f}});
    struct Case {
        float offset;  // metres along x from the true position
        bool free;
    };
    for (const Case& c :
         {Case{0.0f, true}, Case{0.003f, true}, Case{0.0045f, false}, Case{0.05f, false}}) {
        SCOPED_TRACE(c.offset);
        const std::vector<TVector<float>> predicted = {
            TVector<float>(1, 1, 1), TVector<float>(truth.x + c.offset, truth.y, truth.z)};
        StereoCorrespondence sc(*rig_.pair, predicted);
        EXPECT_EQ(sc.CalcCost(0, 0) == 0.0, c.free);
        sc.Run();
        EXPECT_EQ(sc.matches[0], 0);
        if (c.free) {
            EXPECT_EQ(sc.scores[0], 1.0f);
        }
    }
}

TEST_F(StereoCorrespondenceTest, NeighbourhoodsShrinkForDenseFrames) {
    // Two columns of markers, two per row, so no row is unique and every
    // combination compares neighbourhoods; the right camera sees the same
    // layout, so every neighbour pairs up.
    Points left;
    for (int row = 0; row < 5; ++row) {
        left.emplace_back(100, 100 + 6 * row);
        left.emplace_back(110, 100 + 6 * row);
    }
    for (size_t count : {10u, 11u}) {
        SCOPED_TRACE(count);
        Points l(left.begin(), left.end());
        if (count == 11) l.emplace_back(400, 400);
        rig_.SetRectified(l, Shifted(l, 30));
        StereoCorrespondence sc(*rig_.pair, kNone);
        sc.Run();
        const auto* pairs = sc.NeighbourPairs(0, 0);
        ASSERT_NE(pairs, nullptr);
        EXPECT_EQ(pairs->size(), count == 10 ? 8u : 6u);
        for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(sc.matches[i], static_cast<int>(i));
    }
}

TEST_F(StereoCorrespondenceTest, BandedRunAgreesWithAPlainScan) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        // Markers crowded onto few rows, so that many combinations compete.
        const size_t n = 5 + trial % 30;
        std::uniform_real_distribution<float> x(0, 640), dx(10, 60), noise(-1.5f, 1.5f);
        std::uniform_int_distribution<int> row(0, 12);
        Points l, r;
        for (size_t k = 0; k < n; ++k) {
            l.emplace_back(x(random), 40.0f * row(random) + noise(random));
            r.emplace_back(l.back().x - dx(random), l.back().y + noise(random));
        }
        std::shuffle(r.begin(), r.end(), random);
        rig_.SetRectified(l, r);
        // The usual maximum cost, and one so large that combinations of cost
        // 1000 (every one outside the band too) take part in the auction.
        for (double maxCost : {12.5, 2000.0}) {
            SCOPED_TRACE(maxCost);
            StereoCorrespondence banded(*rig_.pair, kNone);
            banded.params.maxCost = maxCost;
            banded.Run();
            StereoCorrespondence plain(*rig_.pair, kNone);
            plain.params.maxCost = maxCost;
            std::vector<int> matches;
            std::vector<float> scores;
            PlainScan(plain, matches, scores);
            EXPECT_EQ(banded.matches, matches);
            EXPECT_EQ(banded.scores, scores);
        }
    }
}

TEST_F(StereoCorrespondenceTest, BandHoldsRowsExactlyAtTheTolerance) {
    // The right camera sees the left layout shifted by whole rows, so every
    // true combination lies exactly that many rows apart and its
    // neighbourhoods agree: it is a candidate, and matched, exactly when the
    // shift is not above the tolerance. Two markers on each row make the
    // band's ends matter.
    Points left;
    for (int row = 0; row < 6; ++row) {
        left.emplace_back(100.0f + 37 * (row % 3), 100.0f + 25 * row);
        left.emplace_back(300.0f + 11 * row, 100.0f + 25 * row);
    }
    struct Case {
        float shift;
        double tolerance;
        bool matched;
    };
    const Case cases[] = {
        {4, 4, true},     {-4, 4, true}, {4, 3.99, false},   {-4, 3.99, false},   {0, 0, true},
        {0.5f, 0, false}, {8, 8, true},  {-8, 7.999, false}, {4, INFINITY, true}, {-8, 1e30, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shift " << c.shift << ", tolerance " << c.tolerance);
        rig_.SetRectified(left, Shifted(left, 60, c.shift));
        StereoCorrespondence banded(*rig_.pair, kNone);
        banded.params.epiError = c.tolerance;
        banded.Run();
        StereoCorrespondence plain(*rig_.pair, kNone);
        plain.params.epiError = c.tolerance;
        std::vector<int> matches;
        std::vector<float> scores;
        PlainScan(plain, matches, scores);
        EXPECT_EQ(banded.matches, matches);
        EXPECT_EQ(banded.scores, scores);
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(banded.matches[i], c.matched ? static_cast<int>(i) : -1) << i;
        }
    }
}

// The band of right rows around each left marker comes from the row orders
// sorted at construction; markers moved after construction (same count, new
// rows, a few with a non-finite column or row) must still be banded by the
// rows they have when Run costs them. In odd trials the left markers move
// too.
TEST_F(StereoCorrespondenceTest, BandFollowsMarkersMovedAfterConstruction) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> x(0, 640), dx(10, 60), noise(-1.5f, 1.5f);
    std::uniform_int_distribution<int> row(0, 12);
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(trial);
        const size_t n = 8 + trial % 20;
        Points l, before, after, leftBefore;
        for (size_t k = 0; k < n; ++k) {
            l.emplace_back(x(random), 40.0f * row(random) + noise(random));
            after.emplace_back(l.back().x - dx(random), l.back().y + noise(random));
            before.emplace_back(x(random), 40.0f * row(random));
            leftBefore.emplace_back(x(random), 40.0f * row(random));
        }
        if (trial % 4 == 0) after[0].x = NAN;
        if (trial % 4 == 1) l[1].y = NAN;
        if (trial % 4 == 3) leftBefore[2].y = INFINITY;
        std::shuffle(after.begin(), after.end(), random);
        rig_.SetRectified(trial % 2 == 1 ? leftBefore : l, before);
        StereoCorrespondence banded(*rig_.pair, kNone);
        StereoCorrespondence plain(*rig_.pair, kNone);
        rig_.SetRectified(l, after);
        banded.Run();
        std::vector<int> matches;
        std::vector<float> scores;
        PlainScan(plain, matches, scores);
        EXPECT_EQ(banded.matches, matches);
        EXPECT_EQ(banded.scores, scores);
    }
}

TEST_F(StereoCorrespondenceTest, OutOfRangeAndNonFiniteMarkersAreNoCandidates) {
    rig_.SetRectified({{100, 100}, {NAN, 100}, {200, INFINITY}}, {{60, 100}, {160, NAN}});
    StereoCorrespondence sc(*rig_.pair, kNone);
    EXPECT_EQ(sc.CalcCost(0, 2), 1000);
    EXPECT_EQ(sc.CalcCost(5, 0), 1000);
    EXPECT_EQ(sc.CalcCost(1, 0), 1000);
    EXPECT_EQ(sc.CalcCost(0, 1), 1000);
    sc.Run();
    EXPECT_EQ(sc.matches, std::vector<int>({0, -1, -1}));
}

TEST(StereoCorrespondenceRules, SpreadAndNeighbourBenefits) {
    EXPECT_TRUE(std::isnan(CalcSpread({})));
    EXPECT_FLOAT_EQ(CalcSpread({{0, 0}}), 0);
    // Lengths 0 and 10: mean 5, mean square 50, deviation 5.
    EXPECT_FLOAT_EQ(CalcSpread({{0, 0}, {6, 8}}), 5);

    const Points l = {{0, 0}, {10, 0}, {0, 10}};
    const Points r = {{0, 0.1f}, {0, 10}, {12, 0}};
    rigfixture::Rig stereo = rigfixture::MakeStereoRig();
    RigPair rig(stereo, 0, 1);
    EpiMatch epi(*rig.pair, 4);
    RectPointCorrespondence rpc(l, r, epi, 4);
    // Rows weigh 25 times more than columns.
    EXPECT_NEAR(rpc.CalcCost(0, 0), 1 / (1 + 6.25), 1e-6);
    EXPECT_NEAR(rpc.CalcCost(1, 2), 1 / (1 + 4.0), 1e-6);
    rpc.Run();
    EXPECT_EQ(rpc.result, std::vector<int>({0, 2, 1}));

    const Points none;
    RectPointCorrespondence empty(l, none, epi, 4);
    empty.Run();
    EXPECT_TRUE(empty.result.empty());
}

// Removes the "StereoEpiError" setting for the life of the object (or sets it
// to a given value) and puts back whatever was there before.
class EpiErrorSetting {
public:
    EpiErrorSetting() : had_(TrackerConfig::Inst().GetStereoEpiError(saved_)) { Clear(); }
    ~EpiErrorSetting() {
        if (had_) {
            TrackerConfig::Inst().SetStereoEpiError(saved_);
        } else {
            Clear();
        }
    }
    void Set(float value) { TrackerConfig::Inst().SetStereoEpiError(value); }
    void Clear() { TrackerConfig::Inst().GetConfigFile().DeleteKey("StereoEpiError", "Tracking"); }

private:
    float saved_ = 0;
    bool had_;
};

TEST_F(StereoCorrespondenceTest, EpiMatchCountsPartnersStrictlyInsideTheTolerance) {
    // Tolerance 4 throughout. `unique` lists every (left, right) combination
    // that IsUnique must accept; all others must be refused.
    struct Case {
        const char* name;
        Points left;
        Points right;
        std::vector<int> leftUnique;
        std::vector<int> rightUnique;
        std::set<std::pair<int, int>> unique;
    };
    const Case cases[] = {
        {"row distance equal to the tolerance is no partner",
         {{100, 100}},
         {{60, 104}},
         {-1},
         {-1},
         {}},
        {"row distance just inside the tolerance",
         {{100, 100}},
         {{60, 103.99f}},
         {0},
         {0},
         {{0, 0}}},
        // Each right marker sees only the one left marker, but the left
        // marker has two candidates: neither combination is unique.
        {"two right markers within the tolerance of one left marker",
         {{100, 100}},
         {{60, 101}, {90, 97}},
         {-1},
         {0, 0},
         {}},
        // The second right marker lies exactly 4 rows away and does not
        // count, so the first one is the only partner.
        {"a second right marker at exactly the tolerance does not count",
         {{100, 100}},
         {{60, 101}, {90, 96}},
         {0},
         {0, -1},
         {{0, 0}}},
        {"two left markers within the tolerance of one right marker",
         {{100, 100}, {200, 102}},
         {{60, 101}},
         {0, 0},
         {-1},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.SetRectified(c.left, c.right);
        EpiMatch epi(*rig_.pair, 4.0);
        epi.Run();
        EXPECT_EQ(epi.leftUnique, c.leftUnique);
        EXPECT_EQ(epi.rightUnique, c.rightUnique);
        for (int l = 0; l < static_cast<int>(c.left.size()); ++l) {
            for (int r = 0; r < static_cast<int>(c.right.size()); ++r) {
                EXPECT_EQ(epi.IsUnique(l, r), c.unique.count({l, r}) == 1) << l << "," << r;
            }
        }
    }
}

TEST_F(StereoCorrespondenceTest, UniquenessUsesTheSettingNotTheCallersTolerance) {
    // Left marker 0 and right marker 0 lie 5 rows apart; nothing else is
    // within 10 rows of either. Their neighbourhoods are spread wide but do
    // not resemble each other (only the centres pair up), so the combination
    // is a candidate only when it counts as unique: then its cost is the
    // row distance alone. Left 2 / right 1 share a row and always match.
    const Points left = {{300, 100}, {300, 200}, {400, 300}};
    const Points right = {{250, 105}, {150, 300}, {250, 400}};
    struct Case {
        const char* name;
        float setting;  // 0: no setting
        double callerTolerance;
        bool unique;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Uniqueness is decided with 4.0 although the caller then widens the
        // tolerance to 10: the combination compares neighbourhoods and fails.
        {"no setting, caller widens the tolerance", 0, 10, false, {-1, -1, 1}},
        // The setting of 10 makes the combination unique; the caller's
        // parameters are the same as above, but the outcome differs.
        {"setting 10, same caller tolerance", 10, 10, true, {0, -1, 1}},
        // A setting below the row distance: not unique even though the
        // caller's tolerance would make it so.
        {"setting 4.5, caller widens the tolerance", 4.5f, 10, false, {-1, -1, 1}},
    };
    EpiErrorSetting setting;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setting > 0) {
            setting.Set(c.setting);
        } else {
            setting.Clear();
        }
        rig_.SetRectified(left, right);
        StereoCorrespondence sc(*rig_.pair, kNone);
        const double fromSetting = c.setting > 0 ? c.setting : 4.0;
        EXPECT_EQ(sc.params.epiError, fromSetting);
        sc.params.epiError = c.callerTolerance;
        sc.Run();
        EXPECT_EQ(sc.epiMatch.tolerance, fromSetting);
        EXPECT_EQ(sc.epiMatch.IsUnique(0, 0), c.unique);
        EXPECT_EQ(sc.matches, c.expected);
        if (c.unique) {
            // Accepted on the row distance alone, without neighbour pairs.
            EXPECT_NEAR(sc.CalcCost(0, 0), 0.2 * 5, 1e-6);
            EXPECT_EQ(sc.NeighbourPairs(0, 0), nullptr);
        } else {
            EXPECT_GT(sc.CalcCost(0, 0), sc.params.maxCost);
        }
    }
}

// The neighbourhood assignment collects only the pairs that can be
// candidates; it must give what the auction gives over the full table of
// benefits, also for tables whose first benefit is not a number (the auction
// then assigns nothing) and for offsets that are not finite.
TEST_F(StereoCorrespondenceTest, NeighbourAssignmentAgreesWithTheFullTable) {
    EpiMatch epi(*rig_.pair, 4);
    std::mt19937 random(17);
    std::uniform_int_distribution<int> size(0, 10), pick(0, 40);
    std::uniform_real_distribution<float> x(-40, 40), y(-2, 2), dx(-6, 6), dy(-0.8f, 0.8f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int trial = 0; trial < 3000; ++trial) {
        Points l, r;
        for (int k = size(random); k > 0; --k) l.emplace_back(x(random), y(random));
        for (int k = size(random); k > 0; --k) {
            // About half the right offsets lie near a left one, so that rows
            // and columns compete for candidates.
            const bool near = !l.empty() && pick(random) % 2 == 0;
            const TPoint<float>& o = near ? l[static_cast<size_t>(pick(random)) % l.size()]
                                          : TPoint<float>(x(random), y(random));
            r.emplace_back(o.x + dx(random), o.y + dy(random));
        }
        const int odd = pick(random);
        if (odd == 0 && !l.empty()) l[0].y = nan;
        if (odd == 1 && !r.empty()) r.back().x = nan;
        if (odd == 2 && !l.empty()) l.back().x = inf;
        if (odd == 3 && !r.empty()) r[0].y = -inf;
        SCOPED_TRACE(testing::Message() << "trial " << trial << ": " << l.size() << " x "
                                        << r.size() << ", odd " << odd);
        RectPointCorrespondence rpc(l, r, epi, 4);
        rpc.Run();
        std::vector<int> expected;
        if (!l.empty() && !r.empty()) {
            NEWMAT::Matrix b(static_cast<int>(l.size()), static_cast<int>(r.size()));
            for (size_t p = 0; p < l.size(); ++p) {
                for (size_t q = 0; q < r.size(); ++q) {
                    b.element(static_cast<int>(p), static_cast<int>(q)) =
                        rpc.CalcCost(static_cast<unsigned>(p), static_cast<unsigned>(q));
                }
            }
            Auction auction(b, 0.005f);
            auction.Run();
            expected = auction.assignment;
        }
        ASSERT_EQ(rpc.result, expected);
    }
}

// With a number of pairs required, the neighbourhood assignment may give up
// early, but only when the full assignment pairs fewer than that; otherwise
// it is the full assignment. The rows of near pairs differ by about the most
// a candidate pair can (0.5642 is still one when the columns agree, 0.5644
// no longer), around rows near zero, at the limit of the quick row test's
// range and far beyond it.
TEST_F(StereoCorrespondenceTest, NeighbourAssignmentGivesUpOnlyWhenTooFewPairs) {
    EpiMatch epi(*rig_.pair, 4);
    std::mt19937 random(31);
    std::uniform_int_distribution<int> size(1, 8), pick(0, 99);
    std::uniform_real_distribution<float> x(-30, 30), y(-3, 3), dx(-0.05f, 0.05f);
    const float bases[] = {0.0f, 0.49f, -3.7f, 100.25f, 468.7f, -470.0f, 2000.0f, 1e6f};
    const float shifts[] = {0.0f, 0.3f, 0.5642f, -0.5642f, 0.5644f, -0.5644f, 0.62f, -1.0f};
    auto full = [&epi](const Points& l, const Points& r) {
        RectPointCorrespondence costs(l, r, epi, 4);
        NEWMAT::Matrix b(static_cast<int>(l.size()), static_cast<int>(r.size()));
        for (size_t p = 0; p < l.size(); ++p) {
            for (size_t q = 0; q < r.size(); ++q) {
                b.element(static_cast<int>(p), static_cast<int>(q)) =
                    costs.CalcCost(static_cast<unsigned>(p), static_cast<unsigned>(q));
            }
        }
        Auction auction(b, 0.005f);
        auction.Run();
        return auction.assignment;
    };
    int gaveUp = 0, assigned = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        const float base = bases[static_cast<size_t>(pick(random)) % 8];
        Points l, r;
        for (int k = size(random); k > 0; --k) l.emplace_back(x(random), base + y(random));
        for (int k = size(random); k > 0; --k) {
            // Most right offsets lie at a left one, shifted in row.
            const bool near = pick(random) < 75;
            const TPoint<float>& o = near ? l[static_cast<size_t>(pick(random)) % l.size()]
                                          : TPoint<float>(x(random), base + y(random));
            const float shift = shifts[static_cast<size_t>(pick(random)) % 8];
            r.emplace_back(o.x + dx(random), o.y + shift);
        }
        const std::vector<int> expected = full(l, r);
        const int pairs = static_cast<int>(
            std::count_if(expected.begin(), expected.end(), [](int q) { return q >= 0; }));
        for (int required = 1; required <= 3; ++required) {
            SCOPED_TRACE(testing::Message()
                         << "trial " << trial << ": " << l.size() << " x " << r.size() << " at row "
                         << base << ", " << required << " required");
            RectPointCorrespondence quick(l, r, epi, 4);
            quick.requiredPairs = required;
            quick.Run();
            if (quick.result == expected) {
                ++assigned;
                continue;
            }
            ASSERT_EQ(quick.result, std::vector<int>(l.size(), -1));
            ASSERT_LT(pairs, required);
            ++gaveUp;
        }
    }
    // Both outcomes occur often.
    EXPECT_GT(gaveUp, 1000);
    EXPECT_GT(assigned, 1000);
}

TEST_F(StereoCorrespondenceTest, EpiMatchAgreesWithCountingEveryPair) {
    // Rows searched in sorted order must find exactly the partners that a
    // count over every pair finds, whatever the rows and the tolerance.
    std::mt19937 random(23);
    std::uniform_int_distribution<int> size(0, 25), pick(0, 30);
    std::uniform_real_distribution<float> row(0, 40);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tolerances[] = {-1, 0, 1e-40, 0.5, 1, 2, 4, 8.7, 1e9, inf, nan};
    auto rows = [&](Points& points) {
        points.clear();
        for (int k = size(random); k > 0; --k) {
            // Whole rows make differences exactly at the tolerance likely.
            const float y = pick(random) % 2 == 0 ? std::round(row(random)) : row(random);
            points.emplace_back(0, y);
        }
        if (!points.empty() && pick(random) == 0) points[0].y = NAN;
        if (!points.empty() && pick(random) == 0) points.back().y = INFINITY;
        if (!points.empty() && pick(random) == 0) points.back().y = -3e38f;
    };
    auto countPartners = [](const Points& from, const Points& to, double tolerance) {
        std::vector<int> out;
        for (const TPoint<float>& a : from) {
            int found = -1, count = 0;
            for (size_t j = 0; j < to.size(); ++j) {
                if (tolerance > std::fabs(static_cast<double>(a.y - to[j].y))) {
                    found = static_cast<int>(j);
                    ++count;
                }
            }
            out.push_back(count == 1 ? found : -1);
        }
        return out;
    };
    for (int trial = 0; trial < 2000; ++trial) {
        Points left, right;
        rows(left);
        rows(right);
        const double tolerance = tolerances[static_cast<size_t>(pick(random)) % 11];
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", tolerance " << tolerance);
        rig_.SetRectified(left, right);
        EpiMatch epi(*rig_.pair, tolerance);
        epi.Run();
        ASSERT_EQ(epi.leftUnique, countPartners(left, right, tolerance));
        ASSERT_EQ(epi.rightUnique, countPartners(right, left, tolerance));
    }
}

TEST_F(StereoCorrespondenceTest, EpiMatchRowOrderIsThatOfComparingRowsThenIndices) {
    // The rows sorted for the band searches must come out exactly as a sort
    // of (row, index) pairs gives them: equal rows (-0 and +0 among them) in
    // index order, negative and subnormal rows, the float extremes, and no
    // entry for a row that is not finite.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<float>> fixed = {
        {},
        {5},
        {NAN},
        {0.0f, -0.0f, 0.0f, -0.0f},
        {-0.0f, 0.0f, -tiny, tiny, -0.0f},
        {3, 1, 2, 1, 3, 2, 1},
        {-big, big, -inf, inf, NAN, 0, -1e-30f, 1e-30f, -big, big},
        {100.5f, -100.5f, 100.5f, 256, 255.99998f, 256.00003f, -256, 1e20f, -1e20f},
    };
    std::mt19937 random(31);
    std::uniform_int_distribution<int> size(0, 300), pick(0, 9);
    std::uniform_real_distribution<float> row(-50, 1100);
    std::vector<std::vector<float>> cases = fixed;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<float> rows;
        for (int k = size(random); k > 0; --k) {
            const int kind = pick(random);
            // Whole and repeated rows make ties likely.
            rows.push_back(kind == 0                    ? -0.0f
                           : kind < 3                   ? std::round(row(random) / 64)
                           : kind == 3 && !rows.empty() ? rows[rows.size() / 2]
                                                        : row(random));
        }
        cases.push_back(rows);
    }
    auto expected = [](const Points& points) {
        std::vector<std::pair<float, int>> out;
        for (size_t j = 0; j < points.size(); ++j) {
            if (std::isfinite(points[j].y)) out.emplace_back(points[j].y, static_cast<int>(j));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // Same values compare equal for -0 and +0; the bits tell them apart.
    auto bits = [](const std::vector<std::pair<float, int>>& list) {
        std::vector<std::pair<std::uint32_t, int>> out;
        for (const auto& e : list) {
            std::uint32_t b;
            std::memcpy(&b, &e.first, sizeof b);
            out.emplace_back(b, e.second);
        }
        return out;
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        Points left, right;
        for (float y : cases[c]) left.emplace_back(0, y);
        for (auto it = cases[c].rbegin(); it != cases[c].rend(); ++it) right.emplace_back(1, *it);
        rig_.SetRectified(left, right);
        EpiMatch epi(*rig_.pair, 4.0);
        epi.Run();
        ASSERT_EQ(bits(epi.leftByRow), bits(expected(left)));
        ASSERT_EQ(bits(epi.rightByRow), bits(expected(right)));
    }
}

TEST_F(StereoCorrespondenceTest, PredictedMarkersAreFoundWhereverTheyLie) {
    // The predicted markers are looked for near each triangulated point's
    // x; the outcome must be that of comparing with every predicted marker,
    // also for prediction distances too small or too large for that search.
    std::mt19937 random(29);
    std::uniform_real_distribution<float> x(-0.3f, 0.3f), y(-0.2f, 0.2f), z(1.1f, 2.0f),
        near(-0.006f, 0.006f);
    std::uniform_int_distribution<int> pick(0, 9);
    const double limits[] = {
        1.6e-5, 1e-4, 1e-8, 1e-35, 0, 1e30, std::numeric_limits<double>::infinity()};
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<TVector<float>> truth, predicted;
        Points left, right;
        for (int k = 0; k < 12; ++k) {
            truth.emplace_back(x(random), y(random), z(random));
            TPoint<float> l, r;
            rig_.Project(truth.back(), l, r);
            left.push_back(l);
            // Half a row off, so that no cost is 0 without a prediction.
            right.emplace_back(r.x, r.y + 0.5f);
            TVector<float> p(truth.back().x + near(random), truth.back().y, truth.back().z);
            if (pick(random) == 0) p.x = NAN;
            if (pick(random) == 0) p.y = NAN;
            if (pick(random) != 0) predicted.push_back(p);
        }
        std::shuffle(right.begin(), right.end(), random);
        rig_.SetRectified(left, right);
        StereoCorrespondence sc(*rig_.pair, predicted);
        sc.params.epiError = 1e6;  // every combination is costed
        sc.params.predictionDistance2 = limits[trial % 7];
        SCOPED_TRACE(testing::Message()
                     << "trial " << trial << ", limit " << sc.params.predictionDistance2);
        for (unsigned i = 0; i < left.size(); ++i) {
            for (unsigned j = 0; j < right.size(); ++j) {
                Point3D point;
                bool near = false;
                if (rig_.pair->Compute3DPoint(static_cast<int>(i), static_cast<int>(j), point)) {
                    for (const TVector<float>& q : predicted) {
                        const float dx = point.position.x - q.x;
                        const float dy = point.position.y - q.y;
                        const float dz = point.position.z - q.z;
                        near = near || static_cast<double>(dx * dx + dy * dy + dz * dz) <
                                           sc.params.predictionDistance2;
                    }
                }
                // A cost of 0 comes from a prediction alone, since no two
                // rows agree exactly.
                ASSERT_EQ(sc.CalcCost(i, j) == 0.0, near) << i << "," << j;
            }
        }
    }
}

TEST_F(StereoCorrespondenceTest, PairTakesTheUniquenessToleranceReadWhenItWasMade) {
    // The scene of UniquenessUsesTheSettingNotTheCallersTolerance: left 0 and
    // right 0 are 5 rows apart and match only when they count as unique.
    const Points left = {{300, 100}, {300, 200}, {400, 300}};
    const Points right = {{250, 105}, {150, 300}, {250, 400}};
    EpiErrorSetting setting;
    setting.Set(10);
    ProcessedCameraImage a(0), b(1);
    EXPECT_EQ(CameraImageSet(0, &a, &b).uniquenessTolerance, 10.0);
    setting.Clear();
    EXPECT_EQ(CameraImageSet(0, &a, &b).uniquenessTolerance, 4.0);

    StereoCorrespondence::Params params;
    params.epiError = 10;
    const double saved = rig_.pair->uniquenessTolerance;
    for (double tolerance : {10.0, 4.0}) {
        SCOPED_TRACE(tolerance);
        rig_.pair->uniquenessTolerance = tolerance;
        // The setting changed after the pair was made: the pair keeps its own.
        setting.Set(tolerance == 10.0 ? 4.0f : 10.0f);
        rig_.SetRectified(left, right);
        rig_.pair->DoStereoMatching(kNone, params);
        std::vector<std::pair<int, int>> matched;
        for (const Point3D& p : rig_.pair->points) matched.emplace_back(p.leftIndex, p.rightIndex);
        if (tolerance == 10.0) {
            EXPECT_EQ(matched, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));
        } else {
            EXPECT_EQ(matched, (std::vector<std::pair<int, int>>{{2, 1}}));
        }
    }
    rig_.pair->uniquenessTolerance = saved;
}

TEST_F(StereoCorrespondenceTest, SimilarityOfNeighbourhoodsAndItsNeighbourPairs) {
    // Hand-made neighbourhoods, given as offsets from their centre marker and
    // the marker indices the tree would have returned for them. Offsets pair
    // up only when their rows agree within about half a pixel and their
    // columns within about 14 pixels.
    struct Case {
        const char* name;
        Points leftOffsets;
        Points rightOffsets;
        std::vector<int> leftMarkers;
        std::vector<int> rightMarkers;
        double expected;
        std::vector<std::pair<int, int>> pairs;
    };
    const Case cases[] = {
        // Offsets 1 and 2 pair crosswise; the last two left offsets and the
        // last right offset find no partner: c = 3, m = min(5, 4) = 4.
        // sum = 0 + (0.2*0.2 + 1) + (0.2*0.1 + 0.5) = 1.56.
        {"three of four pair up",
         {{0, 0}, {10, 0}, {-5, 20}, {40, -30}, {-60, 45}},
         {{0, 0}, {-4.5f, 20.1f}, {11, 0.2f}, {100, 50}},
         {4, 0, 6, 2, 7},
         {5, 1, 3, 0},
         1.56 / (3 * 3) * (4 - 3 + 1),
         {{4, 5}, {0, 3}, {6, 1}}},
        // Everything pairs: c = m = 3, sum = 0.5 + 0.2*0.1.
        {"all three pair up",
         {{0, 0}, {10, 0}, {0, 10}},
         {{0, 0}, {0, 10.1f}, {10.5f, 0}},
         {3, 1, 2},
         {2, 0, 1},
         0.52 / (3 * 3) * 1,
         {{3, 2}, {1, 1}, {2, 0}}},
        // The smaller neighbourhood decides m: c = m = 2, sum = 3 + 0.2*0.1.
        {"two of two pair up, right neighbourhood larger",
         {{0, 0}, {10, 0}},
         {{0, 0}, {50, 50}, {13, 0.1f}},
         {1, 0},
         {4, 2, 6},
         3.02 / (2 * 2) * 1,
         {{1, 4}, {0, 6}}},
        // Too few pairs give 1000, but the pairs found are still recorded.
        {"two of three pair up",
         {{0, 0}, {10, 0}, {0, 10}},
         {{0, 0}, {10.5f, 0}, {30, 30}},
         {0, 1, 2},
         {0, 1, 2},
         1000,
         {{0, 0}, {1, 1}}},
        {"only the centres pair up",
         {{0, 0}, {10, 0}},
         {{0, 0}, {0, 10}},
         {5, 2},
         {3, 1},
         1000,
         {{5, 3}}},
    };
    // Enough markers that every index above is a marker of the frame.
    Points markers;
    for (int k = 0; k < 8; ++k) markers.emplace_back(100 + 20 * k, 100 + 20 * k);
    rig_.SetRectified(markers, Shifted(markers, 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KDTree2D_result_vector leftHits, rightHits;
        for (int idx : c.leftMarkers) leftHits.push_back({0, idx});
        for (int idx : c.rightMarkers) rightHits.push_back({0, idx});
        StereoCorrespondence sc(*rig_.pair, kNone);
        const unsigned centreLeft = 4;
        const unsigned centreRight = 5;
        EXPECT_NEAR(sc.CalcSimilarityRegions(c.leftOffsets, c.rightOffsets, leftHits, rightHits,
                                             centreLeft, centreRight),
                    c.expected, 1e-6);
        const auto* pairs = sc.NeighbourPairs(centreLeft, centreRight);
        ASSERT_NE(pairs, nullptr);
        EXPECT_EQ(*pairs, c.pairs);
        // Recorded under that one combination only.
        EXPECT_EQ(sc.NeighbourPairs(centreLeft, centreRight + 1), nullptr);
        EXPECT_EQ(sc.NeighbourPairs(centreLeft + 1, centreRight), nullptr);
    }
}

// A column of markers on rows 5 pixels apart, seen by the right camera at a
// disparity of 40. Markers marked '-' lie 0.4 rows lower in the right image;
// with a caller tolerance of 0.3 they cannot be matched themselves, yet
// they still pair up inside every neighbourhood (0.4 rows is within what the
// neighbourhood comparison accepts), so they are neighbour pairs that
// disagree with the assignment. Markers marked '+' match exactly.
void ColumnScene(const std::string& pattern, Points& left, Points& right) {
    left.clear();
    right.clear();
    for (size_t k = 0; k < pattern.size(); ++k) {
        const float y = 100 + 5.0f * k;
        left.emplace_back(200, y);
        right.emplace_back(160, y + (pattern[k] == '-' ? 0.4f : 0));
    }
}

TEST_F(StereoCorrespondenceTest, MatchesNeedMoreThanAThirdOfTheirNeighbourPairs) {
    // Every '+' marker has all n markers of the column as neighbour pairs,
    // of which g (the '+' markers) agree with the assignment. A match stays
    // only with g >= trunc(n / 3) + 1.
    struct Case {
        const char* pattern;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"+", {0}},                                      // 1 of 1 kept
        {"+-", {0, -1}},                                 // 1 of 2 kept
        {"+-+", {0, -1, 2}},                             // 2 of 3 kept
        {"-+-", {-1, -1, -1}},                           // 1 of 3 withdrawn
        {"++--", {0, 1, -1, -1}},                        // 2 of 4 kept
        {"+--+--", {-1, -1, -1, -1, -1, -1}},            // 2 of 6 withdrawn
        {"-+-+-+", {-1, 1, -1, 3, -1, 5}},               // 3 of 6 kept
        {"+--+---+", {0, -1, -1, 3, -1, -1, -1, 7}},     // 3 of 8 kept
        {"+------+", {-1, -1, -1, -1, -1, -1, -1, -1}},  // 2 of 8 withdrawn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        Points left, right;
        ColumnScene(c.pattern, left, right);
        rig_.SetRectified(left, right);
        StereoCorrespondence sc(*rig_.pair, kNone);
        sc.params.epiError = 0.3;
        sc.Run();
        EXPECT_EQ(sc.matches, c.expected);
        const std::string pattern = c.pattern;
        const int first = static_cast<int>(pattern.find('+'));
        const auto* pairs = sc.NeighbourPairs(first, first);
        ASSERT_NE(pairs, nullptr);
        EXPECT_EQ(pairs->size(), pattern.size());
        // A withdrawn match keeps the benefit it was scored with; markers
        // that never had a match score 2000.
        for (size_t k = 0; k < pattern.size(); ++k) {
            if (pattern[k] == '+') {
                EXPECT_LE(sc.scores[k], 1.0f) << k;
            } else {
                EXPECT_EQ(sc.scores[k], 2000.0f) << k;
            }
        }
    }
}

TEST_F(StereoCorrespondenceTest, WithdrawnMatchNoLongerSupportsALaterOne) {
    // Two matches A and B support each other; four markers D and one marker
    // Z cannot be matched (their right rows lie 0.4 lower and the caller's
    // tolerance is 0.3). The markers differ in disparity, so that
    // neighbourhoods pair up only between markers of similar disparity:
    //   A (disparity +0) pairs with B and the four D: n = 6, g = 2 (A, B),
    //     always withdrawn;
    //   B (disparity +9) pairs with A and Z:            n = 3, g = 2 (B, A)
    //     while A is still matched, 1 once A is withdrawn.
    // So B survives only when it is checked before A.
    struct Marker {
        char role;
        float x, y;
        float disparity;  // added to the common disparity of 40
        float rowShift;   // of the right image
    };
    const std::vector<Marker> others = {{'D', 190, 112, -5, 0.4f},
                                        {'D', 205, 118, -5, 0.4f},
                                        {'D', 195, 124, -5, 0.4f},
                                        {'D', 215, 130, -5, 0.4f},
                                        {'Z', 220, 136, 14, 0.4f}};
    const Marker a = {'A', 200, 100, 0, 0};
    const Marker b = {'B', 210, 106, 9, 0};
    struct Case {
        const char* name;
        std::vector<Marker> order;
        std::vector<int> expected;
    };
    std::vector<Marker> aFirst = {a, b}, bFirst = {b, a};
    aFirst.insert(aFirst.end(), others.begin(), others.end());
    bFirst.insert(bFirst.end(), others.begin(), others.end());
    const Case cases[] = {
        // A (index 0) goes first and is withdrawn; B then has only itself.
        {"A before B", aFirst, {-1, -1, -1, -1, -1, -1, -1}},
        // B (index 0) still counts A as agreeing and stays; A goes after.
        {"B before A", bFirst, {0, -1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points left, right;
        int ia = -1, ib = -1;
        for (const Marker& m : c.order) {
            if (m.role == 'A') ia = static_cast<int>(left.size());
            if (m.role == 'B') ib = static_cast<int>(left.size());
            left.emplace_back(m.x, m.y);
            right.emplace_back(m.x - 40 - m.disparity, m.y + m.rowShift);
        }
        rig_.SetRectified(left, right);
        StereoCorrespondence sc(*rig_.pair, kNone);
        sc.params.epiError = 0.3;
        sc.Run();
        // The scene is as described: the neighbour pairs of A and B.
        const auto* pairsA = sc.NeighbourPairs(ia, ia);
        const auto* pairsB = sc.NeighbourPairs(ib, ib);
        ASSERT_NE(pairsA, nullptr);
        ASSERT_NE(pairsB, nullptr);
        EXPECT_EQ(pairsA->size(), 6u);
        EXPECT_EQ(pairsB->size(), 3u);
        EXPECT_NE(std::find(pairsB->begin(), pairsB->end(), std::make_pair(ia, ia)), pairsB->end());
        EXPECT_EQ(sc.matches, c.expected);
    }
}

}  // namespace
