// The auction assignment against a plain transcription of its rounds: every
// round scans all rows in ascending order, each unassigned row bids for its
// best candidate against the prices at the start of the round (the earlier
// row wins equal bids), and each bid-for column goes to its best bidder. The
// assignment only bounds the rounds' bookkeeping, so it must agree exactly,
// ties, rows outbid and rows left out included.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "cameras/Auction.h"

namespace {

std::vector<int> ReferenceAuction(const std::vector<double>& benefit, int rows, int columns,
                                  float minBenefit) {
    std::vector<int> assignment(static_cast<size_t>(rows), -1);
    const double minimum = static_cast<double>(minBenefit);
    bool anyCandidate = false;
    for (double b : benefit) anyCandidate = anyCandidate || b > minimum;
    if (!anyCandidate) return assignment;
    const float maxBenefit = static_cast<float>(*std::max_element(benefit.begin(), benefit.end()));
    const float epsilon = 1.0f / static_cast<float>(std::max(rows, columns) + 1);
    const float lowest = -3 * maxBenefit;
    std::vector<float> prices(static_cast<size_t>(columns), 0.0f);
    std::vector<int> owners(static_cast<size_t>(columns), -1);
    for (;;) {
        std::vector<float> bidValue(static_cast<size_t>(columns), -1.0f);
        std::vector<int> bidder(static_cast<size_t>(columns), -1);
        for (int i = 0; i < rows; ++i) {
            if (assignment[static_cast<size_t>(i)] != -1) continue;
            float best = lowest, second = lowest;
            int bestColumn = -1;
            for (int j = 0; j < columns; ++j) {
                const double b = benefit[static_cast<size_t>(i) * columns + j];
                if (!(b > minimum)) continue;
                const float value = static_cast<float>(b) - prices[static_cast<size_t>(j)];
                if (value > best) {
                    second = best;
                    best = value;
                    bestColumn = j;
                } else if (value > second) {
                    second = value;
                }
            }
            if (bestColumn == -1 || !(best > 0)) continue;
            const float price = prices[static_cast<size_t>(bestColumn)];
            const float bid = price + best - second + epsilon;
            if (bid > bidValue[static_cast<size_t>(bestColumn)] && bid > price) {
                bidValue[static_cast<size_t>(bestColumn)] = bid;
                bidder[static_cast<size_t>(bestColumn)] = i;
            }
        }
        bool anyBid = false;
        for (int j = 0; j < columns; ++j) {
            const int i = bidder[static_cast<size_t>(j)];
            if (i == -1) continue;
            anyBid = true;
            if (owners[static_cast<size_t>(j)] != -1)
                assignment[static_cast<size_t>(owners[static_cast<size_t>(j)])] = -1;
            owners[static_cast<size_t>(j)] = i;
            assignment[static_cast<size_t>(i)] = j;
            prices[static_cast<size_t>(j)] = bidValue[static_cast<size_t>(j)];
        }
        if (!anyBid) return assignment;
    }
}

TEST(Auction, AgreesWithItsRoundsDoneByHandOnRandomTables) {
    std::mt19937 random(17);
    // Sparse and dense tables, few and many levels of benefit (few levels
    // give many equal bids), more rows than columns and the reverse.
    struct Shape {
        int maxSide;
        double candidateShare;
        int levels;  // 0: any value
        int tables;
    };
    // Sides up to 64 and beyond take the two ways the bidding is stored;
    // the largest are sparse with a few candidates per row, as the stereo
    // matcher's tables of a frame, and their rows span several bit words.
    const Shape shapes[] = {{6, 0.5, 3, 300},   {6, 0.9, 0, 300},  {12, 0.3, 4, 300},
                            {40, 0.1, 0, 300},  {40, 0.6, 5, 300}, {90, 0.1, 3, 300},
                            {220, 0.02, 0, 40}, {220, 0.04, 4, 40}};
    int conflicts = 0;
    for (const Shape& shape : shapes) {
        std::uniform_int_distribution<int> side(1, shape.maxSide);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int t = 0; t < shape.tables; ++t) {
            const int rows = side(random);
            const int columns = side(random);
            std::vector<double> benefit(static_cast<size_t>(rows) * columns);
            for (double& b : benefit) {
                if (unit(random) >= shape.candidateShare) {
                    b = 0.001;  // no candidate
                } else if (shape.levels > 0) {
                    b = (1 + static_cast<int>(unit(random) * shape.levels)) /
                        static_cast<double>(shape.levels);
                } else {
                    b = 0.1 + 0.9 * unit(random);
                }
            }
            const std::vector<int> expected = ReferenceAuction(benefit, rows, columns, 0.005f);
            std::vector<int> actual;
            Auction::Assign(benefit.data(), rows, columns, 0.005f, actual);
            ASSERT_EQ(actual, expected) << rows << " x " << columns << ", table " << t;
            conflicts += std::count(expected.begin(), expected.end(), -1) > 0 ? 1 : 0;
        }
    }
    // The tables do leave rows out, so outbid and dropped rows were tried.
    EXPECT_GT(conflicts, 100);
}

TEST(Auction, LargestBenefitIsTheTablesFirstLargestElement) {
    // The largest benefit sets the bids' starting values, so it must be the
    // element std::max_element picks, also where a benefit is not a number
    // or infinite; on both sides of the sizes the bidding is stored for.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double specials[] = {nan, inf, -inf, 0.9, 0.0};
    std::mt19937 random(41);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int rows : {3, 70}) {
        for (int columns : {4, 66}) {
            for (double special : specials) {
                for (size_t at : {size_t{0}, size_t{5}, static_cast<size_t>(rows * columns - 1)}) {
                    std::vector<double> benefit(static_cast<size_t>(rows) * columns);
                    for (double& b : benefit) b = unit(random) < 0.3 ? 0.2 + 0.8 * unit(random) : 0;
                    benefit[at] = special;
                    SCOPED_TRACE(testing::Message()
                                 << rows << " x " << columns << ", " << special << " at " << at);
                    std::vector<int> actual;
                    Auction::Assign(benefit.data(), rows, columns, 0.005f, actual);
                    EXPECT_EQ(actual, ReferenceAuction(benefit, rows, columns, 0.005f));
                }
            }
        }
    }
}

// The assignment of at most 8 x 8 candidates, as the stereo matcher's
// neighbourhoods give them: many rows with a single candidate that no other
// row wants (assigned without rounds), next to rows that compete.
TEST(Auction, TinyTablesAgreeWithTheirRoundsDoneByHand) {
    std::mt19937 random(23);
    std::uniform_int_distribution<int> side(1, Auction::kTinySide), pick(0, 99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int competing = 0;
    for (int t = 0; t < 3000; ++t) {
        const int rows = side(random);
        const int columns = side(random);
        std::vector<double> benefit(static_cast<size_t>(rows) * columns, 0.001);
        const int crowd = pick(random) % 4;  // extra candidates beyond the diagonal
        for (int i = 0; i < rows; ++i) {
            if (i < columns && pick(random) < 80) {
                benefit[static_cast<size_t>(i) * columns + i] = 0.01 + unit(random);
            }
        }
        for (int k = 0; k < crowd; ++k) {
            const int i = pick(random) % rows;
            const int j = pick(random) % columns;
            // Equal benefits now and then, for ties.
            benefit[static_cast<size_t>(i) * columns + j] = pick(random) < 30 ? 0.5 : unit(random);
        }
        const std::vector<int> expected = ReferenceAuction(benefit, rows, columns, 0.005f);
        std::vector<Auction::Candidate> candidates;
        std::vector<int> rowStart;
        for (int i = 0; i < rows; ++i) {
            rowStart.push_back(static_cast<int>(candidates.size()));
            for (int j = 0; j < columns; ++j) {
                const double b = benefit[static_cast<size_t>(i) * columns + j];
                if (b > static_cast<double>(0.005f)) {
                    candidates.push_back(Auction::Candidate{j, static_cast<float>(b)});
                }
            }
        }
        rowStart.push_back(static_cast<int>(candidates.size()));
        const float largest = static_cast<float>(*std::max_element(benefit.begin(), benefit.end()));
        int actual[Auction::kTinySide];
        Auction::AssignTiny(candidates.data(), rowStart.data(), rows, columns, largest, actual);
        ASSERT_EQ(std::vector<int>(actual, actual + rows), expected)
            << rows << " x " << columns << ", table " << t;
        competing += static_cast<int>(candidates.size()) > rows ? 1 : 0;
    }
    EXPECT_GT(competing, 500);
}

}  // namespace
