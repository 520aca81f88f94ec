#pragma once
// The tree that relates the camera pairs of all units: pairs that saw the
// device together often are joined, so that every pair reaches the root pair
// (pair 0) over the strongest chain of common sightings.

#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "foundation/TMatrix.h"

struct ZAVTreeNode {
    unsigned pair = 0;  // index into the registration's camera pairs
    // Maps the coordinates of this node's pair onto those of its parent's
    // pair; zero until the tree is calibrated (the root's stays zero).
    TMatrix<float> relative;
    std::vector<std::shared_ptr<ZAVTreeNode>> children;  // ascending pair index

    explicit ZAVTreeNode(unsigned index);
};

// Number of device points two pairs saw at the same moments (three per
// common sighting).
using PairMatchCount = std::function<int(unsigned first, unsigned second)>;

// Builds the tree over `pairs` camera pairs: every two pairs are joined by an
// edge of weight 1 / (common points), or 1.0 without any, and the shortest
// paths from pair 0 give each pair its parent. None when there is no pair or
// `cancelled` turns true while the edges are weighed.
std::shared_ptr<ZAVTreeNode> FindTree(unsigned pairs, const PairMatchCount& matchCount,
                                      const std::function<bool()>& cancelled);

// Each node depth first, before its children: two spaces per level, the pair
// index, a line end.
void PrintTree(std::ostream& out, const ZAVTreeNode& node, int depth = 0);
