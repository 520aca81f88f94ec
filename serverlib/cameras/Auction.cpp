#include "cameras/Auction.h"

#include <algorithm>

Auction::Auction(const NEWMAT::Matrix& benefitMatrix, float minimum)
    : benefit(benefitMatrix), minBenefit(minimum) {}

Auction::Scratch& Auction::WorkingStorage() {
    static thread_local Scratch scratch;
    return scratch;
}

bool Auction::CollectCandidates(int rows, int columns, Scratch& work) const {
    const NEWMAT::Real* store = benefit.Store();
    work.candidates.clear();
    work.rowStart.assign(rows + 1, 0);
    for (int i = 0; i < rows; ++i) {
        work.rowStart[i] = static_cast<int>(work.candidates.size());
        for (int j = 0; j < columns; ++j) {
            const double b = store[i * columns + j];
            // Compared in double: a benefit that equals the minimum only after
            // rounding to float is still no candidate.
            if (b > static_cast<double>(minBenefit)) {
                work.candidates.push_back(Candidate{j, static_cast<float>(b)});
            }
        }
    }
    work.rowStart[rows] = static_cast<int>(work.candidates.size());
    return !work.candidates.empty();
}

bool Auction::BiddingRound(float epsilon, float lowest, Scratch& work) {
    const int rows = static_cast<int>(assignment.size());
    std::fill(work.bids.begin(), work.bids.end(), Bid());
    for (int i = 0; i < rows; ++i) {
        if (assignment[i] != -1) {
            continue;
        }
        float best = lowest;
        float second = lowest;
        int bestColumn = -1;
        for (int k = work.rowStart[i]; k < work.rowStart[i + 1]; ++k) {
            const Candidate& candidate = work.candidates[k];
            const float value = candidate.benefit - work.prices[candidate.column];
            if (value > best) {
                second = best;
                best = value;
                bestColumn = candidate.column;
            } else if (value > second) {
                second = value;
            }
        }
        // A row stops bidding once no candidate is worth more than its price.
        if (bestColumn == -1 || !(best > 0)) {
            continue;
        }
        const float price = work.prices[bestColumn];
        const float bid = price + best - second + epsilon;
        Bid& current = work.bids[bestColumn];
        if (bid > current.value && bid > price) {
            current.value = bid;
            current.bidder = i;
        }
    }

    bool anyBid = false;
    for (size_t j = 0; j < work.bids.size(); ++j) {
        const int bidder = work.bids[j].bidder;
        if (bidder == -1) {
            continue;
        }
        anyBid = true;
        if (work.owners[j] != -1) {
            assignment[work.owners[j]] = -1;
        }
        work.owners[j] = bidder;
        assignment[bidder] = static_cast<int>(j);
        work.prices[j] = work.bids[j].value;
    }
    return anyBid;
}

void Auction::Run() {
    const int rows = benefit.Nrows();
    const int columns = benefit.Ncols();
    assignment.assign(rows, -1);
    if (rows == 0 || columns == 0) {
        return;
    }
    Scratch& work = WorkingStorage();
    if (!CollectCandidates(rows, columns, work)) {
        return;
    }
    const NEWMAT::Real* store = benefit.Store();
    const float maxBenefit = static_cast<float>(*std::max_element(store, store + rows * columns));
    work.prices.assign(columns, 0.0f);
    work.owners.assign(columns, -1);
    work.bids.assign(columns, Bid());
    const float epsilon = 1.0f / static_cast<float>(std::max(rows, columns) + 1);
    const float lowest = -3 * maxBenefit;
    // Every accepted bid raises a price, and no bid exceeds the bidder's
    // benefit by more than a bounded margin, so the rounds come to an end.
    while (BiddingRound(epsilon, lowest, work)) {
    }
}
