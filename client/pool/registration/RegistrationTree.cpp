/*
 * Decides through which neighbour each camera pair reaches pair 0, by weighing every two pairs and
 * running Dijkstra's search from vertex 0. The predecessors it finds become child links, and the
 * returned root then owns the whole tree through shared pointers.
 */
#include "pool/registration/RegistrationTree.h"

#include <algorithm>
#include <limits>
#include <string>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

namespace {

using Graph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                          boost::property<boost::edge_weight_t, double>>;
using Vertex = boost::graph_traits<Graph>::vertex_descriptor;

}  // namespace

ZAVTreeNode::ZAVTreeNode(unsigned index) : pair(index) {
    std::fill(relative.m, relative.m + 16, 0.0f);
}

std::shared_ptr<ZAVTreeNode> FindTree(unsigned pairs, const PairMatchCount& matchCount,
                                      const std::function<bool()>& cancelled) {
    if (pairs == 0) return nullptr;
    Graph graph(pairs);
    for (unsigned i = 0; i < pairs; ++i) {
        for (unsigned j = i + 1; j < pairs; ++j) {
            // More common points make a cheaper edge, and a detour can win: with 300 points on 0-1
            // and on 1-2 but 100 on 0-2, the way over pair 1 costs 0.0067 against 0.01, so 2
            // becomes a child of 1.
            const int common = matchCount(i, j);
            // Without a common sighting the pair still joins the tree, at a
            // high cost, and its calibration fails later with a clear result.
            const double weight = common > 0 ? 1.0 / common : 1.0;
            boost::add_edge(i, j, weight, graph);
            if (cancelled()) return nullptr;
        }
    }
    std::vector<Vertex> predecessors(pairs);
    std::vector<double> distances(pairs, std::numeric_limits<double>::max());
    for (unsigned v = 0; v < pairs; ++v) predecessors[v] = v;
    boost::dijkstra_shortest_paths(
        graph, Vertex(0),
        boost::predecessor_map(predecessors.data()).distance_map(distances.data()));

    std::vector<std::shared_ptr<ZAVTreeNode>> nodes;
    // All nodes exist before any is linked, because a parent can have a higher index than its
    // child.
    for (unsigned v = 0; v < pairs; ++v) nodes.push_back(std::make_shared<ZAVTreeNode>(v));
    for (unsigned v = 0; v < pairs; ++v) {
        // The root is its own predecessor and must be left out, or it would own itself and never
        // be freed.
        if (predecessors[v] != v) nodes[predecessors[v]]->children.push_back(nodes[v]);
    }
    return nodes[0];
}

void PrintTree(std::ostream& out, const ZAVTreeNode& node, int depth) {
    out << std::string(2 * static_cast<std::size_t>(depth), ' ') << node.pair << '\n';
    for (const auto& child : node.children) PrintTree(out, *child, depth + 1);
}
