#pragma once
// A two-dimensional k-d tree over a fixed list of image points, answering
// "the n nearest points" and "all points within a radius" queries. The stereo
// matcher builds one tree per camera and frame over the rectified marker
// positions and asks it for each marker's neighbourhood.
//
// The tree splits a range of points at the mean of the coordinate with the
// larger spread; ranges of up to 13 points become leaves that are scanned
// linearly. Distances are squared Euclidean distances in float throughout.
// The tree keeps a reference to the caller's point list: the list must stay
// alive and unchanged while the tree is used. All nodes live in one block
// owned by the tree, next to the index list and a copy of the points in its
// order, so building a tree costs three allocations.

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/TPoint.h"

// A closed range of one coordinate.
struct interval {
    float lower = 0;
    float upper = 0;
};

// One query hit: squared distance and index of the point in the caller's list.
struct KDTree2D_result {
    float dis = 0;
    int idx = -1;
};

// Ordered by the squared distance alone.
inline bool operator<(const KDTree2D_result& a, const KDTree2D_result& b) {
    return a.dis < b.dis;
}

// The result list of a query. While an n-nearest search runs it is a max-heap
// in array form on the squared distance (largest first), so the farthest of
// the candidates found so far can be replaced cheaply.
// The heap operations are defined here so that the leaf scans, which run
// them for nearly every point they visit, can have them inlined.
class KDTree2D_result_vector : public std::vector<KDTree2D_result> {
public:
    // Appends the element and sifts it up.
    void push_element_and_heapify(const KDTree2D_result& element) {
        push_back(element);
        std::push_heap(begin(), end());
    }
    // Removes the largest element, inserts the new one and restores the heap;
    // returns the new largest squared distance.
    float replace_maxpri_elt_return_new_maxpri(const KDTree2D_result& element) {
        std::pop_heap(begin(), end());
        back() = element;
        std::push_heap(begin(), end());
        return front().dis;
    }
    // Squared distance of the first (largest) element; the list must not be
    // empty.
    float max_value() const { return front().dis; }
};

// The state of one query, handed down the recursive search.
struct searchrecord {
    const std::vector<float>& qv;  // query position, one value per dimension
    int dim;
    int nn;          // wanted number of neighbours; 0 means a radius query
    float ballsize;  // squared search radius; shrinks during an n-nearest search
    int centeridx;   // index of the query point for queries around a point, else -1
    int correltime;  // exclusion window around centeridx
    KDTree2D_result_vector& result;
    const std::vector<TPoint<float>>& data;
    const std::vector<int>& ind;
    // The points in index-list order (point ind[i] at i), so that a leaf scan
    // reads one contiguous block; null to read them through ind.
    const TPoint<float>* packed = nullptr;
    // Room for the heap of a small n-nearest search, so that the leaves need
    // not grow and shrink the result list; null to keep the heap in the
    // result. heapSize counts its elements.
    KDTree2D_result* heap = nullptr;
    size_t heapSize = 0;
};

class KDTree2D_node;

// A subtree that an n-nearest search has still to try, with the query's
// distance to it across the cut of its parent.
struct KDTree2D_pending {
    const KDTree2D_node* node;
    float extra;
};

class KDTree2D_node {
public:
    explicit KDTree2D_node(int dimension);

    void search(searchrecord& record);
    // Leaf step of an n-nearest search.
    void process_terminal_node(searchrecord& record);
    // Leaf step of a radius search.
    void process_terminal_node_fixedball(searchrecord& record);

    bool is_leaf() const { return left == nullptr && right == nullptr; }

    int cut_dim = -1;
    float cut_val = -1;
    float cut_val_left = -1;
    float cut_val_right = -1;
    int l = -1;  // first position in the tree's index list
    int u = -1;  // last position in the tree's index list
    std::array<interval, 2> box;
    // Children (lower and upper side of the cut); none in a leaf. Owned by
    // the tree's node block.
    KDTree2D_node* left = nullptr;
    KDTree2D_node* right = nullptr;

private:
    // True when the squared distance from the query to the box, summed
    // dimension by dimension, never exceeds the search bound.
    bool box_in_search_range(const searchrecord& record) const;
    // process_terminal_node for a record whose dimension is not 2.
    void process_terminal_node_any_dimension(searchrecord& record);
};

class KDTree2D {
public:
    explicit KDTree2D(const std::vector<TPoint<float>>& points);
    ~KDTree2D();
    KDTree2D(const KDTree2D&) = delete;
    KDTree2D& operator=(const KDTree2D&) = delete;

    // Rebuilds the whole tree over the point list; returns the root (none for
    // an empty list).
    KDTree2D_node* build_tree();
    // The three helpers below work on the index positions first to last. A
    // range that is empty (last < first) or reaches outside the index list
    // (first < 0 or last >= N) is left alone: nothing is read or moved.
    //
    // Smallest and largest coordinate c of the points at positions first to
    // last; `out` is left unchanged for an empty or outside range.
    void spread_in_coordinate(int c, int first, int last, interval& out) const;
    // The two selections rearrange the index list that the nodes cover (and
    // the tree's copy of the points with it): they serve the build, and a
    // tree is only queried again after build_tree.
    // Partitions the positions first to last so that the points with
    // coordinate c <= value come first; returns the last position of that part
    // (first - 1 when that part is empty, as it is for an empty or outside
    // range).
    int select_on_coordinate_value(int c, float value, int first, int last);
    // Partial sort on coordinate c: afterwards position k holds the point with
    // the k-th smallest coordinate of the range. Does nothing for an empty or
    // outside range.
    void select_on_coordinate(int c, int k, int first, int last);

    // The n points nearest to the query (fewer when the tree holds fewer).
    void n_nearest(const std::vector<float>& query, int n, KDTree2D_result_vector& result);
    // The n points nearest to point `index`, the point itself included. With
    // window w > 0 and index > 0, points whose index differs from `index` by
    // less than w are left out.
    void n_nearest_around_point(int index, int window, int n, KDTree2D_result_vector& result);
    // Every point with its squared distance, sorted increasingly.
    void n_nearest_brute_force(const std::vector<float>& query, int n,
                               KDTree2D_result_vector& result) const;
    // Every point within squared distance r2 of the query (the border included).
    void r_nearest(const std::vector<float>& query, float r2, KDTree2D_result_vector& result);
    void r_nearest_around_point(int index, int window, float r2, KDTree2D_result_vector& result);
    int r_count(const std::vector<float>& query, float r2);
    int r_count_around_point(int index, int window, float r2);

    const std::vector<TPoint<float>>& the_data;
    int N;
    int dim = 2;
    // When true, n-nearest and radius results come sorted by increasing
    // distance; otherwise an n-nearest result is in heap order (farthest
    // first) and a radius result in visiting order.
    bool sort_results = false;
    KDTree2D_node* root = nullptr;
    std::vector<int> ind;  // permutation of 0..N-1; each node covers a range

private:
    // Builds the subtree over the index positions first to last.
    KDTree2D_node* build_tree_for_range(int first, int last, KDTree2D_node* parent);
    // Coordinate c of the point at index position `position`.
    float coordinate(int position, int c) const {
        const TPoint<float>& p = packed_[static_cast<size_t>(position)];
        return c == 0 ? p.x : p.y;
    }
    // Picks the dimension whose box interval is widest (the first on ties);
    // -1 when no interval has any width.
    static int widest_dimension(const std::array<interval, 2>& box);
    void make_leaf(KDTree2D_node* node, int first, int last);
    // Fills in the node made for the positions first to last and builds its
    // subtrees.
    void build_node(KDTree2D_node* node, int first, int last, const KDTree2D_node* parent);
    // Runs one search from the root; the result is cleared first.
    void run_search(const std::vector<float>& query, int wanted, float bound, int centre,
                    int window, KDTree2D_result_vector& result);
    // True when an n-nearest search for `wanted` points can take
    // nearest_in_plane: two dimensions and the packed copy made.
    bool searches_in_plane(int wanted) const;
    // The n-nearest search of run_search in two dimensions, with the
    // recursion unrolled onto a stack of the nodes still to be tried.
    void nearest_in_plane(float qx, float qy, int wanted, int centre, int window,
                          KDTree2D_result_vector& result);
    bool valid_point(int index) const { return index >= 0 && index < N; }
    // True for a non-empty range of positions inside the index list.
    bool valid_range(int first, int last) const { return first >= 0 && first <= last && last < N; }
    // The position of point `index` as a query (reuses one buffer, since the
    // stereo matcher asks for many neighbourhoods per frame).
    const std::vector<float>& point_query(int index);

    std::vector<KDTree2D_node> nodes_;  // all nodes; reserved so pointers stay put
    // Depth of the deepest node (the root has depth 1), counted by the build:
    // the unrolled search keeps at most one pending node per level.
    int depth_ = 0;
    int buildLevel_ = 0;
    // The points in the order of the index list (point ind[i] at i): the
    // build and the helpers move them along with the index list, so that
    // they read a range as one contiguous block.
    std::vector<TPoint<float>> packed_;
    std::vector<float> around_query_;
    // The pending nodes of an n-nearest search in a tree too deep for the
    // room on the stack.
    std::vector<KDTree2D_pending> pendingRoom_;
};
