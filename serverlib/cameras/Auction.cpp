#include "cameras/Auction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <emmintrin.h>

namespace {

// RunBiddingSmall's rounds for at most Auction::kTinySide rows and columns,
// with every set of rows or columns in one word and the assignment in a
// plain array, which holds -1 for every row on entry.
void BidTiny(const Auction::Candidate* candidates, const int* rowStart, int rows, int columns,
             float maxBenefit, int* assignment) {
    // Without a number as the largest benefit no row ever bids.
    if (std::isnan(maxBenefit)) {
        return;
    }
    const float lowest = -3 * maxBenefit;
    // A row whose only candidate no other row wants, worth more than its
    // price of 0 (and than the lowest value), bids for it in the first
    // round and wins it for good, and no other row's bids depend on that
    // column's price: it is assigned here and left out of the rounds. When
    // every row with a candidate is such a row (the lowest value aside), the
    // first round gives every row its candidate and the second finds no bid.
    unsigned wanted = 0;
    unsigned shared = 0;
    for (int k = rowStart[0]; k < rowStart[rows]; ++k) {
        const unsigned bit = 1u << candidates[k].column;
        shared |= wanted & bit;
        wanted |= bit;
    }
    // Which rows these are, without branches on the outcomes (they follow
    // no pattern). A row without candidates never bids; it reads the first
    // row's candidate (there is one), which then does not count.
    unsigned alone = 0;
    unsigned unassigned = 0;
    int at[Auction::kTinySide];
    for (int i = 0; i < rows; ++i) {
        const int count = rowStart[i + 1] - rowStart[i];
        at[i] = count > 0 ? rowStart[i] : rowStart[0];
        const Auction::Candidate& candidate = candidates[at[i]];
        const unsigned single = static_cast<unsigned>(count == 1) &
                                ((shared >> candidate.column & 1u) ^ 1u) &
                                static_cast<unsigned>(candidate.benefit > 0);
        alone |= single << i;
        unassigned |= (static_cast<unsigned>(count > 0) & (single ^ 1u)) << i;
    }
    // A lone row worth no more than the lowest value never bids, but stays
    // in the rounds when there are any.
    const unsigned others = unassigned != 0 ? 1u : 0u;
    for (int i = 0; i < rows; ++i) {
        const Auction::Candidate& candidate = candidates[at[i]];
        const unsigned lone = alone >> i & 1u;
        const unsigned wins =
            lone & ((others ^ 1u) | static_cast<unsigned>(candidate.benefit > lowest));
        assignment[i] = wins != 0 ? candidate.column : assignment[i];
        unassigned |= (lone & (wins ^ 1u)) << i;
    }
    if (unassigned == 0) {
        return;
    }
    // Every place is set, the columns' and the rest, in a few whole stores.
    float prices[Auction::kTinySide];
    int owners[Auction::kTinySide];
    float bidValues[Auction::kTinySide];
    int bidders[Auction::kTinySide];
    for (int j = 0; j < Auction::kTinySide; ++j) {
        prices[j] = 0.0f;
        owners[j] = -1;
    }
    unsigned assigned = 0;
    const float epsilon = 1.0f / static_cast<float>(std::max(rows, columns) + 1);
    for (;;) {
        unsigned bidding = 0;
        unsigned bidColumns = 0;
        for (unsigned set = unassigned; set != 0; set &= set - 1) {
            const int i = __builtin_ctz(set);
            float best = lowest;
            float second = lowest;
            int bestColumn = -1;
            for (int k = rowStart[i]; k < rowStart[i + 1]; ++k) {
                const float value = candidates[k].benefit - prices[candidates[k].column];
                if (value > best) {
                    second = best;
                    best = value;
                    bestColumn = candidates[k].column;
                } else if (value > second) {
                    second = value;
                }
            }
            if (bestColumn == -1 || !(best > 0)) {
                continue;
            }
            bidding |= 1u << i;
            const float price = prices[bestColumn];
            const float bid = price + best - second + epsilon;
            const unsigned bit = 1u << bestColumn;
            // -1 as the best offer so far when nobody bid for it yet.
            const float current = (bidColumns & bit) != 0 ? bidValues[bestColumn] : -1.0f;
            if (bid > current && bid > price) {
                bidColumns |= bit;
                bidValues[bestColumn] = bid;
                bidders[bestColumn] = i;
            }
        }
        if (bidColumns == 0) {
            return;
        }
        unsigned evicted = 0;
        for (unsigned set = bidColumns; set != 0; set &= set - 1) {
            const int j = __builtin_ctz(set);
            if (owners[j] != -1) {
                assignment[owners[j]] = -1;
                evicted |= 1u << owners[j];
            }
            owners[j] = bidders[j];
            assignment[bidders[j]] = j;
            assigned |= 1u << bidders[j];
            prices[j] = bidValues[j];
        }
        // The owners outbid were assigned at the start of the round, so none
        // of them bid in it.
        assigned &= ~evicted;
        unassigned = (bidding & ~assigned) | evicted;
    }
}

}  // namespace

Auction::Auction(const NEWMAT::Matrix& benefitMatrix, float minimum)
    : benefit(benefitMatrix), minBenefit(minimum) {}

namespace {

// Every row unassigned, in storage kept from the caller's last run: the
// stereo matcher assigns hundreds of small tables per frame.
void Unassigned(int rows, std::vector<int>& assignment) {
    assignment.resize(static_cast<size_t>(std::max(rows, 0)));
    std::fill(assignment.begin(), assignment.end(), -1);
}

}  // namespace

Auction::Scratch& Auction::WorkingStorage() {
    static thread_local Scratch scratch;
    return scratch;
}

bool Auction::CollectCandidates(const double* store, int rows, int columns, float minBenefit,
                                Scratch& work, double& largest) {
    // Compared in double: a benefit that equals the minimum only after
    // rounding to float is still no candidate.
    const double minimum = static_cast<double>(minBenefit);
    work.candidates.clear();
    work.rowStart.resize(static_cast<size_t>(rows) + 1);
    // The largest element as std::max_element finds it (the first of equal
    // ones, compared with <), in the same pass over the table.
    largest = store[0];
    auto take = [&work, &largest, minimum](const double* row, int j) {
        const double value = row[j];
        if (largest < value) {
            largest = value;
        }
        if (value > minimum) {
            work.candidates.push_back(Candidate{j, static_cast<float>(value)});
        }
    };
    const __m128d minimum2 = _mm_set1_pd(minimum);
    for (int i = 0; i < rows; ++i) {
        work.rowStart[i] = static_cast<int>(work.candidates.size());
        const double* row = store + static_cast<size_t>(i) * columns;
        int j = 0;
        // Most of a frame-to-frame table is neither a candidate nor above
        // the largest so far: four such elements are passed over at once.
        // Where one is either, the four take the comparisons one by one.
        for (; j + 4 <= columns; j += 4) {
            const __m128d low = _mm_loadu_pd(row + j);
            const __m128d high = _mm_loadu_pd(row + j + 2);
            const __m128d largest2 = _mm_set1_pd(largest);
            const __m128d wanted =
                _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(largest2, low), _mm_cmplt_pd(largest2, high)),
                          _mm_or_pd(_mm_cmpgt_pd(low, minimum2), _mm_cmpgt_pd(high, minimum2)));
            if (_mm_movemask_pd(wanted) != 0) {
                for (int k = j; k < j + 4; ++k) {
                    take(row, k);
                }
            }
        }
        for (; j < columns; ++j) {
            take(row, j);
        }
    }
    work.rowStart[rows] = static_cast<int>(work.candidates.size());
    return !work.candidates.empty();
}

bool Auction::AssignWithoutConflicts(const CandidateTable& table, float maxBenefit, Scratch& work,
                                     std::vector<int>& assignment) {
    // Without a number as the largest benefit no row ever bids.
    if (std::isnan(maxBenefit)) {
        return false;
    }
    std::vector<int>& taken = work.owners;
    taken.assign(table.columns, -1);
    for (int i = 0; i < table.rows; ++i) {
        const int count = table.rowStart[i + 1] - table.rowStart[i];
        if (count > 1) {
            return false;
        }
        if (count == 0) {
            continue;
        }
        const Candidate& candidate = table.candidates[table.rowStart[i]];
        // A row bids only for a candidate worth more than its price of 0.
        if (!(candidate.benefit > 0) || taken[candidate.column] != -1) {
            return false;
        }
        taken[candidate.column] = i;
    }
    for (int i = 0; i < table.rows; ++i) {
        if (table.rowStart[i + 1] > table.rowStart[i]) {
            assignment[i] = table.candidates[table.rowStart[i]].column;
        }
    }
    return true;
}

bool Auction::BiddingRound(const CandidateTable& table, float epsilon, float lowest, Scratch& work,
                           std::vector<int>& assignment) {
    // Only the rows unassigned at the start of the round bid, in ascending
    // order, against the prices at the start of the round. The rows that bid
    // stay unassigned for the next round unless they win.
    std::vector<std::uint64_t>& next = work.nextUnassigned;
    std::fill(next.begin(), next.end(), 0);
    for (size_t word = 0; word < work.unassigned.size(); ++word) {
        for (std::uint64_t set = work.unassigned[word]; set != 0; set &= set - 1) {
            const int i = static_cast<int>(word * 64) + __builtin_ctzll(set);
            float best = lowest;
            float second = lowest;
            int bestColumn = -1;
            // A value above the best makes the best the second best; else a
            // value above the second best replaces it. Written as selections
            // rather than branches: the outcomes do not follow a pattern.
            for (int k = table.rowStart[i]; k < table.rowStart[i + 1]; ++k) {
                const Candidate& candidate = table.candidates[k];
                const float value = candidate.benefit - work.prices[candidate.column];
                const bool better = value > best;
                const float otherwise = value > second ? value : second;
                second = better ? best : otherwise;
                bestColumn = better ? candidate.column : bestColumn;
                best = better ? value : best;
            }
            // A row stops bidding once no candidate is worth more than its
            // price; prices only rise, so it never bids again.
            if (bestColumn == -1 || !(best > 0)) {
                continue;
            }
            next[word] |= set & (~set + 1);
            const float price = work.prices[bestColumn];
            const float bid = price + best - second + epsilon;
            ::Bid& current = work.bids[bestColumn];
            if (bid > current.value && bid > price) {
                if (current.bidder == -1) {
                    work.bidColumns.push_back(bestColumn);
                }
                current.value = bid;
                current.bidder = i;
            }
        }
    }

    // Each column goes to its best bidder; its owner is out again. No bidder
    // owns a column and each bids for one column only, so the order of the
    // awards does not matter.
    for (const int j : work.bidColumns) {
        ::Bid& won = work.bids[j];
        const int owner = work.owners[j];
        if (owner != -1) {
            assignment[owner] = -1;
            next[static_cast<size_t>(owner) / 64] |= std::uint64_t{1} << (owner % 64);
        }
        work.owners[j] = won.bidder;
        assignment[won.bidder] = j;
        next[static_cast<size_t>(won.bidder) / 64] &= ~(std::uint64_t{1} << (won.bidder % 64));
        work.prices[j] = won.value;
        won = ::Bid();
    }
    const bool anyBid = !work.bidColumns.empty();
    work.bidColumns.clear();
    work.unassigned.swap(next);
    return anyBid;
}

void Auction::RunBiddingSmall(const CandidateTable& table, float maxBenefit,
                              std::vector<int>& assignment) {
    const int rows = table.rows;
    const int columns = table.columns;
    if (rows <= kTinySide && columns <= kTinySide) {
        BidTiny(table.candidates, table.rowStart, rows, columns, maxBenefit, assignment.data());
        return;
    }
    // AssignWithoutConflicts' case: at most one candidate per row, each
    // worth more than its price of 0, and no column wanted twice.
    if (!std::isnan(maxBenefit)) {
        std::uint64_t taken = 0;
        bool plain = true;
        for (int i = 0; i < rows && plain; ++i) {
            const int count = table.rowStart[i + 1] - table.rowStart[i];
            if (count == 0) {
                continue;
            }
            const Candidate& candidate = table.candidates[table.rowStart[i]];
            const std::uint64_t bit = std::uint64_t{1} << candidate.column;
            plain = count == 1 && candidate.benefit > 0 && (taken & bit) == 0;
            taken |= bit;
        }
        if (plain) {
            for (int i = 0; i < rows; ++i) {
                if (table.rowStart[i + 1] > table.rowStart[i]) {
                    assignment[i] = table.candidates[table.rowStart[i]].column;
                }
            }
            return;
        }
    }
    float prices[kSmallSide];
    int owners[kSmallSide];
    ::Bid bids[kSmallSide];
    for (int j = 0; j < columns; ++j) {
        prices[j] = 0.0f;
        owners[j] = -1;
    }
    std::uint64_t unassigned = 0;
    for (int i = 0; i < rows; ++i) {
        if (table.rowStart[i + 1] > table.rowStart[i]) {
            unassigned |= std::uint64_t{1} << i;  // a row without candidates never bids
        }
    }
    const float epsilon = 1.0f / static_cast<float>(std::max(rows, columns) + 1);
    const float lowest = -3 * maxBenefit;
    // BiddingRound's rounds: the rows unassigned at the start of a round bid
    // in ascending order against the prices at its start; then each column
    // bid for goes to its best bidder (in any order: no bidder owns a
    // column), and the rows unassigned next are the bidders that won nothing
    // and the owners that were outbid.
    for (;;) {
        std::uint64_t bidding = 0;
        std::uint64_t bidColumns = 0;
        for (std::uint64_t set = unassigned; set != 0; set &= set - 1) {
            const int i = __builtin_ctzll(set);
            float best = lowest;
            float second = lowest;
            int bestColumn = -1;
            for (int k = table.rowStart[i]; k < table.rowStart[i + 1]; ++k) {
                const Candidate& candidate = table.candidates[k];
                const float value = candidate.benefit - prices[candidate.column];
                if (value > best) {
                    second = best;
                    best = value;
                    bestColumn = candidate.column;
                } else if (value > second) {
                    second = value;
                }
            }
            // A row stops bidding once no candidate is worth more than its
            // price; prices only rise, so it never bids again.
            if (bestColumn == -1 || !(best > 0)) {
                continue;
            }
            bidding |= std::uint64_t{1} << i;
            const float price = prices[bestColumn];
            const float bid = price + best - second + epsilon;
            const std::uint64_t bit = std::uint64_t{1} << bestColumn;
            if ((bidColumns & bit) == 0) {
                bids[bestColumn] = ::Bid();  // no bid for it yet in this round
            }
            ::Bid& current = bids[bestColumn];
            if (bid > current.value && bid > price) {
                bidColumns |= bit;
                current.value = bid;
                current.bidder = i;
            }
        }
        if (bidColumns == 0) {
            return;
        }
        std::uint64_t evicted = 0;
        for (std::uint64_t set = bidColumns; set != 0; set &= set - 1) {
            const int j = __builtin_ctzll(set);
            if (owners[j] != -1) {
                assignment[owners[j]] = -1;
                evicted |= std::uint64_t{1} << owners[j];
            }
            owners[j] = bids[j].bidder;
            assignment[bids[j].bidder] = j;
            prices[j] = bids[j].value;
        }
        std::uint64_t stillUnassigned = 0;
        for (std::uint64_t set = bidding; set != 0; set &= set - 1) {
            const int i = __builtin_ctzll(set);
            if (assignment[i] == -1) {
                stillUnassigned |= std::uint64_t{1} << i;
            }
        }
        unassigned = stillUnassigned | evicted;
    }
}

void Auction::RunBidding(const CandidateTable& table, float maxBenefit, Scratch& work,
                         std::vector<int>& assignment) {
    if (table.rows <= kSmallSide && table.columns <= kSmallSide) {
        RunBiddingSmall(table, maxBenefit, assignment);
        return;
    }
    if (AssignWithoutConflicts(table, maxBenefit, work, assignment)) {
        return;
    }
    work.prices.assign(table.columns, 0.0f);
    work.owners.assign(table.columns, -1);
    work.bids.assign(table.columns, ::Bid());
    work.bidColumns.clear();
    const size_t words = (static_cast<size_t>(table.rows) + 63) / 64;
    work.unassigned.assign(words, 0);
    work.nextUnassigned.resize(words);
    for (int i = 0; i < table.rows; ++i) {
        if (table.rowStart[i + 1] > table.rowStart[i]) {
            // A row without candidates never bids.
            work.unassigned[static_cast<size_t>(i) / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
    const float epsilon = 1.0f / static_cast<float>(std::max(table.rows, table.columns) + 1);
    const float lowest = -3 * maxBenefit;
    // Every accepted bid raises a price, and no bid exceeds the bidder's
    // benefit by more than a bounded margin, so the rounds come to an end.
    while (BiddingRound(table, epsilon, lowest, work, assignment)) {
    }
}

void Auction::Run() {
    Assign(benefit.Store(), benefit.Nrows(), benefit.Ncols(), minBenefit, assignment);
}

void Auction::Assign(const double* store, int rows, int columns, float minBenefit,
                     std::vector<int>& assignment) {
    Unassigned(rows, assignment);
    if (rows <= 0 || columns <= 0) {
        return;
    }
    Scratch& work = WorkingStorage();
    double largest = 0;
    if (!CollectCandidates(store, rows, columns, minBenefit, work, largest)) {
        return;
    }
    const float maxBenefit = static_cast<float>(largest);
    const CandidateTable table{work.candidates.data(), work.rowStart.data(), rows, columns};
    RunBidding(table, maxBenefit, work, assignment);
}

void Auction::AssignCandidates(const Candidate* candidates, const int* rowStart, int rows,
                               int columns, float maxBenefit, std::vector<int>& assignment) {
    Unassigned(rows, assignment);
    if (rows <= 0 || columns <= 0 || rowStart[rows] == rowStart[0]) {
        return;
    }
    const CandidateTable table{candidates, rowStart, rows, columns};
    if (rows <= kSmallSide && columns <= kSmallSide) {
        // The stereo matcher's neighbourhood assignments, hundreds per
        // frame, need no working storage.
        RunBiddingSmall(table, maxBenefit, assignment);
        return;
    }
    RunBidding(table, maxBenefit, WorkingStorage(), assignment);
}

void Auction::AssignTiny(const Candidate* candidates, const int* rowStart, int rows, int columns,
                         float maxBenefit, int* assignment) {
    for (int i = 0; i < rows; ++i) {
        assignment[i] = -1;
    }
    if (rows <= 0 || columns <= 0 || rowStart[rows] == rowStart[0]) {
        return;
    }
    BidTiny(candidates, rowStart, rows, columns, maxBenefit, assignment);
}
