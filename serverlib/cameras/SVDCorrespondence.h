#pragma once
// Assignment between two sets of items by the proximity-matrix method of
// Scott and Longuet-Higgins. A subclass supplies the weight of every
// (left, right) pair, larger meaning more alike. The weight matrix is
// orthogonalised through its singular value decomposition (all non-zero
// singular values set to 1); a pair is accepted where its entry of the
// orthogonalised matrix is the largest of both its row and its column and
// exceeds the threshold.

#include <vector>

#include "foundation/DenseLinearAlgebra.h"

class SVDCorrespondence {
public:
    SVDCorrespondence(unsigned nLeft, unsigned nRight, double threshold);
    virtual ~SVDCorrespondence();

    // The weight of left item `left` and right item `right`.
    virtual double CalcCost(unsigned left, unsigned right) = 0;

    // Fills the result with one entry per left item: the index of its right
    // partner, or -1. Does nothing (the result stays empty) when either side
    // has no items.
    void Run();

    const std::vector<int>& GetResult() const { return result; }

protected:
    unsigned nLeft;
    unsigned nRight;
    std::vector<int> result;
    // An accepted entry of the orthogonalised matrix must exceed it (it is
    // compared with those entries, not with the weights).
    double threshold;
    SVD svd;  // U, singular values and V of the last run
};
