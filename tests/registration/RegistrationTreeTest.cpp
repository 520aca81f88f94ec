/*
 * Checks that FindTree links pairs over their highest match counts and gives no tree for zero
 * pairs or after a cancel. Match counts reach it through a callback built from a map, and the
 * resulting tree is compared as the indented text that PrintTree writes.
 */
#include "pool/registration/RegistrationTree.h"

#include <map>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

namespace {

// The lookup is by the ordered key, so {1, 0} does not find an entry stored as {0, 1} and gives 0.
PairMatchCount Table(std::map<std::pair<unsigned, unsigned>, int> counts) {
    return [counts](unsigned i, unsigned j) {
        const auto found = counts.find({i, j});
        return found == counts.end() ? 0 : found->second;
    };
}

bool Never() {
    return false;
}

std::string Printed(const ZAVTreeNode& root) {
    std::ostringstream out;
    PrintTree(out, root);
    return out.str();
}

TEST(RegistrationTreeTest, JoinsPairsOverTheirStrongestCommonSightings) {
    struct Case {
        const char* name;
        unsigned pairs;
        std::map<std::pair<unsigned, unsigned>, int> counts;
        const char* tree;
    };
    const Case cases[] = {
        {"single pair", 1, {}, "0\n"},
        {"chain through the stronger link",
         3,
         {{{0, 1}, 30}, {{0, 2}, 3}, {{1, 2}, 60}},
         "0\n  1\n    2\n"},
        {"star", 3, {{{0, 1}, 30}, {{0, 2}, 30}, {{1, 2}, 3}}, "0\n  1\n  2\n"},
        // No common sighting at all still joins the tree (and fails later).
        {"isolated pair", 3, {{{0, 1}, 30}}, "0\n  1\n  2\n"},
        {"children in ascending order",
         4,
         {{{0, 3}, 9}, {{0, 1}, 9}, {{1, 2}, 90}},
         "0\n  1\n    2\n  3\n"},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<ZAVTreeNode> root = FindTree(c.pairs, Table(c.counts), Never);
        ASSERT_TRUE(root) << c.name;
        EXPECT_EQ(root->pair, 0u) << c.name;
        EXPECT_EQ(Printed(*root), c.tree) << c.name;
        // The first matrix element is expected to be 0, not the 1 of an identity, so the search
        // itself leaves the relative pose unset.
        EXPECT_EQ(root->relative.m[0], 0.0f) << c.name;
    }
}

TEST(RegistrationTreeTest, NoPairsOrACancelGiveNoTree) {
    EXPECT_FALSE(FindTree(0, Table({}), Never));
    int weighed = 0;
    // Turns true on the second poll; the final count of exactly 2 shows that the search stops
    // polling once cancelled.
    const auto cancelAfterTwo = [&weighed] { return ++weighed == 2; };
    EXPECT_FALSE(FindTree(4, Table({}), cancelAfterTwo));
    EXPECT_EQ(weighed, 2);
}

}  // namespace
