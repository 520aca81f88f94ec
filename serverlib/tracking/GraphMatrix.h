#pragma once
// The edge graph of a target under training: one vertex per model point and
// one edge per pair of points whose distance has been measured consistently.
// Every operation takes frame-to-frame point identifiers and translates them
// to vertices; an identifier without a vertex is ignored.
//
// Identifiers grow without bound in a long-running process, so they are
// looked up in a map rather than used as table indices.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// The statistics of one measured distance, metres.
struct Edge {
    float firstDistance = 0.0f;   // the distance given when the edge was made
    float meanDistance = 0.0f;    // mean of all distances given; the model's distance
    float recentDistance = 0.0f;  // fast running average, each new distance weighs 1/20
    int32_t updateCount = 0;      // updates since the edge was made
};

class GraphMatrix {
public:
    // A new distance whose running average strays further than this from the
    // mean, or any distance above kMaxDistance, drops the edge.
    static constexpr float kDefaultMaxDeviation = 0.01f;
    static constexpr float kMaxDistance = 1.0f;
    // Weight of a new distance in the running average.
    static constexpr float kRecentWeight = 1.0f / 20.0f;

    GraphMatrix() = default;
    GraphMatrix(const GraphMatrix&) = delete;
    GraphMatrix& operator=(const GraphMatrix&) = delete;

    // Appends a vertex for id (not checking whether id already has one):
    // age 0, seen, no edges.
    void AddVertex(int id);

    // Joins the vertices of a and b by a new edge of distance d, or by a copy
    // of e; nothing when an id has no vertex, both share one vertex or the
    // two are already joined.
    void AddEdge(int a, int b, float d);
    void AddEdge(int a, int b, const Edge* e);

    // The edge joining the vertices of a and b, or null.
    Edge* GetEdge(int a, int b) const;

    // Feeds a new distance to the edge joining a and b; an edge that no
    // longer agrees with its history (or a distance above 1 m) is deleted.
    void UpdateEdge(int a, int b, float d);
    void DeleteEdge(int a, int b);

    // Removes id's vertex with its edges; later vertices move down by one.
    void Remove(int id);
    // Removes every vertex and edge; maxDeviation stays.
    void Clear();

    // True when every vertex id of this graph has a vertex in other.
    bool IsSubset(const GraphMatrix& other) const;

    // One line per vertex on standard output: its id, " --> ", then the id
    // of every vertex it is joined to, each followed by " ".
    void Print() const;

    // The vertex of id, or -1.
    int VertexOf(int id) const;
    int VertexCount() const { return static_cast<int>(vertexIds.size()); }

    // Square table, vertex by vertex: cells [a][b] and [b][a] share one edge
    // record or are both null; the diagonal is always null.
    std::vector<std::vector<std::shared_ptr<Edge>>> edges;
    std::unordered_map<int, int> vertexOfId;
    std::vector<int> vertexIds;        // point id of each vertex
    std::vector<uint32_t> vertexAges;  // the point's age when last seen (set by the trainer)
    std::vector<bool> seen;            // seen in the current frame (set by the trainer)
    float maxDeviation = kDefaultMaxDeviation;

private:
    // The vertices of a and b when both exist and differ; false otherwise.
    bool VerticesOf(int a, int b, int& va, int& vb) const;
    void Join(int va, int vb, const Edge& edge);
};
