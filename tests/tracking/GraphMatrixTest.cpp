// The edge graph of a target under training: vertices per point id, edges
// whose running statistics decide whether a distance stays consistent.

#include <gtest/gtest.h>

#include <climits>

#include "tracking/GraphMatrix.h"

namespace {

// A graph with a vertex for each id.
void AddVertices(GraphMatrix& graph, std::initializer_list<int> ids) {
    // Vertices are numbered in the order of the ids, so an id's position in the list is the index
    // that VertexOf returns until a removal shifts it.
    for (int id : ids) graph.AddVertex(id);
}

}  // namespace

TEST(EdgeGraphTest, ConsistentUpdatesKeepTheDistanceAndCountThem) {
    GraphMatrix graph;
    AddVertices(graph, {1, 2});
    graph.AddEdge(1, 2, 0.1f);
    for (int i = 0; i < 3; ++i) graph.UpdateEdge(2, 1, 0.1f);

    const Edge* e = graph.GetEdge(1, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_FLOAT_EQ(e->firstDistance, 0.1f);
    EXPECT_FLOAT_EQ(e->meanDistance, 0.1f);
    EXPECT_FLOAT_EQ(e->recentDistance, 0.1f);
    // AddEdge supplies the first distance but is not counted, so three updates give 3, although
    // they name the ids in reverse order.
    EXPECT_EQ(e->updateCount, 3);
    // Both directions share one record.
    EXPECT_EQ(graph.GetEdge(2, 1), e);
}

TEST(EdgeGraphTest, DriftingDistanceIsDroppedAgainstTheOldMean) {
    GraphMatrix graph;
    AddVertices(graph, {4, 9});
    graph.AddEdge(4, 9, 0.100f);

    graph.UpdateEdge(4, 9, 0.120f);
    const Edge* e = graph.GetEdge(4, 9);
    ASSERT_NE(e, nullptr);
    // The recent distance keeps 95 % of its old value: 0.95 * 0.100 + 0.05 * 0.120 = 0.101. The
    // mean is the plain one, with the first distance included: (0.100 + 0.120) / 2 = 0.110.
    EXPECT_NEAR(e->recentDistance, 0.101f, 1e-6);
    EXPECT_NEAR(e->meanDistance, 0.110f, 1e-6);

    graph.UpdateEdge(4, 9, 0.120f);
    // An update may delete the record, so the pointer is fetched again before each use.
    e = graph.GetEdge(4, 9);
    // The edge survives because 0.10195 is compared with the mean before this update, 0.110, a gap
    // of about 0.008. Against the new mean of 0.1133 the gap would be about 0.0114 and the edge
    // would already be gone.
    ASSERT_NE(e, nullptr);
    EXPECT_NEAR(e->recentDistance, 0.10195f, 1e-6);
    EXPECT_NEAR(e->meanDistance, 0.113333f, 1e-6);
    EXPECT_EQ(e->updateCount, 2);

    // About 0.1029 against the mean of 0.1133: more than 0.01 apart.
    graph.UpdateEdge(4, 9, 0.120f);
    EXPECT_EQ(graph.GetEdge(4, 9), nullptr);
    EXPECT_EQ(graph.GetEdge(9, 4), nullptr);
}

TEST(EdgeGraphTest, DistanceAboveOneMetreDeletesTheEdgeAtOnce) {
    GraphMatrix graph;
    AddVertices(graph, {1, 2});
    graph.maxDeviation = 100.0f;  // only the length limit can drop it
    graph.AddEdge(1, 2, 0.99f);
    // The limit applies to the measured distance itself: the smoothed value would be only 0.95 *
    // 0.99 + 0.05 * 1.001, about 0.9906, and the mean 0.9955, both still below 1.
    graph.UpdateEdge(1, 2, 1.001f);
    EXPECT_EQ(graph.GetEdge(1, 2), nullptr);
}

TEST(EdgeGraphTest, AddEdgeJoinsOnlyDistinctExistingUnjoinedVertices) {
    GraphMatrix graph;
    AddVertices(graph, {1, 2, 3});
    graph.AddEdge(1, 2, 0.2f);
    graph.AddEdge(1, 2, 0.5f);   // already joined: unchanged
    graph.AddEdge(1, 1, 0.3f);   // same vertex
    graph.AddEdge(1, 42, 0.3f);  // no vertex for 42
    ASSERT_NE(graph.GetEdge(1, 2), nullptr);
    EXPECT_FLOAT_EQ(graph.GetEdge(1, 2)->meanDistance, 0.2f);
    EXPECT_EQ(graph.GetEdge(1, 1), nullptr);
    EXPECT_EQ(graph.GetEdge(1, 42), nullptr);

    // The copying form takes all four fields.
    Edge model{0.3f, 0.31f, 0.32f, 7};
    graph.AddEdge(3, 2, &model);
    const Edge* copy = graph.GetEdge(2, 3);
    ASSERT_NE(copy, nullptr);
    // The graph keeps a record of its own, so the caller's local Edge need not outlive the call.
    EXPECT_NE(copy, &model);
    EXPECT_FLOAT_EQ(copy->firstDistance, 0.3f);
    EXPECT_FLOAT_EQ(copy->meanDistance, 0.31f);
    EXPECT_FLOAT_EQ(copy->recentDistance, 0.32f);
    EXPECT_EQ(copy->updateCount, 7);

    // Updating or deleting a pair without an edge, or ids without vertices,
    // changes nothing.
    graph.UpdateEdge(1, 3, 0.4f);
    graph.DeleteEdge(1, 42);
    graph.UpdateEdge(42, 43, 0.4f);
    EXPECT_EQ(graph.GetEdge(1, 3), nullptr);
    EXPECT_NE(graph.GetEdge(1, 2), nullptr);
}

TEST(EdgeGraphTest, RemovingAMiddleVertexKeepsTheOtherEdges) {
    GraphMatrix graph;
    AddVertices(graph, {5, 7, 9, 11});
    // Ages and flags run parallel to vertexIds. Ten times the id as age, and distances spelled
    // from the two ids (0.59 joins 5 and 9), show which entry ended up where.
    graph.vertexAges = {50, 70, 90, 110};
    graph.seen = {true, false, true, false};
    graph.AddEdge(5, 9, 0.59f);
    graph.AddEdge(9, 11, 0.911f);
    graph.AddEdge(5, 11, 0.511f);
    graph.AddEdge(7, 9, 0.79f);
    graph.AddEdge(7, 11, 0.711f);

    graph.Remove(7);
    graph.Remove(1234);  // no vertex: nothing

    EXPECT_EQ(graph.VertexCount(), 3);
    EXPECT_EQ(graph.vertexIds, (std::vector<int>{5, 9, 11}));
    EXPECT_EQ(graph.vertexAges, (std::vector<uint32_t>{50, 90, 110}));
    EXPECT_EQ(graph.seen, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(graph.VertexOf(5), 0);
    // Vertex 9 moves from index 2 to 1, so the id lookup must be renumbered along with the arrays.
    EXPECT_EQ(graph.VertexOf(9), 1);
    EXPECT_EQ(graph.VertexOf(11), 2);
    EXPECT_EQ(graph.VertexOf(7), -1);
    ASSERT_EQ(graph.edges.size(), 3u);
    for (const auto& row : graph.edges) EXPECT_EQ(row.size(), 3u);
    ASSERT_NE(graph.GetEdge(5, 9), nullptr);
    ASSERT_NE(graph.GetEdge(11, 9), nullptr);
    ASSERT_NE(graph.GetEdge(5, 11), nullptr);
    EXPECT_FLOAT_EQ(graph.GetEdge(5, 9)->meanDistance, 0.59f);
    EXPECT_FLOAT_EQ(graph.GetEdge(9, 11)->meanDistance, 0.911f);
    EXPECT_FLOAT_EQ(graph.GetEdge(11, 5)->meanDistance, 0.511f);
    // Row and column of the removed vertex must both go. With only the row erased, the edge 7-9
    // would land on the diagonal at [1][1].
    for (int v = 0; v < 3; ++v) EXPECT_EQ(graph.edges[v][v], nullptr);
}

TEST(EdgeGraphTest, ClearIsSubsetAndMaxDeviation) {
    GraphMatrix small;
    GraphMatrix large;
    EXPECT_TRUE(small.IsSubset(large));  // empty graph
    AddVertices(small, {1, 3});
    AddVertices(large, {3, 2, 1});
    // Membership alone counts: the ids stand in another order and at other indices in the larger
    // graph.
    EXPECT_TRUE(small.IsSubset(large));
    EXPECT_FALSE(large.IsSubset(small));

    large.AddEdge(1, 2, 0.1f);
    large.maxDeviation = 0.02f;
    large.Clear();
    EXPECT_EQ(large.VertexCount(), 0);
    EXPECT_TRUE(large.edges.empty());
    EXPECT_EQ(large.VertexOf(1), -1);
    // Clear drops vertices and edges but keeps the setting.
    EXPECT_FLOAT_EQ(large.maxDeviation, 0.02f);
}

// Point ids grow without bound in a long-running process; ids far beyond
// any fixed table, and odd ones, must work like small ones.
TEST(EdgeGraphTest, LargeAndNegativeIdsNeedNoTable) {
    GraphMatrix graph;
    AddVertices(graph, {99999, 100000, 5000000, INT_MAX, -1});
    graph.AddEdge(100000, INT_MAX, 0.25f);
    graph.AddEdge(-1, 5000000, 0.5f);
    ASSERT_NE(graph.GetEdge(INT_MAX, 100000), nullptr);
    EXPECT_FLOAT_EQ(graph.GetEdge(-1, 5000000)->meanDistance, 0.5f);
    EXPECT_EQ(graph.GetEdge(INT_MIN, 100000), nullptr);
    graph.Remove(100000);
    // INT_MAX was added fourth, at index 3, and moves down by one when 100000 at index 1 goes.
    EXPECT_EQ(graph.VertexOf(INT_MAX), 2);
    EXPECT_EQ(graph.GetEdge(INT_MAX, 100000), nullptr);
    EXPECT_NE(graph.GetEdge(5000000, -1), nullptr);
}

TEST(EdgeGraphTest, PrintListsEveryVertexWithItsNeighbours) {
    GraphMatrix graph;
    AddVertices(graph, {3, 7, 8});
    graph.AddEdge(3, 7, 0.1f);
    testing::internal::CaptureStdout();
    graph.Print();
    // An edge is printed from both ends, a space follows each neighbour, and the unjoined vertex 8
    // still gets its line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 --> 7 \n7 --> 3 \n8 --> \n");
}
