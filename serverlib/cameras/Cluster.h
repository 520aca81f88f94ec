#pragma once
// Single-linkage agglomerative clustering of 3D points: two points end in one
// cluster when a chain of points, each closer than the join distance to the
// next, connects them. Clusters that stay too small can then be dropped,
// which removes isolated (spurious) points. The clusters are groups of point
// indices; the points themselves are not changed.

#include <vector>

#include "cameras/Point3D.h"

class Cluster {
public:
    Cluster(float joinDistance, int minSize);
    ~Cluster();

    // DoCluster, then RemoveSmallClusters(minSize) when minSize is above 1.
    void Cluster3DPoints(const std::vector<Point3D>& points);

    // Clusters the points' positions, closest pair of clusters first, until
    // no two clusters are closer than the join distance.
    void DoCluster(const std::vector<Point3D>& points);

    // Smallest distance between a member of cluster a and one of cluster b;
    // 1e9 when either has no member.
    float Gdist(int a, int b);

    // The closest pair of clusters (a > b; the first in scan order among
    // equal distances) and their distance; 1e9 with a and b unchanged when
    // fewer than two clusters exist.
    float GetMinDist(int* a, int* b);

    // Appends cluster a's members to cluster b and removes cluster a; later
    // clusters move one number down.
    void Join(int a, int b);

    // Removes every cluster with fewer than minSize members.
    void RemoveSmallClusters(int minSize);

    // "Cluster %d : " and " %d " per member, one line per cluster, to
    // standard output.
    void Print();

    // Results, read directly after Cluster3DPoints. distances[i][j] for j < i
    // is the distance between points i and j; members[c] holds the point
    // indices of cluster c (its first sizes[c] entries are valid).
    std::vector<std::vector<float>> distances;
    std::vector<std::vector<int>> members;
    std::vector<int> sizes;
    int numClusters;  // -1 before the first run
    float joinDistance;
    int minSize;

private:
    void RemoveCluster(int c);
};
