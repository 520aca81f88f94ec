// The tracker's second way to find its models: the search among the frame's
// points that no found model holds. Every model distance sits in an ordered
// hash; for a frame point, each distance to another point that some model
// has makes that other point a candidate for a model point. A model point
// that gathers enough candidates is tested with small combinations of them,
// which are aligned and scored by the tracker's match evaluation.

#include <algorithm>
#include <cmath>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tracking/LibraryRandom.h"
#include "tracking/Tracker.h"

namespace {

// The diagonal of the frame's distance table: a point is never its own
// neighbour.
constexpr float kSelfDistance = 1e6f;

}  // namespace

// ---- preparation ----

void Tracker::AddToDistanceWindow(const DeviceModel& model) {
    const TDistMatrix<float>& table = model.matrix;
    const int n = table.GetOrder();
    for (int j = 0; j < n; ++j) {
        for (int k = j + 1; k < n; ++k) {
            const float d = table(k, j);
            // -1 marks a distance that was never measured; an infinite one
            // (a damaged table) would open the window to every distance.
            if (d >= 0.0f && std::isfinite(d)) {
                maxModelDistance = std::max(maxModelDistance, d);
                minModelDistance = std::min(minModelDistance, d);
            }
        }
    }
}

void Tracker::FillDistanceHash() {
    maxModelDistance += maxMismatch;
    minModelDistance = std::max(minModelDistance - maxMismatch, maxMismatch);
    for (int i = 0; i < modelCount; ++i) {
        const TDistMatrix<float>& table = trackedModels[static_cast<size_t>(i)].matrix;
        const int n = table.GetOrder();
        for (int j = 0; j < n; ++j) {
            for (int k = j + 1; k < n; ++k) {
                const float d = table(k, j);
                // Distances shorter than the tolerance cannot tell two
                // points apart. A distance that is not a number (a damaged
                // table) is left out too: as a key it would break the
                // hash's ordering, and with it the search for every model.
                if (!(d >= maxMismatch) || std::isinf(d)) continue;
                distanceHash[d].push_back(Entry{i, j, k});
            }
        }
    }
}

// ---- one frame ----

void Tracker::CreateDataMatrix(const std::vector<Point3D>& points) {
    const int n = static_cast<int>(points.size());
    distanceMatrixOrder = n;
    distanceMatrixCount = n * n;
    distanceMatrix.resize(static_cast<size_t>(distanceMatrixCount));
    packedX.resize(static_cast<size_t>(n));
    packedY.resize(static_cast<size_t>(n));
    packedZ.resize(static_cast<size_t>(n));
    for (size_t i = 0; i < points.size(); ++i) {
        packedX[i] = points[i].position.x;
        packedY[i] = points[i].position.y;
        packedZ[i] = points[i].position.z;
    }
    // Every entry is computed, (j, i) as well as (i, j): a - b is exactly
    // -(b - a), so both come out the same, as the length of the difference
    // (x * x + y * y) + z * z. Whole rows let four entries be computed at a
    // time; the square root is the same correctly rounded one either way.
    for (int i = 0; i < n; ++i) {
        float* row = distanceMatrix.data() + static_cast<size_t>(i) * static_cast<size_t>(n);
        const float ax = packedX[static_cast<size_t>(i)];
        const float ay = packedY[static_cast<size_t>(i)];
        const float az = packedZ[static_cast<size_t>(i)];
        int j = 0;
#if defined(__SSE2__)
        const __m128 vx = _mm_set1_ps(ax);
        const __m128 vy = _mm_set1_ps(ay);
        const __m128 vz = _mm_set1_ps(az);
        for (; j + 4 <= n; j += 4) {
            const __m128 dx = _mm_sub_ps(vx, _mm_loadu_ps(packedX.data() + j));
            const __m128 dy = _mm_sub_ps(vy, _mm_loadu_ps(packedY.data() + j));
            const __m128 dz = _mm_sub_ps(vz, _mm_loadu_ps(packedZ.data() + j));
            const __m128 xx = _mm_mul_ps(dx, dx);
            const __m128 yy = _mm_mul_ps(dy, dy);
            const __m128 zz = _mm_mul_ps(dz, dz);
            const __m128 xy = _mm_add_ps(xx, yy);
            const __m128 d2 = _mm_add_ps(xy, zz);
            _mm_storeu_ps(row + j, _mm_sqrt_ps(d2));
        }
#endif
        for (; j < n; ++j) {
            const TVector<float> d(ax - packedX[static_cast<size_t>(j)],
                                   ay - packedY[static_cast<size_t>(j)],
                                   az - packedZ[static_cast<size_t>(j)]);
            row[j] = d.Length();
        }
        row[i] = kSelfDistance;
    }
}

void Tracker::SearchPass(std::vector<Point3D>& points) {
    CreateDataMatrix(points);
    const int n = static_cast<int>(points.size());
    // Points are visited in a random order, so that no point is always
    // tested first.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // Two rand() values per swap, drawn in one run.
    const int swaps = 10 * n;
    shuffleDraws.resize(2 * static_cast<size_t>(swaps));
    LibraryRandom::Draw(shuffleDraws.data(), 2 * swaps);
    for (int s = 0; s < swaps; ++s) {
        const int r1 = shuffleDraws[2 * static_cast<size_t>(s)];
        const int r2 = shuffleDraws[2 * static_cast<size_t>(s) + 1];
        const int i1 =
            static_cast<int>(static_cast<float>(n - 1) * (static_cast<float>(r1) * 4.656613e-10f));
        const int i2 =
            static_cast<int>(static_cast<float>(n - 1) * (static_cast<float>(r2) * 4.656613e-10f));
        std::swap(order[static_cast<size_t>(i1)], order[static_cast<size_t>(i2)]);
    }
    for (int a : order) {
        const int owner = points[static_cast<size_t>(a)].modelIndex;
        if (owner >= 0 && graphs[static_cast<size_t>(owner)].found) continue;
        HashRow(points, a);
        CheckCandidates(points, a);
    }
}

void Tracker::HashRow(std::vector<Point3D>& points, int a) {
    for (TrackerGraph& graph : graphs) graph.Clear();
    candidates.clear();
    const int n = static_cast<int>(points.size());
    // The points whose distance to a lies in the window of model distances,
    // picked without a branch per point (whether a distance is in the window
    // follows no pattern the processor could learn). Row a holds the same
    // distances as column a, bit for bit, and in one piece.
    const float* row =
        distanceMatrix.data() + static_cast<size_t>(a) * static_cast<size_t>(distanceMatrixOrder);
    const float low = minModelDistance;
    const float high = maxModelDistance;
    windowed.resize(static_cast<size_t>(n));
    int count = 0;
    int j = 0;
#if defined(__SSE2__)
    // Four distances at a time; a lane is outside the window by the same
    // comparisons as below (neither holds for NaN, which stays inside).
    const __m128 lows = _mm_set1_ps(low);
    const __m128 highs = _mm_set1_ps(high);
    for (; j + 4 <= n; j += 4) {
        const __m128 b = _mm_loadu_ps(row + j);
        const __m128 outside = _mm_or_ps(_mm_cmplt_ps(b, lows), _mm_cmpgt_ps(b, highs));
        int inside = ~_mm_movemask_ps(outside) & 0xF;
        if (a >= j && a < j + 4) inside &= ~(1 << (a - j));
        for (; inside != 0; inside &= inside - 1) {
            windowed[static_cast<size_t>(count++)] =
                j + __builtin_ctz(static_cast<unsigned>(inside));
        }
    }
#endif
    for (; j < n; ++j) {
        const float b = row[j];
        windowed[static_cast<size_t>(count)] = j;
        count += (j != a && !(b < low || b > high)) ? 1 : 0;
    }
    for (int k = 0; k < count; ++k) {
        const int j = windowed[static_cast<size_t>(k)];
        const float b = row[j];
        const int owner = points[static_cast<size_t>(j)].modelIndex;
        if (owner >= 0 && graphs[static_cast<size_t>(owner)].found) continue;

        const float tol = std::min(0.05f * b, 0.003f);
        const auto first = distanceHash.lower_bound(b - tol);
        const auto last = distanceHash.lower_bound(b + tol);
        for (auto bucket = first; bucket != last; ++bucket) {
            for (const Entry& e : bucket->second) {
                TrackerGraph& graph = graphs[static_cast<size_t>(e.entryModel)];
                if (graph.found) continue;
                const DeviceModel& model = trackedModels[static_cast<size_t>(e.entryModel)];
                if (!(std::fabs(model.matrix(e.highPoint, e.lowPoint) - b) < maxMismatch)) {
                    continue;
                }
                const int length = graph.Insert(e.lowPoint, e.highPoint, j);
                if (length == 3 || (length == 2 && MatchesThreePoints(e.entryModel))) {
                    candidates.emplace(e.entryModel, e.lowPoint);
                }
            }
        }
    }
}

void Tracker::CheckCandidates(std::vector<Point3D>& points, int a) {
    TrackerMatch local;
    for (const auto& [m, p] : candidates) {
        if (graphs[static_cast<size_t>(m)].found) continue;
        const std::vector<TrackerGraphEntry>& list =
            graphs[static_cast<size_t>(m)].candidateLists[static_cast<size_t>(p)];
        const int count = static_cast<int>(list.size());
        const size_t modelPoints = trackedModels[static_cast<size_t>(m)].points.size();
        if (count == 2) {
            if (modelPoints < 3 || modelPoints > 5) continue;
            const int chosen[2] = {0, 1};
            TestCombination(points, m, a, p, list, chosen, 2, local);
        } else if (count >= 3) {
            // Every combination of three entries, the lowest position
            // varying fastest: (0,1,2), (0,1,3), (0,2,3), (1,2,3), (0,1,4) ...
            for (int c2 = 2; c2 < count; ++c2) {
                for (int c1 = 1; c1 < c2; ++c1) {
                    for (int c0 = 0; c0 < c1; ++c0) {
                        const int chosen[3] = {c0, c1, c2};
                        TestCombination(points, m, a, p, list, chosen, 3, local);
                    }
                }
            }
        }
    }
}

bool Tracker::CombinationConsistent(int model, const std::vector<TrackerGraphEntry>& list,
                                    const int* chosen, int k) const {
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    const int pairCount = k == 2 ? 1 : 3;
    const TDistMatrix<float>& table = trackedModels[static_cast<size_t>(model)].matrix;
    for (int t = 0; t < pairCount; ++t) {
        const TrackerGraphEntry& e = list[static_cast<size_t>(chosen[kPairs[t][0]])];
        const TrackerGraphEntry& f = list[static_cast<size_t>(chosen[kPairs[t][1]])];
        if (e.modelPoint == f.modelPoint) return false;
        const float modelDistance = table(f.modelPoint, e.modelPoint);
        if (std::fabs(modelDistance - FrameDistance(f.point, e.point)) > maxMismatch) {
            return false;
        }
    }
    return true;
}

void Tracker::TestCombination(std::vector<Point3D>& points, int model, int a, int modelPoint,
                              const std::vector<TrackerGraphEntry>& list, const int* chosen, int k,
                              TrackerMatch& local) {
    if (!CombinationConsistent(model, list, chosen, k)) return;
    local.modelNumber = model;
    local.pairs.clear();
    local.pairs.push_back(PointMatch{modelPoint, a});
    for (int s = 0; s < k; ++s) {
        const TrackerGraphEntry& e = list[static_cast<size_t>(chosen[s])];
        local.pairs.push_back(PointMatch{e.modelPoint, e.point});
    }
    if (AssignmentExists(points, local)) return;
    const float existing = GetExistingCost(points, local);
    if (!FindAllMatchingPoints(points, local) || !(existing > local.cost)) return;

    UpdateAssignment(points, local);
    TrackerGraph& graph = graphs[static_cast<size_t>(model)];
    graph.match.modelNumber = local.modelNumber;
    graph.match.cost = local.cost;
    graph.match.pairs = local.pairs;
    graph.match.matchPose = local.matchPose;
    if (static_cast<double>(local.cost) < kImmediateFoundCost) graph.found = true;
}
