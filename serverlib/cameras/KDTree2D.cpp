#include "cameras/KDTree2D.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Largest number of points in a leaf, less one (ranges with last - first up
// to this value are not split).
constexpr int kLeafSpan = 12;
// Starting bound of an n-nearest search: farther than any real distance.
constexpr float kInfiniteBound = 1e38f;
// n-nearest searches for up to this many points keep their heap on the stack
// while they run.
constexpr int kLocalHeap = 16;
// Points past the end of the packed copy, so that a leaf scan can read four
// points from any position of the tree's index list.
constexpr size_t kPackedPadding = 3;

// std::push_heap's step for a value held apart: moves `value` up from
// `hole` while its parent is nearer, then stores it. Handing the value over
// directly, rather than storing it at the end of the heap for push_heap to
// read back, keeps the processor from waiting on that store.
inline void SiftUp(KDTree2D_result* heap, size_t hole, const KDTree2D_result& value) {
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!(heap[parent] < value)) {
            break;
        }
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = value;
}

}  // namespace

// ---------------------------------------------------------------------------
// Nodes

KDTree2D_node::KDTree2D_node(int /*dimension*/) {}

bool KDTree2D_node::box_in_search_range(const searchrecord& record) const {
    float dis2 = 0;
    for (int i = 0; i < record.dim; ++i) {
        const float q = record.qv[i];
        if (q < box[i].lower) {
            const float d = box[i].lower - q;
            dis2 += d * d;
        } else if (q > box[i].upper) {
            const float d = q - box[i].upper;
            dis2 += d * d;
        }
        if (dis2 > record.ballsize) {
            return false;
        }
    }
    return true;
}

void KDTree2D_node::search(searchrecord& record) {
    if (is_leaf()) {
        if (record.nn != 0) {
            process_terminal_node(record);
        } else {
            process_terminal_node_fixedball(record);
        }
        return;
    }
    const float q = record.qv[cut_dim];
    KDTree2D_node* closer;
    KDTree2D_node* farther;
    float extra;
    if (q < cut_val) {
        closer = left;
        farther = right;
        extra = cut_val_right - q;
    } else {
        closer = right;
        farther = left;
        extra = q - cut_val_left;
    }
    if (closer != nullptr) {
        closer->search(record);
    }
    if (farther != nullptr && extra * extra < record.ballsize &&
        farther->box_in_search_range(record)) {
        farther->search(record);
    }
}

namespace {

// Squared distance of point p to the query, or -1 when the partial sum
// already exceeds the bound (the point cannot qualify).
float DistanceWithinBound(const searchrecord& record, int p) {
    const TPoint<float>& point = record.data[p];
    const float coords[2] = {point.x, point.y};
    float dis = 0;
    for (int i = 0; i < record.dim; ++i) {
        const float d = coords[i] - record.qv[i];
        dis += d * d;
        // Written so that a NaN distance (a point or query with a NaN
        // coordinate) never qualifies either.
        if (!(dis <= record.ballsize)) {
            return -1;
        }
    }
    return dis;
}

// Points near the centre point (by index) are left out of queries around a
// point; a centre index of 0 never excludes, and a window of 0 or less
// excludes nothing.
bool Excluded(const searchrecord& record, int p) {
    return record.centeridx > 0 && std::abs(p - record.centeridx) < record.correltime;
}

}  // namespace

void KDTree2D_node::process_terminal_node(searchrecord& record) {
    if (record.dim != 2) {
        process_terminal_node_any_dimension(record);
        return;
    }
    // The same steps as for any dimension, with the query, the bound and the
    // lists held in locals: this loop runs for every point a search visits.
    const float qx = record.qv[0];
    const float qy = record.qv[1];
    const bool excluding = record.centeridx > 0 && record.correltime > 0;
    const TPoint<float>* data = record.data.data();
    const int* ind = record.ind.data();
    // The heap is run on the result's storage directly, with room for the
    // wanted number made first and the unused room cut off at the end; the
    // heap steps are those of the result vector's own operations.
    KDTree2D_result_vector& result = record.result;
    const size_t wanted = static_cast<size_t>(record.nn);
    KDTree2D_result* heap = record.heap;
    size_t size = record.heapSize;
    if (heap == nullptr) {
        size = result.size();
        if (size < wanted) {
            result.resize(wanted);
        }
        heap = result.data();
    }
    float bound = record.ballsize;
    // Offers one point at index position i with its squared distance: the
    // sum is never below its first term, so one comparison decides what the
    // per-coordinate early exit decides; a NaN never qualifies.
    auto offer = [&](int i, float dis) {
        const int p = ind[i];
        if (!(dis <= bound) || (excluding && Excluded(record, p))) {
            return;
        }
        const KDTree2D_result hit{dis, p};
        if (size < wanted) {
            SiftUp(heap, size++, hit);
            if (size == wanted) {
                bound = heap[0].dis;
            }
        } else {
            std::pop_heap(heap, heap + size);
            SiftUp(heap, size - 1, hit);
            bound = heap[0].dis;
        }
    };
    const TPoint<float>* packed = record.packed;
    int i = l;
#if defined(__SSE2__)
    static_assert(sizeof(TPoint<float>) == 2 * sizeof(float), "points are packed x, y pairs");
    if (packed != nullptr) {
        // Four distances at a time, with the same float steps as below; the
        // points whose distance is beyond the bound at the start of the four
        // are beyond it afterwards too (it only shrinks), so only the others
        // are offered, one by one in index order as before. The packed list
        // has room for reading three points past its end.
        const __m128 qxs = _mm_set1_ps(qx);
        const __m128 qys = _mm_set1_ps(qy);
        for (; i <= u; i += 4) {
            const __m128 a = _mm_loadu_ps(&packed[i].x);      // x0 y0 x1 y1
            const __m128 b = _mm_loadu_ps(&packed[i + 2].x);  // x2 y2 x3 y3
            const __m128 dx = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), qxs);
            const __m128 dy = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), qys);
            const __m128 dis = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
            unsigned within =
                static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(dis, _mm_set1_ps(bound))));
            const int left = u - i + 1;
            if (left < 4) {
                within &= (1u << left) - 1u;
            }
            if (within == 0) {
                continue;
            }
            alignas(16) float lanes[4];
            _mm_store_ps(lanes, dis);
            for (; within != 0; within &= within - 1) {
                const int k = __builtin_ctz(within);
                offer(i + k, lanes[k]);
            }
        }
    }
#endif
    for (; i <= u; ++i) {
        const TPoint<float>& point = packed != nullptr ? packed[i] : data[ind[i]];
        const float dx = point.x - qx;
        const float dy = point.y - qy;
        float dis = dx * dx;
        dis += dy * dy;
        offer(i, dis);
    }
    if (record.heap != nullptr) {
        record.heapSize = size;
    } else {
        result.resize(size);
    }
    record.ballsize = bound;
}

void KDTree2D_node::process_terminal_node_any_dimension(searchrecord& record) {
    for (int i = l; i <= u; ++i) {
        const int p = record.ind[i];
        const float dis = DistanceWithinBound(record, p);
        if (dis < 0 || Excluded(record, p)) {
            continue;
        }
        KDTree2D_result hit{dis, p};
        // Once n candidates are known the bound shrinks to the farthest of
        // them; a point exactly at the bound still replaces that one.
        if (static_cast<int>(record.result.size()) < record.nn) {
            record.result.push_element_and_heapify(hit);
            if (static_cast<int>(record.result.size()) == record.nn) {
                record.ballsize = record.result.max_value();
            }
        } else {
            record.ballsize = record.result.replace_maxpri_elt_return_new_maxpri(hit);
        }
    }
}

void KDTree2D_node::process_terminal_node_fixedball(searchrecord& record) {
    for (int i = l; i <= u; ++i) {
        const int p = record.ind[i];
        const float dis = DistanceWithinBound(record, p);
        if (dis < 0 || Excluded(record, p)) {
            continue;
        }
        record.result.push_back(KDTree2D_result{dis, p});
    }
}

// ---------------------------------------------------------------------------
// Tree

KDTree2D::KDTree2D(const std::vector<TPoint<float>>& points)
    : the_data(points), N(static_cast<int>(points.size())) {
    build_tree();
}

KDTree2D::~KDTree2D() = default;

KDTree2D_node* KDTree2D::build_tree() {
    ind.resize(N);
    for (int i = 0; i < N; ++i) {
        ind[i] = i;
    }
    nodes_.clear();
    // Every inner node has two non-empty children, so a tree over N points
    // has at most 2N - 1 nodes; reserving them keeps node pointers stable.
    nodes_.reserve(std::max(1, 2 * N));
    root = build_tree_for_range(0, N - 1, nullptr);
    // Three more points than the tree holds, never read as points: the leaf
    // scan loads four at a time.
    packed_.resize(static_cast<size_t>(N) + kPackedPadding);
    for (int i = 0; i < N; ++i) {
        packed_[static_cast<size_t>(i)] = the_data[static_cast<size_t>(ind[i])];
    }
    return root;
}

void KDTree2D::spread_in_coordinate(int c, int first, int last, interval& out) const {
    if (!valid_range(first, last)) {
        return;
    }
    float lower = coordinate(first, c);
    float upper = lower;
    for (int i = first + 1; i <= last; ++i) {
        const float v = coordinate(i, c);
        lower = std::min(lower, v);
        upper = std::max(upper, v);
    }
    out.lower = lower;
    out.upper = upper;
}

int KDTree2D::widest_dimension(const std::array<interval, 2>& box) {
    int c = -1;
    float widest = 0;
    for (int d = 0; d < 2; ++d) {
        const float spread = box[d].upper - box[d].lower;
        if (spread > widest) {
            widest = spread;
            c = d;
        }
    }
    return c;
}

void KDTree2D::make_leaf(KDTree2D_node* node, int first, int last) {
    for (int d = 0; d < dim; ++d) {
        spread_in_coordinate(d, first, last, node->box[d]);
    }
    node->cut_dim = 0;
    node->cut_val = 0;
    node->l = first;
    node->u = last;
}

KDTree2D_node* KDTree2D::build_tree_for_range(int first, int last, KDTree2D_node* parent) {
    if (last < first) {
        return nullptr;
    }
    nodes_.emplace_back(dim);
    KDTree2D_node* node = &nodes_.back();
    if (last - first <= kLeafSpan) {
        make_leaf(node, first, last);
        return node;
    }

    // Only the parent's cut dimension changes between parent and child, so the
    // other extents are taken over from the parent instead of being rescanned.
    for (int d = 0; d < dim; ++d) {
        if (parent != nullptr && d != parent->cut_dim) {
            node->box[d] = parent->box[d];
        } else {
            spread_in_coordinate(d, first, last, node->box[d]);
        }
    }
    auto split = [&](int c) {
        float sum = 0;
        for (int i = first; i <= last; ++i) {
            sum += coordinate(i, c);
        }
        const float mean = sum / static_cast<float>(last - first + 1);
        return select_on_coordinate_value(c, mean, first, last);
    };
    int c = widest_dimension(node->box);
    int m = c >= 0 ? split(c) : first - 1;
    if (m < first || m >= last) {
        // One side came out empty: the extents taken from the parent may not
        // fit this range, or the float mean rounded onto an extreme. Retry on
        // the range's own extents; a range that still cannot be split (all its
        // points coincide) stays one larger leaf, so building always ends.
        for (int d = 0; d < dim; ++d) {
            spread_in_coordinate(d, first, last, node->box[d]);
        }
        c = widest_dimension(node->box);
        m = c >= 0 ? split(c) : first - 1;
        if (m < first || m >= last) {
            make_leaf(node, first, last);
            return node;
        }
    }

    node->cut_dim = c;
    node->l = first;
    node->u = last;
    node->left = build_tree_for_range(first, m, node);
    node->right = build_tree_for_range(m + 1, last, node);

    node->cut_val_right = node->right->box[c].lower;
    node->cut_val_left = node->left->box[c].upper;
    node->cut_val = (node->cut_val_left + node->cut_val_right) / 2;
    for (int d = 0; d < dim; ++d) {
        node->box[d].lower = std::min(node->left->box[d].lower, node->right->box[d].lower);
        node->box[d].upper = std::max(node->left->box[d].upper, node->right->box[d].upper);
    }
    return node;
}

int KDTree2D::select_on_coordinate_value(int c, float value, int first, int last) {
    if (!valid_range(first, last)) {
        // Nothing is <= value in a range without points (first - 1 kept from
        // overflowing for the smallest int).
        return std::max(first, std::numeric_limits<int>::min() + 1) - 1;
    }
    int lo = first;
    int hi = last;
    while (lo < hi) {
        if (coordinate(lo, c) <= value) {
            ++lo;
        } else {
            std::swap(ind[lo], ind[hi]);
            --hi;
        }
    }
    return coordinate(lo, c) <= value ? lo : lo - 1;
}

void KDTree2D::select_on_coordinate(int c, int k, int first, int last) {
    if (!valid_range(first, last)) {
        return;
    }
    while (first < last) {
        const float pivot = coordinate(first, c);
        int m = first;
        for (int i = first + 1; i <= last; ++i) {
            if (coordinate(i, c) < pivot) {
                ++m;
                std::swap(ind[i], ind[m]);
            }
        }
        std::swap(ind[first], ind[m]);
        if (m <= k) {
            first = m + 1;
        }
        if (m >= k) {
            last = m - 1;
        }
    }
}

void KDTree2D::run_search(const std::vector<float>& query, int wanted, float bound, int centre,
                          int window, KDTree2D_result_vector& result) {
    if (root == nullptr || static_cast<int>(query.size()) < dim) {
        result.clear();
        return;
    }
    searchrecord record{query, dim, wanted, bound, centre, window, result, the_data, ind};
    if (packed_.size() == static_cast<size_t>(N) + kPackedPadding) {
        record.packed = packed_.data();
    }
    KDTree2D_result localHeap[kLocalHeap];
    const bool local = wanted > 0 && wanted <= kLocalHeap && dim == 2;
    if (local) {
        record.heap = localHeap;
    } else {
        result.clear();
    }
    root->search(record);
    if (local) {
        // Callers that ask again and again keep a list of the same length,
        // which then is only overwritten.
        result.resize(record.heapSize);
        std::copy(localHeap, localHeap + record.heapSize, result.begin());
    }
    if (sort_results) {
        std::stable_sort(result.begin(), result.end());
    }
}

const std::vector<float>& KDTree2D::point_query(int index) {
    around_query_.resize(2);
    around_query_[0] = the_data[index].x;
    around_query_[1] = the_data[index].y;
    return around_query_;
}

void KDTree2D::n_nearest(const std::vector<float>& query, int n, KDTree2D_result_vector& result) {
    if (n <= 0) {  // 0 would turn the search into an unbounded radius query
        result.clear();
        return;
    }
    run_search(query, n, kInfiniteBound, -1, 0, result);
}

void KDTree2D::n_nearest_around_point(int index, int window, int n,
                                      KDTree2D_result_vector& result) {
    if (n <= 0 || !valid_point(index)) {
        result.clear();
        return;
    }
    run_search(point_query(index), n, kInfiniteBound, index, window, result);
}

void KDTree2D::n_nearest_brute_force(const std::vector<float>& query, int /*n*/,
                                     KDTree2D_result_vector& result) const {
    result.clear();
    if (static_cast<int>(query.size()) < dim) {
        return;
    }
    for (int i = 0; i < N; ++i) {
        const float dx = the_data[i].x - query[0];
        const float dy = the_data[i].y - query[1];
        result.push_back(KDTree2D_result{dx * dx + dy * dy, i});
    }
    std::stable_sort(result.begin(), result.end());
}

void KDTree2D::r_nearest(const std::vector<float>& query, float r2,
                         KDTree2D_result_vector& result) {
    run_search(query, 0, r2, -1, 0, result);
}

void KDTree2D::r_nearest_around_point(int index, int window, float r2,
                                      KDTree2D_result_vector& result) {
    if (!valid_point(index)) {
        result.clear();
        return;
    }
    run_search(point_query(index), 0, r2, index, window, result);
}

int KDTree2D::r_count(const std::vector<float>& query, float r2) {
    KDTree2D_result_vector found;
    const bool sorted = std::exchange(sort_results, false);
    r_nearest(query, r2, found);
    sort_results = sorted;
    return static_cast<int>(found.size());
}

int KDTree2D::r_count_around_point(int index, int window, float r2) {
    KDTree2D_result_vector found;
    const bool sorted = std::exchange(sort_results, false);
    r_nearest_around_point(index, window, r2, found);
    sort_results = sorted;
    return static_cast<int>(found.size());
}
