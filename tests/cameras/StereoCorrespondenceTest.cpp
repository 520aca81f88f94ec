// Stereo correspondence on small hand-made configurations of rectified
// markers, its cost rules, and agreement of the banded run with a plain scan
// of every left/right combination.

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "PairFixture.h"
#include "RigFixture.h"
#include "cameras/Auction.h"
#include "cameras/RectPointCorrespondence.h"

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
        StereoCorrespondence banded(*rig_.pair, kNone);
        banded.Run();
        StereoCorrespondence plain(*rig_.pair, kNone);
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

}  // namespace
