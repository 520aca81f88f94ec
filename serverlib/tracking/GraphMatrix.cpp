/*
 * Stores pairwise distances between points in a square table whose row and column numbers are
 * vertices, with a map from point identifier to vertex. Public calls translate identifiers first
 * and then work on table cells. The table, the map and the per-vertex lists must stay in step, so
 * adding or removing a vertex changes all of them.
 */
#include "tracking/GraphMatrix.h"

#include <cmath>
#include <iostream>

int GraphMatrix::VertexOf(int id) const {
    const auto found = vertexOfId.find(id);
    return found == vertexOfId.end() ? -1 : found->second;
}

bool GraphMatrix::VerticesOf(int a, int b, int& va, int& vb) const {
    va = VertexOf(a);
    vb = VertexOf(b);
    return va >= 0 && vb >= 0 && va != vb;
}

// Existing rows grow by one cell before the new row is appended at full width; the other way
// round, the new row would end up one cell too long.
void GraphMatrix::AddVertex(int id) {
    const int vertex = VertexCount();
    vertexIds.push_back(id);
    vertexAges.push_back(0);
    seen.push_back(true);
    for (auto& row : edges) row.emplace_back();
    edges.emplace_back(static_cast<size_t>(vertex) + 1);
    vertexOfId[id] = vertex;
}

// Both cells hold the same record, so a change made through one direction is seen from the other.
void GraphMatrix::Join(int va, int vb, const Edge& edge) {
    auto shared = std::make_shared<Edge>(edge);
    edges[va][vb] = shared;
    edges[vb][va] = shared;
}

void GraphMatrix::AddEdge(int a, int b, float d) {
    Edge edge;
    edge.firstDistance = d;
    edge.meanDistance = d;
    edge.recentDistance = d;
    edge.updateCount = 0;
    AddEdge(a, b, &edge);
}

void GraphMatrix::AddEdge(int a, int b, const Edge* e) {
    int va = 0;
    int vb = 0;
    if (e == nullptr || !VerticesOf(a, b, va, vb) || edges[va][vb]) return;
    Join(va, vb, *e);
}

Edge* GraphMatrix::GetEdge(int a, int b) const {
    int va = 0;
    int vb = 0;
    if (!VerticesOf(a, b, va, vb)) return nullptr;
    return edges[va][vb].get();
}

void GraphMatrix::UpdateEdge(int a, int b, float d) {
    Edge* e = GetEdge(a, b);
    if (e == nullptr) return;
    // From a steady 0.10, a distance of 0.12 moves this average to 0.101.
    e->recentDistance += (d - e->recentDistance) * kRecentWeight;
    // The recent average is compared with the mean from before this update.
    if (std::fabs(e->recentDistance - e->meanDistance) > maxDeviation || d > kMaxDistance) {
        DeleteEdge(a, b);
        return;
    }
    const int32_t count = e->updateCount;
    // The first distance counts as a sample, hence the 2: a mean of 0.10 with no updates and a new
    // 0.12 gives 0.10 + 0.02 / 2 = 0.11.
    e->meanDistance += (d - e->meanDistance) / static_cast<float>(count + 2);
    e->updateCount = count + 1;
}

void GraphMatrix::DeleteEdge(int a, int b) {
    int va = 0;
    int vb = 0;
    if (!VerticesOf(a, b, va, vb)) return;
    edges[va][vb].reset();
    edges[vb][va].reset();
}

void GraphMatrix::Remove(int id) {
    const int v = VertexOf(id);
    if (v < 0) return;
    for (auto& row : edges) row.erase(row.begin() + v);
    edges.erase(edges.begin() + v);
    // Runs before the lists shrink, because it needs the old numbering; the entry of the removed
    // vertex is rewritten too and then erased below.
    for (int i = 0; i < VertexCount(); ++i) {
        vertexOfId[vertexIds[i]] = i <= v ? i : i - 1;
    }
    vertexOfId.erase(id);
    vertexIds.erase(vertexIds.begin() + v);
    vertexAges.erase(vertexAges.begin() + v);
    seen.erase(seen.begin() + v);
}

void GraphMatrix::Clear() {
    edges.clear();
    vertexOfId.clear();
    vertexIds.clear();
    vertexAges.clear();
    seen.clear();
}

bool GraphMatrix::IsSubset(const GraphMatrix& other) const {
    for (int id : vertexIds) {
        if (other.VertexOf(id) < 0) return false;
    }
    return true;
}

void GraphMatrix::Print() const {
    for (int v = 0; v < VertexCount(); ++v) {
        std::cout << vertexIds[v] << " --> ";
        for (int w = 0; w < VertexCount(); ++w) {
            if (edges[v][w]) std::cout << vertexIds[w] << " ";
        }
        std::cout << "\n";
    }
    std::cout.flush();
}
