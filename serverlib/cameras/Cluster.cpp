/*
 * Starts with one cluster per point and keeps merging the closest pair until the gap reaches the
 * join distance, then can drop the small clusters. The distance table is filled once and indexed
 * by point number, so merging never changes it; only the member rows, their sizes and the cluster
 * count change. Cluster numbers are positions in those rows and shift whenever a cluster is
 * removed, so a number kept across a merge or removal may name another cluster.
 */
#include "cameras/Cluster.h"

#include <cmath>
#include <cstdio>

namespace {

const float kNoDistance = 1e9f;

}  // namespace

Cluster::Cluster(float joinDistance, int minSize)
    : numClusters(-1), joinDistance(joinDistance), minSize(minSize) {}

Cluster::~Cluster() = default;

void Cluster::Cluster3DPoints(const std::vector<Point3D>& points) {
    DoCluster(points);
    // A minimum of 1 or less would remove nothing, since each cluster starts with one point and
    // merging only adds.
    if (minSize > 1) RemoveSmallClusters(minSize);
}

void Cluster::DoCluster(const std::vector<Point3D>& points) {
    const int n = static_cast<int>(points.size());
    distances.assign(n, std::vector<float>(n, 0.0f));
    // Each row has room for all n points, because Join writes into it without growing it.
    members.assign(n, std::vector<int>(n, 0));
    sizes.assign(n, 1);
    for (int i = 1; i < n; ++i) {
        const TVector<float>& p = points[i].position;
        for (int j = 0; j < i; ++j) {
            const TVector<float>& q = points[j].position;
            const float dx = p.x - q.x;
            const float dy = p.y - q.y;
            const float dz = p.z - q.z;
            distances[i][j] = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    for (int i = 0; i < n; ++i) members[i][0] = i;
    numClusters = n;

    int a = 0;
    int b = 0;
    float e = GetMinDist(&a, &b);
    // A pair exactly at the join distance stays apart. Points at 0, 1 and 2 on a line with
    // distance 1.5 merge as 1 into 0, then 2 into that cluster through point 1, although the ends
    // are 2 apart.
    while (e < joinDistance && numClusters >= 2) {
        Join(a, b);
        if (numClusters < 2) break;
        e = GetMinDist(&a, &b);
    }
}

float Cluster::Gdist(int a, int b) {
    if (a < 0 || b < 0 || a >= numClusters || b >= numClusters) return kNoDistance;
    if (sizes[a] < 1 || sizes[b] < 1) return kNoDistance;
    float best = kNoDistance;
    for (int i = 0; i < sizes[a]; ++i) {
        for (int j = 0; j < sizes[b]; ++j) {
            const int p = members[a][i];
            const int q = members[b][j];
            // Only the lower triangle of the table holds distances.
            const float d = p > q ? distances[p][q] : distances[q][p];
            if (d < best) best = d;
        }
    }
    return best;
}

float Cluster::GetMinDist(int* a, int* b) {
    if (numClusters < 2) return kNoDistance;
    float best = kNoDistance;
    for (int i = 1; i < numClusters; ++i) {
        for (int j = 0; j < i; ++j) {
            const float d = Gdist(i, j);
            if (d < best) {
                best = d;
                *a = i;
                *b = j;
            }
        }
    }
    return best;
}

void Cluster::Join(int a, int b) {
    if (a == b || a < 0 || b < 0 || a >= numClusters || b >= numClusters) return;
    for (int i = 0; i < sizes[a]; ++i) members[b][sizes[b] + i] = members[a][i];
    sizes[b] += sizes[a];
    // Must follow the copy, as removal moves the rows; with a > b, cluster b keeps its number.
    RemoveCluster(a);
}

void Cluster::RemoveSmallClusters(int minimum) {
    int c = 0;
    while (c < numClusters) {
        if (sizes[c] < minimum) {
            // The next cluster has moved into slot c, so c stays: sizes 1, 1, 3 with minimum 2
            // remove slot 0 twice.
            RemoveCluster(c);
        } else {
            ++c;
        }
    }
}

void Cluster::Print() {
    for (int c = 0; c < numClusters; ++c) {
        std::printf("Cluster %d : ", c);
        for (int i = 0; i < sizes[c]; ++i) std::printf(" %d ", members[c][i]);
        std::printf("\n");
    }
}

void Cluster::RemoveCluster(int c) {
    // Later clusters move one number down; the freed last row stays
    // allocated so that every row keeps room for all n points.
    for (int k = c; k + 1 < numClusters; ++k) {
        members[k].swap(members[k + 1]);
        sizes[k] = sizes[k + 1];
    }
    sizes[numClusters - 1] = 0;
    --numClusters;
}
