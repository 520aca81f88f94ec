#include "cameras/KDTree2D.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Points = std::vector<TPoint<float>>;

// Squared distance summed in the same order as the tree does it.
float Distance2(const TPoint<float>& p, float qx, float qy) {
    float d = 0;
    const float dx = p.x - qx;
    d += dx * dx;
    const float dy = p.y - qy;
    d += dy * dy;
    return d;
}

bool ExcludedByWindow(int p, int centre, int window) {
    return centre > 0 && std::abs(p - centre) < window;
}

// Every index within r2 of the query, by scanning all points.
std::set<int> BruteRadius(const Points& pts, float qx, float qy, float r2, int centre = -1,
                          int window = 0) {
    std::set<int> found;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        if (Distance2(pts[i], qx, qy) <= r2 && !ExcludedByWindow(i, centre, window)) {
            found.insert(i);
        }
    }
    return found;
}

// The n smallest distances, by scanning all points.
std::vector<float> BruteNearestDistances(const Points& pts, float qx, float qy, int n,
                                         int centre = -1, int window = 0) {
    std::vector<float> d;
    for (int i = 0; i < static_cast<int>(pts.size()); ++i) {
        if (!ExcludedByWindow(i, centre, window)) {
            d.push_back(Distance2(pts[i], qx, qy));
        }
    }
    std::sort(d.begin(), d.end());
    d.resize(std::min<size_t>(d.size(), n));
    return d;
}

std::set<int> Indices(const KDTree2D_result_vector& r) {
    std::set<int> s;
    for (const auto& e : r) s.insert(e.idx);
    return s;
}

// Checks an n-nearest result against brute force: the same distances (ties
// may pick different points), each reported distance true to its point, no
// point twice.
void ExpectNearestMatches(const Points& pts, float qx, float qy, int n,
                          const KDTree2D_result_vector& result, int centre = -1, int window = 0) {
    std::vector<float> got;
    for (const auto& e : result) {
        ASSERT_GE(e.idx, 0);
        ASSERT_LT(e.idx, static_cast<int>(pts.size()));
        EXPECT_EQ(e.dis, Distance2(pts[e.idx], qx, qy));
        EXPECT_FALSE(ExcludedByWindow(e.idx, centre, window));
        got.push_back(e.dis);
    }
    EXPECT_EQ(Indices(result).size(), result.size());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, BruteNearestDistances(pts, qx, qy, n, centre, window));
}

Points RandomPoints(int n, unsigned seed, float width = 640, float height = 480) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0, width), y(0, height);
    Points pts;
    for (int i = 0; i < n; ++i) pts.emplace_back(x(rng), y(rng));
    return pts;
}

// Random sets of several sizes and shapes, each queried at random positions
// and around each of a few of its own points.
void CheckAgainstBruteForce(const Points& pts, unsigned seed) {
    KDTree2D tree(pts);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> qx(-20, 660), qy(-20, 500);
    KDTree2D_result_vector result;
    for (int q = 0; q < 40; ++q) {
        const float x = qx(rng), y = qy(rng);
        std::vector<float> query{x, y};
        for (int n : {1, 2, 6, 13, 20, static_cast<int>(pts.size()) + 3}) {
            tree.n_nearest(query, n, result);
            ExpectNearestMatches(pts, x, y, n, result);
        }
        for (float r2 : {0.0f, 25.0f, 900.0f, 40000.0f, 1e7f}) {
            tree.r_nearest(query, r2, result);
            EXPECT_EQ(Indices(result), BruteRadius(pts, x, y, r2));
            EXPECT_EQ(Indices(result).size(), result.size());
            EXPECT_EQ(tree.r_count(query, r2), static_cast<int>(result.size()));
        }
    }
    for (int i = 0; i < static_cast<int>(pts.size()); i += 7) {
        const float x = pts[i].x, y = pts[i].y;
        for (int window : {-1, 0, 1, 3}) {
            tree.n_nearest_around_point(i, window, 6, result);
            ExpectNearestMatches(pts, x, y, 6, result, i, window);
            tree.r_nearest_around_point(i, window, 2500.0f, result);
            EXPECT_EQ(Indices(result), BruteRadius(pts, x, y, 2500.0f, i, window));
            EXPECT_EQ(tree.r_count_around_point(i, window, 2500.0f),
                      static_cast<int>(result.size()));
        }
    }
}

TEST(KdTree2D, QueriesMatchBruteForceOnRandomSets) {
    for (int n : {1, 5, 13, 14, 27, 50, 200, 1000}) {
        SCOPED_TRACE(n);
        CheckAgainstBruteForce(RandomPoints(n, 100 + n), 7 * n);
    }
    // A narrow strip and a tight cluster inside a wide spread: uneven splits.
    Points mixed = RandomPoints(300, 11, 640, 3);
    Points cluster = RandomPoints(100, 12, 0.01f, 0.01f);
    mixed.insert(mixed.end(), cluster.begin(), cluster.end());
    CheckAgainstBruteForce(mixed, 13);
}

// Coinciding points and coordinates give ranges that cannot be split; the
// build must still end and every query stay right.
TEST(KdTree2D, DuplicatePointsAndCoordinates) {
    const std::vector<Points> sets = {
        Points(100, TPoint<float>(10, 20)),
        [] {
            Points p;
            for (int i = 0; i < 60; ++i) p.emplace_back(i % 2 ? 5.0f : 300.0f, 100.0f);
            return p;
        }(),
        [] {
            Points p;  // one column of points, many on the same rows
            for (int i = 0; i < 80; ++i) p.emplace_back(50.0f, static_cast<float>(i % 9));
            return p;
        }(),
        [] {
            Points p = RandomPoints(40, 5);
            Points copy = p;
            p.insert(p.end(), copy.begin(), copy.end());
            p.insert(p.end(), 30, TPoint<float>(320, 240));
            return p;
        }(),
        [] {
            Points p;  // neighbouring floats: a mean that rounds onto an extreme
            for (int i = 0; i < 40; ++i)
                p.emplace_back(i % 3 ? 1.0f : std::nextafter(1.0f, 2.0f), 1.0f);
            return p;
        }(),
    };
    for (size_t s = 0; s < sets.size(); ++s) {
        SCOPED_TRACE(s);
        CheckAgainstBruteForce(sets[s], 31 + static_cast<unsigned>(s));
    }
}

TEST(KdTree2D, EmptyTreeAnswersNothing) {
    const Points none;
    KDTree2D tree(none);
    EXPECT_EQ(tree.root, nullptr);
    KDTree2D_result_vector result;
    result.push_back({1.0f, 3});
    std::vector<float> query{1, 2};
    tree.n_nearest(query, 5, result);
    EXPECT_TRUE(result.empty());
    result.push_back({1.0f, 3});
    tree.r_nearest(query, 1e9f, result);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(tree.r_count(query, 1e9f), 0);
    tree.n_nearest_around_point(0, -1, 5, result);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(tree.r_count_around_point(0, -1, 1e9f), 0);
}

TEST(KdTree2D, InvalidArgumentsGiveEmptyResults) {
    const Points pts = RandomPoints(30, 3);
    KDTree2D tree(pts);
    KDTree2D_result_vector result;
    std::vector<float> query{1, 2};
    tree.n_nearest(query, 0, result);  // not an unbounded radius query
    EXPECT_TRUE(result.empty());
    tree.n_nearest(query, -4, result);
    EXPECT_TRUE(result.empty());
    tree.n_nearest_around_point(30, -1, 5, result);
    EXPECT_TRUE(result.empty());
    tree.n_nearest_around_point(-1, -1, 5, result);
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(tree.r_count_around_point(99, -1, 1e9f), 0);
    std::vector<float> shortQuery{1};
    tree.r_nearest(shortQuery, 1e9f, result);
    EXPECT_TRUE(result.empty());
}

TEST(KdTree2D, LeavesHoldUpToThirteenPoints) {
    Points pts = RandomPoints(13, 8);
    {
        KDTree2D tree(pts);
        ASSERT_NE(tree.root, nullptr);
        EXPECT_TRUE(tree.root->is_leaf());
        EXPECT_EQ(tree.root->l, 0);
        EXPECT_EQ(tree.root->u, 12);
    }
    pts.emplace_back(1, 1);
    KDTree2D tree(pts);
    ASSERT_NE(tree.root, nullptr);
    EXPECT_FALSE(tree.root->is_leaf());
    ASSERT_NE(tree.root->left, nullptr);
    ASSERT_NE(tree.root->right, nullptr);
    // The cut lies between the two children's extents in the cut dimension.
    const int c = tree.root->cut_dim;
    EXPECT_LE(tree.root->left->box[c].upper, tree.root->right->box[c].lower);
    EXPECT_EQ(tree.root->cut_val, (tree.root->cut_val_left + tree.root->cut_val_right) / 2);
}

TEST(KdTree2D, NeighbourhoodAroundPointIncludesThePoint) {
    const Points ten = RandomPoints(10, 21);
    KDTree2D tree(ten);
    KDTree2D_result_vector result;
    tree.n_nearest_around_point(4, -1, 6, result);
    ASSERT_EQ(result.size(), 6u);
    EXPECT_TRUE(Indices(result).count(4));
    const Points four = RandomPoints(4, 22);
    KDTree2D small(four);
    small.n_nearest_around_point(2, -1, 6, result);
    EXPECT_EQ(Indices(result), (std::set<int>{0, 1, 2, 3}));
}

TEST(KdTree2D, ExclusionWindowSkipsNeighboursByIndexExceptAroundPointZero) {
    Points line;
    for (int i = 0; i < 20; ++i) line.emplace_back(static_cast<float>(i), 0.0f);
    KDTree2D tree(line);
    KDTree2D_result_vector result;
    tree.r_nearest_around_point(5, 2, 1e6f, result);
    std::set<int> got = Indices(result);
    EXPECT_EQ(got.size(), 17u);
    EXPECT_FALSE(got.count(4) || got.count(5) || got.count(6));
    tree.r_nearest_around_point(0, 2, 1e6f, result);
    EXPECT_EQ(result.size(), 20u);
}

TEST(KdTree2D, RadiusBorderIsIncludedAndSortSwitchOrdersResults) {
    const Points pts = {{0, 0}, {3, 4}, {6, 8}, {1, 1}, {11, 0}};
    KDTree2D tree(pts);
    KDTree2D_result_vector result;
    std::vector<float> origin{0, 0};
    tree.r_nearest(origin, 25.0f, result);  // (3, 4) lies exactly at the border
    EXPECT_EQ(Indices(result), (std::set<int>{0, 1, 3}));

    tree.n_nearest(origin, 3, result);  // heap order: farthest first
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result.front().idx, 1);
    EXPECT_FLOAT_EQ(result.max_value(), 25.0f);

    tree.sort_results = true;
    tree.n_nearest(origin, 4, result);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0].idx, 0);
    EXPECT_EQ(result[1].idx, 3);
    EXPECT_EQ(result[2].idx, 1);
    EXPECT_EQ(result[3].idx, 2);
    tree.r_nearest(origin, 1000.0f, result);
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));

    tree.n_nearest_brute_force(origin, 1, result);  // every point, sorted
    ASSERT_EQ(result.size(), 5u);
    EXPECT_TRUE(std::is_sorted(result.begin(), result.end()));
}

TEST(KdTree2D, SelectOnCoordinatePlacesKthSmallest) {
    const Points pts = RandomPoints(50, 41);
    for (int c : {0, 1}) {
        for (int k : {0, 7, 25, 49}) {
            KDTree2D tree(pts);
            tree.select_on_coordinate(c, k, 0, 49);
            std::vector<float> values;
            for (const auto& p : pts) values.push_back(c == 0 ? p.x : p.y);
            std::nth_element(values.begin(), values.begin() + k, values.end());
            const TPoint<float>& at = pts[tree.ind[k]];
            EXPECT_EQ(c == 0 ? at.x : at.y, values[k]);
            std::vector<int> sorted = tree.ind;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < 50; ++i) ASSERT_EQ(sorted[i], i);  // still a permutation
        }
    }
}

// Ranges that are empty or reach outside the index list: the helpers read
// nothing, move nothing, and the partition reports an empty lower part.
TEST(KdTree2D, HelpersIgnoreRangesOutsideTheTree) {
    const Points none;
    const Points five = {{4, 0}, {1, 9}, {3, 2}, {0, 5}, {2, 7}};
    const int big = std::numeric_limits<int>::max();
    struct Case {
        const Points* points;
        int first;
        int last;
    };
    const std::vector<Case> cases = {
        {&none, 0, -1},  {&none, 0, 0}, {&none, -1, 0},  {&five, 3, 2},
        {&five, 5, 4},   {&five, 0, 5}, {&five, 4, 5},   {&five, -1, 2},
        {&five, -3, -1}, {&five, 5, 7}, {&five, 2, big}, {&five, big, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.points->size() << " points, range " << c.first << ".." << c.last);
        KDTree2D tree(*c.points);
        const std::vector<int> before = tree.ind;
        for (int coord : {0, 1}) {
            interval out{-7, 7};
            tree.spread_in_coordinate(coord, c.first, c.last, out);
            EXPECT_EQ(out.lower, -7);
            EXPECT_EQ(out.upper, 7);
            EXPECT_EQ(tree.select_on_coordinate_value(coord, 2.5f, c.first, c.last), c.first - 1);
            tree.select_on_coordinate(coord, std::max(c.first, 0), c.first, c.last);
            EXPECT_EQ(tree.ind, before);
        }
    }
    // Valid ranges at the ends of the list still work.
    KDTree2D tree(five);
    interval out;
    tree.spread_in_coordinate(1, 4, 4, out);
    EXPECT_EQ(out.lower, 7);
    EXPECT_EQ(out.upper, 7);
    tree.spread_in_coordinate(0, 0, 4, out);
    EXPECT_EQ(out.lower, 0);
    EXPECT_EQ(out.upper, 4);
    const int m = tree.select_on_coordinate_value(0, 2.5f, 0, 4);
    EXPECT_EQ(m, 2);  // x = 1, 0 and 2 are <= 2.5
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(five[tree.ind[i]].x <= 2.5f, i <= m) << i;
}

// A set small enough for one leaf is scanned in index order, so the heap
// order of an n-nearest result follows from the insertions: squared
// distances 9, 1, 25, 4 fill the heap as [25, 4, 9, 1]; 16 replaces 25
// ([16, 9, 1, 4]); 2 replaces 16 ([9, 4, 1, 2]).
TEST(KdTree2D, NearestResultKeepsHeapOrderWhenUnsorted) {
    const Points pts = {{3, 0}, {1, 0}, {5, 0}, {2, 0}, {4, 0}, {1, 1}};
    KDTree2D tree(pts);
    ASSERT_TRUE(tree.root->is_leaf());
    KDTree2D_result_vector result;
    const std::vector<float> origin{0, 0};
    tree.n_nearest(origin, 4, result);
    std::vector<int> idx;
    std::vector<float> dis;
    for (const auto& e : result) {
        idx.push_back(e.idx);
        dis.push_back(e.dis);
    }
    EXPECT_EQ(idx, (std::vector<int>{0, 3, 1, 5}));
    EXPECT_EQ(dis, (std::vector<float>{9, 4, 1, 2}));
}

}  // namespace

namespace {

// A one-leaf tree visits its points in index order, so its n-nearest result
// must be exactly what the result vector's own heap operations give for that
// order: the first n points pushed, then each point within the bound in
// place of the farthest. Small integer coordinates make many distances
// equal, where the arrangement is most easily disturbed.
TEST(KdTree2D, OneLeafResultEqualsTheHeapOperationsInVisitingOrder) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> coordinate(-3, 3);
    for (int trial = 0; trial < 400; ++trial) {
        const int count = 1 + trial % 13;
        Points pts;
        for (int i = 0; i < count; ++i) {
            pts.emplace_back(static_cast<float>(coordinate(random)),
                             static_cast<float>(coordinate(random)));
        }
        KDTree2D tree(pts);
        ASSERT_TRUE(tree.root->is_leaf());
        for (int wanted = 1; wanted <= count + 1; ++wanted) {
            const int centre = trial % count;
            KDTree2D_result_vector expected;
            float bound = std::numeric_limits<float>::max();
            for (int i = 0; i < count; ++i) {
                const float d = Distance2(pts[i], pts[centre].x, pts[centre].y);
                if (!(d <= bound)) continue;
                if (static_cast<int>(expected.size()) < wanted) {
                    expected.push_element_and_heapify(KDTree2D_result{d, i});
                    if (static_cast<int>(expected.size()) == wanted) bound = expected.max_value();
                } else {
                    bound = expected.replace_maxpri_elt_return_new_maxpri(KDTree2D_result{d, i});
                }
            }
            KDTree2D_result_vector result;
            tree.n_nearest_around_point(centre, -1, wanted, result);
            ASSERT_EQ(result.size(), expected.size()) << trial << " " << wanted;
            for (size_t k = 0; k < result.size(); ++k) {
                EXPECT_EQ(result[k].idx, expected[k].idx) << trial << " " << wanted << " " << k;
                EXPECT_EQ(result[k].dis, expected[k].dis) << trial << " " << wanted << " " << k;
            }
        }
    }
}

}  // namespace

namespace {

// A plain transcription of the n-nearest search over a built tree: the
// closer child first, the farther one when its cut and box are within the
// bound, and every leaf point offered one by one in index-list order to the
// result vector's own heap operations.
void ReferenceSearch(const KDTree2D& tree, const KDTree2D_node* node, float qx, float qy,
                     int wanted, int centre, int window, float& bound,
                     KDTree2D_result_vector& heap) {
    if (node->is_leaf()) {
        for (int i = node->l; i <= node->u; ++i) {
            const int p = tree.ind[i];
            const float d = Distance2(tree.the_data[p], qx, qy);
            if (!(d <= bound) || ExcludedByWindow(p, centre, window)) continue;
            if (static_cast<int>(heap.size()) < wanted) {
                heap.push_element_and_heapify(KDTree2D_result{d, p});
                if (static_cast<int>(heap.size()) == wanted) bound = heap.max_value();
            } else {
                bound = heap.replace_maxpri_elt_return_new_maxpri(KDTree2D_result{d, p});
            }
        }
        return;
    }
    const float q = node->cut_dim == 0 ? qx : qy;
    const bool lower = q < node->cut_val;
    const KDTree2D_node* closer = lower ? node->left : node->right;
    const KDTree2D_node* farther = lower ? node->right : node->left;
    const float extra = lower ? node->cut_val_right - q : q - node->cut_val_left;
    ReferenceSearch(tree, closer, qx, qy, wanted, centre, window, bound, heap);
    if (!(extra * extra < bound)) return;
    float box = 0;
    const float query[2] = {qx, qy};
    for (int d = 0; d < 2; ++d) {
        float gap = 0;
        if (query[d] < farther->box[d].lower) gap = farther->box[d].lower - query[d];
        if (query[d] > farther->box[d].upper) gap = query[d] - farther->box[d].upper;
        box += gap * gap;
        if (box > bound) return;
    }
    ReferenceSearch(tree, farther, qx, qy, wanted, centre, window, bound, heap);
}

// Trees of many leaves give the same n-nearest result, element for element
// in heap order, as the plain transcription: leaves of every length (the
// scan takes several points at a time), many equal distances, points that
// are not a number and exclusion windows.
TEST(KdTree2D, ManyLeafResultEqualsThePlainSearchInHeapOrder) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> coordinate(-6, 6);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int manyLeaves = 0;
    for (int trial = 0; trial < 150; ++trial) {
        const int count = 14 + trial % 70;
        Points pts;
        for (int i = 0; i < count; ++i) {
            pts.emplace_back(static_cast<float>(coordinate(random)) * 0.5f,
                             static_cast<float>(coordinate(random)) * 0.25f);
            if (trial % 5 == 0 && i % 17 == 3) pts.back().x = nan;
        }
        KDTree2D tree(pts);
        // A coordinate that is not a number can keep a range from splitting.
        manyLeaves += tree.root->is_leaf() ? 0 : 1;
        for (int wanted : {1, 3, 6, 8, 16, 20}) {
            for (int window : {-1, 3}) {
                const int centre = (trial * 7 + wanted) % count;
                float bound = 1e38f;
                KDTree2D_result_vector expected;
                ReferenceSearch(tree, tree.root, pts[centre].x, pts[centre].y, wanted, centre,
                                window, bound, expected);
                KDTree2D_result_vector result;
                tree.n_nearest_around_point(centre, window, wanted, result);
                ASSERT_EQ(result.size(), expected.size()) << trial << " " << wanted;
                for (size_t k = 0; k < result.size(); ++k) {
                    EXPECT_EQ(result[k].idx, expected[k].idx) << trial << " " << wanted << " " << k;
                    EXPECT_EQ(result[k].dis, expected[k].dis) << trial << " " << wanted << " " << k;
                }
            }
        }
    }
    EXPECT_GE(manyLeaves, 100);
}

}  // namespace

namespace {

// Point sets of the kinds a search can meet: spread and clustered markers,
// many equal distances, repeated and coinciding points, points on one line,
// coordinates that are not finite, and a tree deeper than 64 levels (powers
// of two on four arms, split one or two points at a time).
std::vector<std::pair<std::string, Points>> SearchPointSets() {
    std::vector<std::pair<std::string, Points>> sets;
    std::mt19937 random(77);
    for (int n : {1, 2, 5, 13, 14, 27, 50, 200, 400}) {
        sets.emplace_back("uniform " + std::to_string(n), RandomPoints(n, 500 + n));
    }
    for (int n : {10, 50, 200}) {
        std::uniform_real_distribution<float> x(0, 640), y(0, 480), local(-3, 3);
        Points p;
        while (static_cast<int>(p.size()) < n) {
            const float cx = x(random), cy = y(random);
            for (int k = 0; k < 4 && static_cast<int>(p.size()) < n; ++k) {
                p.emplace_back(cx + local(random), cy + local(random));
            }
        }
        sets.emplace_back("targets " + std::to_string(n), p);
    }
    for (int n : {20, 90, 250}) {
        std::uniform_int_distribution<int> c(0, 4);
        Points p;
        for (int i = 0; i < n; ++i) {
            p.emplace_back(static_cast<float>(c(random)), static_cast<float>(c(random)));
        }
        sets.emplace_back("grid " + std::to_string(n), p);
    }
    {
        Points p = RandomPoints(60, 9);
        const Points copy = p;
        p.insert(p.end(), copy.begin(), copy.end());
        p.insert(p.end(), copy.begin(), copy.begin() + 20);
        sets.emplace_back("repeated", p);
    }
    sets.emplace_back("coinciding", Points(40, TPoint<float>(3, 4)));
    {
        Points column, row;
        for (int i = 0; i < 70; ++i) {
            column.emplace_back(12.0f, static_cast<float>(i % 23));
            row.emplace_back(static_cast<float>(i * 7 % 31), -5.0f);
        }
        sets.emplace_back("column", column);
        sets.emplace_back("row", row);
    }
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        Points p = RandomPoints(120, 10);
        for (int i = 0; i < 120; i += 9) {
            p[i] = i % 2 ? TPoint<float>(nan, p[i].y) : TPoint<float>(p[i].x, nan);
        }
        p[5] = TPoint<float>(inf, 3);
        p[17] = TPoint<float>(-inf, -inf);
        p[40] = TPoint<float>(nan, nan);
        sets.emplace_back("not finite", p);
    }
    {
        Points p;
        for (int e = -149; e <= 119; ++e) {
            const float v = std::ldexp(1.0f, e);
            p.emplace_back(v, 0.0f);
            p.emplace_back(0.0f, v);
            p.emplace_back(-v, 0.0f);
            p.emplace_back(0.0f, -v);
        }
        sets.emplace_back("deep", p);
    }
    return sets;
}

int TreeDepth(const KDTree2D_node* node) {
    return node == nullptr ? 0 : 1 + std::max(TreeDepth(node->left), TreeDepth(node->right));
}

// Every n-nearest result, element for element in heap order, equals what
// the plain transcription of the search gives: around points of the set
// (with and without an exclusion window) and at other positions, for every
// neighbourhood size up to 9 and some larger ones.
TEST(KdTree2D, NearestResultEqualsThePlainSearchOnManyPointSets) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    int deepest = 0;
    for (const auto& [name, pts] : SearchPointSets()) {
        SCOPED_TRACE(name);
        KDTree2D tree(pts);
        deepest = std::max(deepest, TreeDepth(tree.root));
        const int count = static_cast<int>(pts.size());
        std::vector<std::array<float, 2>> queries;
        for (const TPoint<float>& p : pts) {
            if (queries.size() < 4) queries.push_back({p.x + 0.75f, p.y - 2.5f});
        }
        queries.push_back({-1e30f, 1e30f});
        queries.push_back({nan, 1});
        const int stride = std::max(1, count / 40);
        for (int wanted : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 40}) {
            auto expectEqual = [&](const KDTree2D_result_vector& expected,
                                   const KDTree2D_result_vector& result, const std::string& what) {
                ASSERT_EQ(result.size(), expected.size()) << what;
                for (size_t k = 0; k < result.size(); ++k) {
                    EXPECT_EQ(result[k].idx, expected[k].idx) << what << " element " << k;
                    // Bit for bit: a NaN or -0 would fail EXPECT_EQ on floats.
                    EXPECT_EQ(std::memcmp(&result[k].dis, &expected[k].dis, sizeof(float)), 0)
                        << what << " element " << k;
                }
            };
            for (int centre = 0; centre < count; centre += stride) {
                for (int window : {-1, 0, 2}) {
                    float bound = 1e38f;
                    KDTree2D_result_vector expected;
                    ReferenceSearch(tree, tree.root, pts[centre].x, pts[centre].y, wanted, centre,
                                    window, bound, expected);
                    KDTree2D_result_vector result;
                    tree.n_nearest_around_point(centre, window, wanted, result);
                    expectEqual(expected, result,
                                "around " + std::to_string(centre) + " window " +
                                    std::to_string(window) + " n " + std::to_string(wanted));
                }
            }
            for (const auto& q : queries) {
                float bound = 1e38f;
                KDTree2D_result_vector expected;
                ReferenceSearch(tree, tree.root, q[0], q[1], wanted, -1, 0, bound, expected);
                KDTree2D_result_vector result;
                tree.n_nearest(std::vector<float>{q[0], q[1]}, wanted, result);
                expectEqual(expected, result, "query n " + std::to_string(wanted));
            }
        }
    }
    EXPECT_GT(deepest, 64);
}

}  // namespace
