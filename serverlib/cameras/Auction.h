#pragma once
// One-to-one assignment of rows ("bidders") to columns ("objects") that
// maximises the summed benefit, by Bertsekas' auction algorithm. Unassigned
// rows bid for the object that is worth most to them at the current prices;
// every won bid raises the object's price by the bidder's margin over its
// second-best choice plus a small step, until no unassigned row finds an
// object worth more than its price. Pairs whose benefit does not exceed the
// minimum benefit are never considered.
//
// Used for frame-to-frame point correspondence and for stereo matching.

#include <vector>

#include <newmat.h>

// The best offer for one object in one bidding round.
struct Bid {
    float value = -1.0f;
    int bidder = -1;  // row, -1 for none
};

class Auction {
public:
    // The benefit matrix (rows x columns) is not copied: it must outlive Run.
    Auction(const NEWMAT::Matrix& benefit, float minBenefit);

    // Fills the assignment: for each row the assigned column or -1. No column
    // is assigned twice. With equal bids for one object the earlier row wins.
    //
    // The price step is 1 / (max(rows, columns) + 1). When every pair is a
    // candidate and there are no more rows than columns, the result has the
    // largest total for whole-number benefits and lies within a step per row
    // of it otherwise; when rows must stay out (more rows than columns, or
    // pairs that are no candidates) it is only maximal: no free column is
    // still a candidate of an unassigned row. The callers' benefits lie in
    // [0, 1]; the number of rounds grows with the benefit range over the step.
    void Run();

    const NEWMAT::Matrix& benefit;
    float minBenefit;
    std::vector<int> assignment;

private:
    struct Candidate {
        int column;
        float benefit;
    };
    // Working storage of a run. The stereo matcher runs many small auctions
    // per frame, so the buffers are kept per thread and reused instead of
    // being allocated for every auction.
    struct Scratch {
        std::vector<Candidate> candidates;
        std::vector<int> rowStart;  // candidates of row i: [rowStart[i], rowStart[i + 1])
        std::vector<float> prices;
        std::vector<int> owners;
        std::vector<Bid> bids;
    };
    static Scratch& WorkingStorage();

    // Collects each row's candidate columns (benefit above the minimum) into
    // one flat list; returns false when no row has any.
    bool CollectCandidates(int rows, int columns, Scratch& work) const;
    // One bidding round against the prices at its start; false when no row bid.
    bool BiddingRound(float epsilon, float lowest, Scratch& work);
};
