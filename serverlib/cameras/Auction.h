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

#include <cstdint>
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

    // The same assignment over a benefit table stored row by row (rows x
    // columns values), for callers that keep their benefits in plain arrays.
    // `assignment` is replaced; its storage is reused.
    static void Assign(const double* benefit, int rows, int columns, float minBenefit,
                       std::vector<int>& assignment);

    // A pair above the minimum benefit: its column and its benefit as float.
    struct Candidate {
        int column;
        float benefit;
    };
    // The same assignment for a caller that has already picked the
    // candidates: those of row i are candidates[rowStart[i]] up to
    // candidates[rowStart[i + 1]], in column order, and maxBenefit is the
    // largest benefit of the table (as float). `assignment` is replaced.
    static void AssignCandidates(const Candidate* candidates, const int* rowStart, int rows,
                                 int columns, float maxBenefit, std::vector<int>& assignment);

    // Largest number of rows and of columns that AssignTiny takes.
    static constexpr int kTinySide = 8;
    // AssignCandidates for tables of at most kTinySide rows and columns, such
    // as the stereo matcher's neighbourhood assignments, with the assignment
    // written to assignment[0 .. rows).
    static void AssignTiny(const Candidate* candidates, const int* rowStart, int rows, int columns,
                           float maxBenefit, int* assignment);

    const NEWMAT::Matrix& benefit;
    float minBenefit;
    std::vector<int> assignment;

private:
    // Working storage of a run. The stereo matcher runs many small auctions
    // per frame, so the buffers are kept per thread and reused instead of
    // being allocated for every auction.
    struct Scratch {
        std::vector<Candidate> candidates;
        std::vector<int> rowStart;  // candidates of row i: [rowStart[i], rowStart[i + 1])
        std::vector<float> prices;
        std::vector<int> owners;
        std::vector<Bid> bids;
        // The rows that take part in the next round as a bit set (row i is
        // bit i % 64 of word i / 64), the same being made for the round
        // after it, and the columns that received a bid in a round.
        std::vector<std::uint64_t> unassigned;
        std::vector<std::uint64_t> nextUnassigned;
        std::vector<int> bidColumns;
    };
    // The candidate lists of one run, wherever they are stored.
    struct CandidateTable {
        const Candidate* candidates;
        const int* rowStart;
        int rows;
        int columns;
    };
    static Scratch& WorkingStorage();

    // Collects each row's candidate columns (benefit above the minimum) into
    // one flat list and finds the table's largest benefit; returns false
    // when no row has any candidate.
    static bool CollectCandidates(const double* benefit, int rows, int columns, float minBenefit,
                                  Scratch& work, double& largest);
    // The bidding over candidate lists with at least one candidate; the
    // assignment holds -1 for every row on entry.
    static void RunBidding(const CandidateTable& table, float maxBenefit, Scratch& work,
                           std::vector<int>& assignment);
    // When no two candidates share a row or a column, the first round gives
    // every row its only candidate and the second round finds no bid; that
    // outcome is written directly. False (nothing written) otherwise.
    static bool AssignWithoutConflicts(const CandidateTable& table, float maxBenefit, Scratch& work,
                                       std::vector<int>& assignment);
    // One bidding round of the rows in work.unassigned against the prices at
    // its start; leaves the rows unassigned after it there. False when no
    // column received a bid.
    static bool BiddingRound(const CandidateTable& table, float epsilon, float lowest,
                             Scratch& work, std::vector<int>& assignment);
    // Largest number of rows and of columns that RunBiddingSmall takes.
    static constexpr int kSmallSide = 64;
    // RunBidding for tables of up to kSmallSide rows and columns, such as the
    // stereo matcher's many neighbourhood assignments and the frame-to-frame
    // matching of a few dozen points: the same rounds with
    // the same arithmetic, with prices and bids on the stack and the sets of
    // rows and columns as bit masks.
    static void RunBiddingSmall(const CandidateTable& table, float maxBenefit,
                                std::vector<int>& assignment);
};
