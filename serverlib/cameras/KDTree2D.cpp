#include "cameras/KDTree2D.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// Points past the end of the packed copy, so that a leaf scan can read four
// points from any position of the tree's index list.
constexpr size_t kPackedPadding = 3;
// Trees up to this deep are searched with the pending nodes on the processor
// stack; deeper ones keep them in a buffer of the tree.
constexpr int kSearchStack = 64;
// n-nearest searches for up to this many points keep their heap in
// registers (see RegisterHeap).
constexpr int kRegisterHeap = 8;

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

// The heap of an n-nearest search in two dimensions in an array, with the
// steps of the result vector's own operations, and the bound it sets.
struct ArrayHeap {
    KDTree2D_result* items;
    int size;
    int wanted;
    float bound;

    // Takes in a point whose squared distance is within the bound: appended
    // while fewer than the wanted number are known, in place of the farthest
    // afterwards. Once the heap is full the bound is the farthest distance,
    // and a point exactly at it still replaces that one.
    void Add(float dis, int p) {
        const KDTree2D_result hit{dis, p};
        if (size < wanted) {
            SiftUp(items, static_cast<size_t>(size++), hit);
            if (size == wanted) {
                bound = items[0].dis;
            }
        } else {
            std::pop_heap(items, items + size);
            SiftUp(items, static_cast<size_t>(size - 1), hit);
            bound = items[0].dis;
        }
    }
};

// A heap element in one register: the squared distance's bits below, the
// point index above. The distances in a heap are never negative and never
// NaN (only distances within the bound go in), and for such floats the
// order of their bits read as signed integers is the order of the values, -0
// aside, which a sum of squares never gives; so two elements compare as
// their distances do by the lower halves alone.
using PackedResult = uint64_t;

inline PackedResult Pack(float dis, int idx) {
    uint32_t bits;
    std::memcpy(&bits, &dis, sizeof bits);
    return (static_cast<uint64_t>(static_cast<uint32_t>(idx)) << 32) | bits;
}

inline int32_t Key(PackedResult e) {
    return static_cast<int32_t>(static_cast<uint32_t>(e));
}

inline KDTree2D_result Unpack(PackedResult e) {
    const uint32_t bits = static_cast<uint32_t>(e);
    KDTree2D_result r;
    std::memcpy(&r.dis, &bits, sizeof bits);
    r.idx = static_cast<int>(static_cast<uint32_t>(e >> 32));
    return r;
}

// A condition that the compiler is told goes either way at random, so that
// it selects on it rather than branching.
inline bool Unpredictable(bool condition) {
#if defined(__clang__)
    return __builtin_unpredictable(condition);
#else
    return condition;
#endif
}

// A select the compiler is asked to keep free of branches: the heap steps'
// comparisons of distances go either way at random, and a mispredicted
// branch costs more than the few moves of the whole step.
inline PackedResult Select(bool condition, PackedResult ifTrue, PackedResult ifFalse) {
#if defined(__clang__)
    return __builtin_unpredictable(condition) ? ifTrue : ifFalse;
#else
    return condition ? ifTrue : ifFalse;
#endif
}

// The same for a float, selected by its bits so that the compiler does not
// turn the select into a branch between the two computations.
inline float SelectFloat(bool condition, float ifTrue, float ifFalse) {
    uint32_t a;
    uint32_t b;
    std::memcpy(&a, &ifTrue, sizeof a);
    std::memcpy(&b, &ifFalse, sizeof b);
    const auto bits = static_cast<uint32_t>(Select(condition, a, b));
    float selected;
    std::memcpy(&selected, &bits, sizeof selected);
    return selected;
}

// The heap of an n-nearest search for N points, held in N registers: the
// same steps as ArrayHeap, with the same element order, computed without
// branches on the distances. Every position is named at compile time (the
// steps are unrolled by template recursion) and takes its new element by a
// select; a hole that moves through the heap by the data is a position
// number compared with each position in turn. The steps' comparisons are
// few and short, since the next point's test waits for the new bound.
template <int N>
struct RegisterHeap {
    static_assert(N >= 1 && N <= kRegisterHeap, "a register heap is small");
    static constexpr int kLast = N - 1;
    PackedResult h[N] = {};
    int size = 0;
    float bound;

    explicit RegisterHeap(float startBound) : bound(startBound) {}

    // SiftUp of `value` from position J along its fixed path, while
    // `moving`: each position on the path takes its parent's element when
    // the value passes it, or the value where it stops.
    template <int J>
    void SiftUpPath(PackedResult value, bool moving) {
        if constexpr (J == 0) {
            h[0] = Select(moving, value, h[0]);
        } else {
            constexpr int parent = (J - 1) / 2;
            const bool up = moving & (Key(h[parent]) < Key(value));
            h[J] = Select(up, h[parent], Select(moving, value, h[J]));
            SiftUpPath<parent>(value, up);
        }
    }

    // std::push_heap of `hit` onto the `size` elements (size < N). The size
    // runs through 0 to N - 1 at the start of every search, which the
    // processor learns.
    template <int S>
    void PushAt(PackedResult hit) {
        if constexpr (S < kLast) {
            if (size != S) {
                PushAt<S + 1>(hit);
                return;
            }
        }
        SiftUpPath<S>(hit, true);
    }

    // std::pop_heap's restoring step on positions 0 to kLast - 1 (the last
    // place is not part of the heap then), for `value`, the former last
    // element: the hole left by the largest element goes down to the bottom,
    // always to the larger child (the second one unless it is smaller than
    // the first; the first when it is the only one), and the value then up
    // from there while its parent is smaller. The elements on that path
    // never grow downwards, so the value rises back exactly over those below
    // it that are smaller: the same as taking the hole down only while the
    // child is not smaller than the value, and storing the value where it
    // stops, which is done here. Parents come before their children, so
    // each child is read before it moves up, and the hole, once the value is
    // stored, matches no later position.
    template <int J>
    void SiftDown(int hole, PackedResult value) {
        if constexpr (J < kLast) {
            constexpr int first = 2 * J + 1;
            constexpr int second = first + 1;
            const bool at = hole == J;
            if constexpr (first < kLast) {
                PackedResult child = h[first];
                int to = first;
                if constexpr (second < kLast) {
                    const bool takeFirst = Key(h[second]) < Key(h[first]);
                    child = Select(takeFirst, h[first], h[second]);
                    to = takeFirst ? first : second;
                }
                const bool down = at & !(Key(child) < Key(value));
                h[J] = Select(down, child, Select(at, value, h[J]));
                SiftDown<J + 1>(down ? to : hole, value);
            } else {
                h[J] = Select(at, value, h[J]);
                SiftDown<J + 1>(hole, value);
            }
        }
    }

    // std::pop_heap on the full heap followed by the sift-up of `hit` from
    // the last place.
    void Replace(PackedResult hit) {
        if constexpr (kLast == 0) {
            h[0] = hit;  // pop_heap leaves a single element where it is
        } else {
            SiftDown<0>(0, h[kLast]);
            SiftUpPath<kLast>(hit, true);
        }
    }

    float Farthest() const { return Unpack(h[0]).dis; }

    // As ArrayHeap::Add.
    void Add(float dis, int p) {
        const PackedResult hit = Pack(dis, p);
        if (size < N) {
            PushAt<0>(hit);
            ++size;
            if (size == N) {
                bound = Farthest();
            }
        } else {
            Replace(hit);
            bound = Farthest();
        }
    }

    // Writes all N places (those past the size too: a position chosen at
    // run time would keep the heap out of registers) and returns the size.
    int CopyTo(KDTree2D_result* out) const {
        for (int j = 0; j < N; ++j) {
            out[j] = Unpack(h[j]);
        }
        return size;
    }
};

// Points near the centre point (by index) are left out of queries around a
// point; a centre index of 0 never excludes, and a window of 0 or less
// excludes nothing.
inline bool Excluded(int centre, int window, int p) {
    return centre > 0 && std::abs(p - centre) < window;
}

// The leaf step of an n-nearest search in two dimensions over the index
// positions first to last, in order: each point within the bound that the
// window does not exclude goes into the heap. The points are read from the
// packed copy when there is one, else through the index list.
template <typename Heap>
void ScanLeaf(const TPoint<float>* packed, const TPoint<float>* data, const int* ind, int first,
              int last, float qx, float qy, int centre, int window, Heap& heap) {
    const bool excluding = centre > 0 && window > 0;
    // Offers one point at index position i with its squared distance: the
    // sum is never below its first term, so one comparison decides what the
    // per-coordinate early exit decides; a NaN never qualifies.
    // Inlined into both loops below: a call per offered point costs more
    // than the heap step it makes.
    auto offer = [&](int i, float dis) __attribute__((always_inline)) {
        const int p = ind[i];
        if (!(dis <= heap.bound) || (excluding && Excluded(centre, window, p))) {
            return;
        }
        heap.Add(dis, p);
    };
    int i = first;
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
        for (; i <= last; i += 4) {
            const __m128 a = _mm_loadu_ps(&packed[i].x);      // x0 y0 x1 y1
            const __m128 b = _mm_loadu_ps(&packed[i + 2].x);  // x2 y2 x3 y3
            const __m128 dx = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), qxs);
            const __m128 dy = _mm_sub_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)), qys);
            const __m128 dis = _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy));
            unsigned within =
                static_cast<unsigned>(_mm_movemask_ps(_mm_cmple_ps(dis, _mm_set1_ps(heap.bound))));
            const int left = last - i + 1;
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
    for (; i <= last; ++i) {
        const TPoint<float>& point = packed != nullptr ? packed[i] : data[ind[i]];
        const float dx = point.x - qx;
        const float dy = point.y - qy;
        float dis = dx * dx;
        dis += dy * dy;
        offer(i, dis);
    }
}

// The farther child's test of the search in two dimensions: the squared
// distance from the query to the box, summed dimension by dimension, never
// exceeds the bound (the same steps as box_in_search_range).
inline bool BoxWithinBound(const std::array<interval, 2>& box, float qx, float qy, float bound) {
    float dis2 = 0;
    const float dx =
        qx < box[0].lower ? box[0].lower - qx : (qx > box[0].upper ? qx - box[0].upper : 0.0f);
    dis2 += dx * dx;
    if (dis2 > bound) {
        return false;
    }
    const float dy =
        qy < box[1].lower ? box[1].lower - qy : (qy > box[1].upper ? qy - box[1].upper : 0.0f);
    dis2 += dy * dy;
    return !(dis2 > bound);
}

// What a search in two dimensions reads besides the nodes.
struct PlaneQuery {
    const TPoint<float>* packed;
    const TPoint<float>* data;
    const int* ind;
    float qx;
    float qy;
    int centre;
    int window;
};

// The n-nearest search in two dimensions from `root`, with the recursion of
// KDTree2D_node::search unrolled onto a stack: the farther children still to
// be tried wait there, innermost last, with their distance across the cut,
// and are tried in the same order as the recursion's second calls, once
// everything before them is done, against the bound as it is then.
// `pending` has room for one node per level of the tree.
template <typename Heap>
void SearchPlane(const KDTree2D_node* root, const PlaneQuery& query, Heap& heap,
                 KDTree2D_pending* pending) {
    int top = 0;
    const float qx = query.qx;
    const float qy = query.qy;
    const KDTree2D_node* node = root;
    for (;;) {
        if (node != nullptr) {
            if (node->is_leaf()) {
                ScanLeaf(query.packed, query.data, query.ind, node->l, node->u, qx, qy,
                         query.centre, query.window, heap);
                node = nullptr;
                continue;
            }
            // Down to the child on the query's side; the other one waits.
            // Which side that is follows no pattern, so it is selected
            // rather than branched on.
            const float q = SelectFloat(node->cut_dim == 0, qx, qy);
            const bool lower = Unpredictable(q < node->cut_val);
            const KDTree2D_node* farther = lower ? node->right : node->left;
            const float extra = SelectFloat(lower, node->cut_val_right - q, q - node->cut_val_left);
            if (farther != nullptr) {
                pending[top++] = KDTree2D_pending{farther, extra};
            }
            node = lower ? node->left : node->right;
            continue;
        }
        if (top == 0) {
            break;
        }
        const KDTree2D_pending next = pending[--top];
        if (next.extra * next.extra < heap.bound &&
            BoxWithinBound(next.node->box, qx, qy, heap.bound)) {
            node = next.node;
        }
    }
}

// SearchPlane with a register heap of N elements; returns their number.
template <int N>
int SearchPlaneInRegisters(const KDTree2D_node* root, const PlaneQuery& query,
                           KDTree2D_pending* pending, KDTree2D_result* out) {
    RegisterHeap<N> heap(kInfiniteBound);
    SearchPlane(root, query, heap, pending);
    return heap.CopyTo(out);
}

// The register-heap search for each wanted number up to kRegisterHeap
// (index 0 unused: a search wants at least one point).
using RegisterSearch = int (*)(const KDTree2D_node*, const PlaneQuery&, KDTree2D_pending*,
                               KDTree2D_result*);
constexpr RegisterSearch kRegisterSearches[] = {
    nullptr,
    SearchPlaneInRegisters<1>,
    SearchPlaneInRegisters<2>,
    SearchPlaneInRegisters<3>,
    SearchPlaneInRegisters<4>,
    SearchPlaneInRegisters<5>,
    SearchPlaneInRegisters<6>,
    SearchPlaneInRegisters<7>,
    SearchPlaneInRegisters<8>,
};
static_assert(sizeof(kRegisterSearches) / sizeof(kRegisterSearches[0]) == kRegisterHeap + 1,
              "one search per register heap size");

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

bool Excluded(const searchrecord& record, int p) {
    return Excluded(record.centeridx, record.correltime, p);
}

}  // namespace

void KDTree2D_node::process_terminal_node(searchrecord& record) {
    if (record.dim != 2 || record.heap == nullptr) {
        process_terminal_node_any_dimension(record);
        return;
    }
    ArrayHeap heap{record.heap, static_cast<int>(record.heapSize), record.nn, record.ballsize};
    ScanLeaf(record.packed, record.data.data(), record.ind.data(), l, u, record.qv[0], record.qv[1],
             record.centeridx, record.correltime, heap);
    record.heapSize = static_cast<size_t>(heap.size);
    record.ballsize = heap.bound;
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
    // The points in index-list order start as a copy of the list; every
    // rearrangement of the index list moves them alike. Three more points
    // than the tree holds, never read as points: the leaf scan loads four at
    // a time.
    packed_.resize(static_cast<size_t>(N) + kPackedPadding);
    std::copy_n(the_data.begin(), N, packed_.begin());
    for (int i = 0; i < N; ++i) {
        ind[i] = i;
    }
    nodes_.clear();
    // Every inner node has two non-empty children, so a tree over N points
    // has at most 2N - 1 nodes; reserving them keeps node pointers stable.
    nodes_.reserve(std::max(1, 2 * N));
    depth_ = 0;
    buildLevel_ = 0;
    root = build_tree_for_range(0, N - 1, nullptr);
    return root;
}

namespace {

// Coordinate C of a point, chosen at compile time so that the build's loops
// over a range do not test it for every point.
template <int C>
inline float Coordinate(const TPoint<float>& p) {
    if constexpr (C == 0) {
        return p.x;
    } else {
        return p.y;
    }
}

template <int C>
void Spread(const TPoint<float>* points, int first, int last, interval& out) {
    float lower = Coordinate<C>(points[first]);
    float upper = lower;
    for (int i = first + 1; i <= last; ++i) {
        const float v = Coordinate<C>(points[i]);
        lower = std::min(lower, v);
        upper = std::max(upper, v);
    }
    out.lower = lower;
    out.upper = upper;
}

// The float sum of coordinate C over the range, in index order, divided by
// the number of points.
template <int C>
float Mean(const TPoint<float>* points, int first, int last) {
    float sum = 0;
    for (int i = first; i <= last; ++i) {
        sum += Coordinate<C>(points[i]);
    }
    return sum / static_cast<float>(last - first + 1);
}

template <int C>
int Partition(TPoint<float>* points, int* ind, float value, int first, int last) {
    int lo = first;
    int hi = last;
    while (lo < hi) {
        if (Coordinate<C>(points[lo]) <= value) {
            ++lo;
        } else {
            std::swap(ind[lo], ind[hi]);
            std::swap(points[lo], points[hi]);
            --hi;
        }
    }
    return Coordinate<C>(points[lo]) <= value ? lo : lo - 1;
}

}  // namespace

void KDTree2D::spread_in_coordinate(int c, int first, int last, interval& out) const {
    if (!valid_range(first, last)) {
        return;
    }
    if (c == 0) {
        Spread<0>(packed_.data(), first, last, out);
    } else {
        Spread<1>(packed_.data(), first, last, out);
    }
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
    // buildLevel_ is the depth of the node being built; it is one less again
    // once this call returns.
    ++buildLevel_;
    depth_ = std::max(depth_, buildLevel_);
    build_node(node, first, last, parent);
    --buildLevel_;
    return node;
}

void KDTree2D::build_node(KDTree2D_node* node, int first, int last, const KDTree2D_node* parent) {
    if (last - first <= kLeafSpan) {
        make_leaf(node, first, last);
        return;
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
        const float mean =
            c == 0 ? Mean<0>(packed_.data(), first, last) : Mean<1>(packed_.data(), first, last);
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
            return;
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
}

int KDTree2D::select_on_coordinate_value(int c, float value, int first, int last) {
    if (!valid_range(first, last)) {
        // Nothing is <= value in a range without points (first - 1 kept from
        // overflowing for the smallest int).
        return std::max(first, std::numeric_limits<int>::min() + 1) - 1;
    }
    return c == 0 ? Partition<0>(packed_.data(), ind.data(), value, first, last)
                  : Partition<1>(packed_.data(), ind.data(), value, first, last);
}

void KDTree2D::select_on_coordinate(int c, int k, int first, int last) {
    if (!valid_range(first, last)) {
        return;
    }
    auto swapPositions = [this](int a, int b) {
        std::swap(ind[a], ind[b]);
        std::swap(packed_[a], packed_[b]);
    };
    while (first < last) {
        const float pivot = coordinate(first, c);
        int m = first;
        for (int i = first + 1; i <= last; ++i) {
            if (coordinate(i, c) < pivot) {
                ++m;
                swapPositions(i, m);
            }
        }
        swapPositions(first, m);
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
    if (searches_in_plane(wanted)) {
        nearest_in_plane(query[0], query[1], wanted, centre, window, result);
        return;
    }
    searchrecord record{query, dim, wanted, bound, centre, window, result, the_data, ind};
    if (packed_.size() == static_cast<size_t>(N) + kPackedPadding) {
        record.packed = packed_.data();
    }
    result.clear();
    root->search(record);
    if (sort_results) {
        std::stable_sort(result.begin(), result.end());
    }
}

bool KDTree2D::searches_in_plane(int wanted) const {
    return root != nullptr && wanted > 0 && dim == 2 &&
           packed_.size() == static_cast<size_t>(N) + kPackedPadding;
}

void KDTree2D::nearest_in_plane(float qx, float qy, int wanted, int centre, int window,
                                KDTree2D_result_vector& result) {
    const PlaneQuery query{packed_.data(), the_data.data(), ind.data(), qx, qy, centre, window};
    KDTree2D_pending localPending[kSearchStack];
    KDTree2D_pending* pending = localPending;
    if (depth_ > kSearchStack) {
        pendingRoom_.resize(static_cast<size_t>(depth_));
        pending = pendingRoom_.data();
    }
    // The result's own storage takes the heap (a register heap writes all
    // its places) and is cut to the number found: callers that ask again
    // and again keep a list of the same length, which then is only
    // overwritten.
    result.resize(static_cast<size_t>(wanted));
    int found = 0;
    if (wanted <= kRegisterHeap) {
        found = kRegisterSearches[wanted](root, query, pending, result.data());
    } else {
        ArrayHeap heap{result.data(), 0, wanted, kInfiniteBound};
        SearchPlane(root, query, heap, pending);
        found = heap.size;
    }
    result.resize(static_cast<size_t>(found));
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
    if (searches_in_plane(n)) {
        const TPoint<float>& centre = the_data[static_cast<size_t>(index)];
        nearest_in_plane(centre.x, centre.y, n, index, window, result);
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
