// Single-linkage clustering of 3D points and the removal of small clusters.

#include <vector>

#include <gtest/gtest.h>

#include "cameras/Cluster.h"

namespace {

// Clusters small hand-placed point sets and compares the resulting index lists. Points wraps bare
// positions into records, a run fills numClusters, sizes and members, and MembersOf reads one
// cluster back. Cluster3DPoints also drops clusters below the minimum size, whereas DoCluster
// leaves them in.
std::vector<Point3D> Points(const std::vector<TVector<float>>& positions) {
    std::vector<Point3D> points(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) points[i].position = positions[i];
    return points;
}

// Members of cluster c, in member order.
std::vector<int> MembersOf(const Cluster& cluster, int c) {
    // Only the first sizes[c] entries belong to the cluster, so the rest of the row is not
    // compared.
    return std::vector<int>(cluster.members[c].begin(),
                            cluster.members[c].begin() + cluster.sizes[c]);
}

}  // namespace

TEST(ClusteringTest, SmallKnownSets) {
    struct Case {
        const char* name;
        std::vector<TVector<float>> positions;
        int minSize;
        // Indices into positions, in joining order; removing a cluster does not renumber them.
        std::vector<std::vector<int>> clusters;
    };
    const Case cases[] = {
        {"chain joins ends 0.4 m apart", {{0, 0, 1}, {0.2f, 0, 1}, {0.4f, 0, 1}}, 1, {{0, 1, 2}}},
        {"exactly the join distance is not joined", {{0, 0, 1}, {0.3f, 0, 1}}, 1, {{0}, {1}}},
        // |P0P2| = 0.1, |P1P2| = 0.15, |P0P1| = 0.25: P2 joins P0 first, then
        // P1 joins that cluster.
        {"closest pair first, members appended",
         {{0, 0, 1}, {0.25f, 0, 1}, {0.1f, 0, 1}},
         1,
         {{0, 2, 1}}},
        {"isolated point removed", {{0, 0, 1}, {1.0f, 0, 1}, {0.1f, 0, 1}}, 2, {{0, 2}}},
        {"two groups keep their order",
         {{5, 0, 0}, {0, 0, 0}, {5.1f, 0, 0}, {0.1f, 0, 0}, {0, 0.2f, 0}},
         2,
         {{0, 2}, {1, 3, 4}}},
        {"one point alone is removed", {{0, 0, 1}}, 2, {}},
        {"one point kept without minimum", {{0, 0, 1}}, 1, {{0}}},
        {"no points", {}, 2, {}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Cluster cluster(0.3f, tc.minSize);
        // Before the first run the count is -1, which differs from the 0 of a run without points.
        EXPECT_EQ(cluster.numClusters, -1);
        cluster.Cluster3DPoints(Points(tc.positions));
        ASSERT_EQ(cluster.numClusters, static_cast<int>(tc.clusters.size()));
        for (int c = 0; c < cluster.numClusters; ++c)
            EXPECT_EQ(MembersOf(cluster, c), tc.clusters[c]);
    }
}

TEST(ClusteringTest, DistancesAndReuse) {
    Cluster cluster(0.3f, 2);
    // P0 and P2 lie 0.1 apart and join; P1 is 5 from P0 (3-4-5 triangle) and about 4.94 from P2.
    const auto points = Points({{0, 0, 0}, {0, 3, 4}, {0, 0.1f, 0}});
    cluster.DoCluster(points);
    EXPECT_FLOAT_EQ(cluster.distances[1][0], 5.0f);
    ASSERT_EQ(cluster.numClusters, 2);
    // Single linkage: the closer of P1's distances to the members 0 and 2.
    EXPECT_FLOAT_EQ(cluster.Gdist(0, 1), cluster.distances[2][1]);
    // There is no cluster 7, and the answer is the large value 1e9.
    EXPECT_FLOAT_EQ(cluster.Gdist(0, 7), 1e9f);
    int a = -1;
    int b = -1;
    EXPECT_LT(cluster.GetMinDist(&a, &b), 5.0f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);

    // A second run with fewer points starts afresh.
    cluster.Cluster3DPoints(Points({{0, 0, 0}, {0, 0.05f, 0}}));
    ASSERT_EQ(cluster.numClusters, 1);
    EXPECT_EQ(MembersOf(cluster, 0), (std::vector<int>{0, 1}));
    // With one cluster left there is no pair, so the indices stay unwritten and mean nothing when
    // 1e9 is returned.
    int untouchedA = 42;
    int untouchedB = 43;
    EXPECT_FLOAT_EQ(cluster.GetMinDist(&untouchedA, &untouchedB), 1e9f);
    EXPECT_EQ(untouchedA, 42);
    EXPECT_EQ(untouchedB, 43);
}
