#include "cameras/PointMerger.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cameras/JacobiNullVectors.h"

namespace {

// Points of two pairs that share a 2D point and lie closer than this (metres)
// are the same marker.
constexpr float kMergeDistance = 0.028f;
// Largest distance (pixels) between a pair point's 2D points and the
// projections of a merged point it joins without sharing a 2D point. Well
// above the error of a triangulated marker seen from another camera, well
// below the image distance of two markers a centimetre apart.
constexpr double kReprojectionTolerance = 3.0;

// A coordinate difference above this alone puts two points at least the
// merge distance apart (their float distance is never below the difference
// of one coordinate, up to rounding far smaller than the margin).
constexpr float kSurelyApart = 0.0281f;

// True when the points lie at least the merge distance apart for certain;
// false leaves the decision to the distance itself (also for NaN).
bool SurelyApart(const TVector<float>& a, const TVector<float>& b) {
    return std::fabs(a.x - b.x) > kSurelyApart || std::fabs(a.y - b.y) > kSurelyApart ||
           std::fabs(a.z - b.z) > kSurelyApart;
}

// The camera's projection matrix (rows 0 to 2) in double.
ProjectionMatrix ProjectionOf(const ProcessedCameraImage& camera) {
    const TMatrix<float> m = ConstructProjectionMatrix(camera.camera);
    ProjectionMatrix projection;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) projection(r, c) = m(r, c);
    }
    return projection;
}

float Distance(const TVector<float>& a, const TVector<float>& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

bool operator==(const CameraProjectionData& data, int camera) {
    return data.camera == camera;
}

void AddProjectionData(CameraImageSet* set, const Point3D& p, PointProjectionData& data) {
    AddProjectionData(set, p, data, nullptr);
}

void AddProjectionData(CameraImageSet* set, const Point3D& p, PointProjectionData& data,
                       const ProjectionMatrixList* projections) {
    const ProcessedCameraImage* views[2] = {set->leftCamera, set->rightCamera};
    const int indices[2] = {p.leftIndex, p.rightIndex};
    for (int v = 0; v < 2; ++v) {
        const ProcessedCameraImage* camera = views[v];
        if (camera == nullptr) continue;
        if (std::find(data.projections.begin(), data.projections.end(), camera->index) !=
            data.projections.end())
            continue;
        const int index = indices[v];
        if (index < 0 || static_cast<std::size_t>(index) >= camera->correctedPoints.size())
            continue;
        CameraProjectionData view;
        view.camera = camera->index;
        view.position =
            Eigen::Vector2d(camera->correctedPoints[index].x, camera->correctedPoints[index].y);
        const bool known = projections != nullptr && camera->index >= 0 &&
                           static_cast<std::size_t>(camera->index) < projections->size();
        view.projection =
            known ? (*projections)[static_cast<std::size_t>(camera->index)] : ProjectionOf(*camera);
        data.projections.push_back(view);
    }
}

void PointMerger::Merge(const std::vector<CameraImageSet*>& sets,
                        const TMatrix<float>& inverseReference, std::vector<Point3D>& out) {
    PrepareTable(sets);
    count_ = 0;
    speculate_ = 0;
    for (CameraImageSet* set : sets) {
        for (std::size_t n = 0; n < set->points.size(); ++n) {
            const Point3D& p = set->points[n];
            std::vector<int>* left = Entry(set->leftCamera, p.leftIndex);
            std::vector<int>* right = Entry(set->rightCamera, p.rightIndex);
            const int viaLeft = FindNear(left, p);
            const int viaRight = FindNear(right, p);
            int k;
            if (viaLeft >= 0 && viaRight >= 0 && viaLeft != viaRight) {
                // Both 2D points lead to merged points: one marker, unless a
                // camera sees the two at different 2D points or they lie
                // apart; then the pair point belongs to the nearer one and
                // the other stays a point of its own.
                if (Near(viaLeft, viaRight) && Compatible(viaLeft, viaRight)) {
                    k = Join(viaLeft, viaRight);
                } else {
                    k = Distance(CreatedAt(viaLeft), p.position) <=
                                Distance(CreatedAt(viaRight), p.position)
                            ? viaLeft
                            : viaRight;
                }
            } else if (viaLeft >= 0 || viaRight >= 0) {
                k = std::max(viaLeft, viaRight);
            } else {
                k = FindConsistent(*set, p);
                if (k < 0) k = Create(set, p);
            }
            ++support_[k];
            supporters_[k].push_back({set, n});
            Use(k, set->leftCamera, p.leftIndex);
            Use(k, set->rightCamera, p.rightIndex);
            if (left != nullptr) left->push_back(k);
            if (right != nullptr) right->push_back(k);
        }
    }
    DropConflicts();
    Report(inverseReference, out);
}

void PointMerger::PrepareTable(const std::vector<CameraImageSet*>& sets) {
    tableSize_.assign(table_.size(), 0);
    for (const CameraImageSet* set : sets) {
        for (const ProcessedCameraImage* camera : {set->leftCamera, set->rightCamera}) {
            if (camera == nullptr || camera->index < 0) continue;
            const std::size_t c = static_cast<std::size_t>(camera->index);
            if (c >= table_.size()) {
                table_.resize(c + 1);
                tableSize_.resize(c + 1, 0);
            }
            // Each camera's projection once per pass, for every view in it.
            if (c >= projections_.size()) projections_.resize(c + 1);
            projections_[c] = ProjectionOf(*camera);
            const std::size_t count = camera->correctedPoints.size();
            if (table_[c].size() < count) table_[c].resize(count);
            // Entries keep their storage from pass to pass.
            for (std::size_t i = 0; i < count; ++i) table_[c][i].clear();
            tableSize_[c] = count;
        }
    }
}

std::vector<int>* PointMerger::Entry(const ProcessedCameraImage* camera, int index) {
    if (camera == nullptr) return nullptr;
    return Entry(camera->index, index);
}

std::vector<int>* PointMerger::Entry(int camera, int index) {
    if (camera < 0 || index < 0) return nullptr;
    const std::size_t c = static_cast<std::size_t>(camera);
    if (c >= table_.size() || static_cast<std::size_t>(index) >= tableSize_[c]) return nullptr;
    return &table_[c][static_cast<std::size_t>(index)];
}

int PointMerger::Root(int k) {
    while (parent_[k] != k) {
        parent_[k] = parent_[parent_[k]];
        k = parent_[k];
    }
    return k;
}

int PointMerger::FindNear(const std::vector<int>* entry, const Point3D& p) {
    if (entry == nullptr) return -1;
    // The nearest: a wrong stereo match of a neighbouring marker may use the
    // same 2D point a little farther away.
    int best = -1;
    float bestDistance = kMergeDistance;
    for (int k : *entry) {
        const int root = Root(k);
        const float distance = Distance(CreatedAt(root), p.position);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = root;
        }
    }
    return best;
}

int PointMerger::Join(int a, int b) {
    if (a == b) return a;
    // The earlier merged point stays: it came from the pair that comes first.
    const int keep = std::min(a, b);
    const int gone = std::max(a, b);
    parent_[gone] = keep;
    support_[keep] += support_[gone];
    for (const Use2D& use : uses_[gone]) Use(keep, use.camera, use.index);
    supporters_[keep].insert(supporters_[keep].end(), supporters_[gone].begin(),
                             supporters_[gone].end());
    return keep;
}

void PointMerger::Use(int k, const ProcessedCameraImage* camera, int index) {
    if (camera != nullptr) Use(k, camera->index, index);
}

void PointMerger::Use(int k, int camera, int index) {
    std::vector<Use2D>& uses = uses_[k];
    for (const Use2D& use : uses) {
        if (use.camera == camera && use.index == index) return;
    }
    uses.push_back({camera, index});
}

bool PointMerger::Compatible(int a, int b) const {
    for (const Use2D& x : uses_[a]) {
        for (const Use2D& y : uses_[b]) {
            if (x.camera == y.camera && x.index != y.index) return false;
        }
    }
    return true;
}

bool PointMerger::UsesCamera(int k, const ProcessedCameraImage* camera) const {
    if (camera == nullptr) return false;
    for (const Use2D& use : uses_[k]) {
        if (use.camera == camera->index) return true;
    }
    return false;
}

int PointMerger::Create(CameraImageSet* set, const Point3D& p) {
    const int k = static_cast<int>(count_);
    if (count_ == merged_.size()) merged_.emplace_back();
    PointProjectionData& data = merged_[count_];
    data.point = p;
    data.projections.clear();
    AddProjectionData(set, p, data, &projections_);
    ++count_;
    parent_.resize(count_);
    support_.resize(count_);
    dropped_.resize(count_);
    unitPosition_.resize(count_);
    unitPositionState_.resize(count_);
    positionsX_.resize(count_);
    positionsY_.resize(count_);
    positionsZ_.resize(count_);
    positionsX_[k] = p.position.x;
    positionsY_[k] = p.position.y;
    positionsZ_[k] = p.position.z;
    if (uses_.size() < count_) uses_.resize(count_);
    uses_[k].clear();
    if (supporters_.size() < count_) supporters_.resize(count_);
    supporters_[k].clear();
    parent_[k] = k;
    support_[k] = 0;
    dropped_[k] = 0;
    unitPositionState_[k] = 0;
    return k;
}

bool PointMerger::UnitPosition(int k, Eigen::Vector3d& out) {
    if (unitPositionState_[k] == 0 && merged_[k].projections.size() == 2) {
        // Nearly every merged point is triangulated in the end, and a batch
        // takes hardly longer than one alone: others not yet triangulated
        // fill the rest of it.
        AddToBatch(static_cast<std::size_t>(k));
        for (; speculate_ < count_ && batch_.size() < kJacobiBatch; ++speculate_) {
            if (speculate_ != static_cast<std::size_t>(k) && Batchable(speculate_))
                AddToBatch(speculate_);
        }
        RunBatch();
    } else if (unitPositionState_[k] == 0) {
        unitPositionState_[k] = Triangulate(merged_[k], unitPosition_[k]) ? 1 : -1;
    }
    if (unitPositionState_[k] < 0) return false;
    out = unitPosition_[k];
    return true;
}

int PointMerger::FindConsistent(const CameraImageSet& set, const Point3D& p) {
    const ProcessedCameraImage* cameras[2] = {set.leftCamera, set.rightCamera};
    const int indices[2] = {p.leftIndex, p.rightIndex};
    for (int v = 0; v < 2; ++v) {
        if (cameras[v] == nullptr || indices[v] < 0 ||
            static_cast<std::size_t>(indices[v]) >= cameras[v]->correctedPoints.size())
            return -1;
    }
    ProjectionMatrix projections[2];
    bool projectionsMade = false;
    for (std::size_t k = NextNotSurelyApart(p.position, 0); k < count_;
         k = NextNotSurelyApart(p.position, k + 1)) {
        const int root = static_cast<int>(k);
        if (parent_[k] != root) continue;
        if (!(Distance(CreatedAt(root), p.position) < kMergeDistance)) continue;
        // A camera that sees both at different 2D points tells them apart,
        // unless the merged point is confirmed by several pairs and the pair
        // point is the doubtful one.
        if ((UsesCamera(root, set.leftCamera) || UsesCamera(root, set.rightCamera)) &&
            support_[k] < 2)
            continue;
        Eigen::Vector3d x;
        if (!UnitPosition(root, x)) continue;
        if (!projectionsMade) {
            for (int v = 0; v < 2; ++v) {
                const std::size_t c = static_cast<std::size_t>(cameras[v]->index);
                projections[v] = cameras[v]->index >= 0 && c < projections_.size()
                                     ? projections_[c]
                                     : ProjectionOf(*cameras[v]);
            }
            projectionsMade = true;
        }
        bool consistent = true;
        for (int v = 0; v < 2 && consistent; ++v) {
            const Eigen::Vector3d image =
                projections[v] * Eigen::Vector4d(x.x(), x.y(), x.z(), 1.0);
            const TPoint<float>& seen = cameras[v]->correctedPoints[indices[v]];
            const double du = image.x() / image.z() - seen.x;
            const double dv = image.y() / image.z() - seen.y;
            consistent = image.z() > 0.0 && std::hypot(du, dv) < kReprojectionTolerance;
        }
        if (consistent) return root;
    }
    return -1;
}

TVector<float> PointMerger::CreatedAt(int k) const {
    const std::size_t i = static_cast<std::size_t>(k);
    return TVector<float>(positionsX_[i], positionsY_[i], positionsZ_[i]);
}

std::size_t PointMerger::NextNotSurelyApart(const TVector<float>& p, std::size_t k) const {
    const float* xs = positionsX_.data();
    const float* ys = positionsY_.data();
    const float* zs = positionsZ_.data();
#if defined(__SSE2__)
    // Four merged points at a time, with the float steps of SurelyApart.
    const __m128 px = _mm_set1_ps(p.x);
    const __m128 py = _mm_set1_ps(p.y);
    const __m128 pz = _mm_set1_ps(p.z);
    const __m128 limit = _mm_set1_ps(kSurelyApart);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; k + 4 <= count_; k += 4) {
        const __m128 dx = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(xs + k), px));
        const __m128 dy = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(ys + k), py));
        const __m128 dz = _mm_andnot_ps(sign, _mm_sub_ps(_mm_loadu_ps(zs + k), pz));
        const __m128 apart = _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(dx, limit), _mm_cmpgt_ps(dy, limit)),
                                       _mm_cmpgt_ps(dz, limit));
        const unsigned near = static_cast<unsigned>(_mm_movemask_ps(apart)) ^ 0xFu;
        if (near != 0) return k + static_cast<std::size_t>(__builtin_ctz(near));
    }
#endif
    for (; k < count_; ++k) {
        if (!(std::fabs(xs[k] - p.x) > kSurelyApart || std::fabs(ys[k] - p.y) > kSurelyApart ||
              std::fabs(zs[k] - p.z) > kSurelyApart))
            return k;
    }
    return count_;
}

void PointMerger::DropConflicts() {
    // The strongest first, so that each merged point meets only stronger
    // ones whose fate is already settled.
    // Sorted by counting (support is a small count of pair points), which
    // keeps equal ones in number order as a stable sort does and needs no
    // temporary storage.
    int strongest = 0;
    std::size_t roots = 0;
    for (std::size_t k = 0; k < count_; ++k) {
        if (parent_[k] != static_cast<int>(k)) continue;
        strongest = std::max(strongest, support_[k]);
        ++roots;
    }
    supportStart_.assign(static_cast<std::size_t>(strongest) + 2, 0);
    for (std::size_t k = 0; k < count_; ++k) {
        if (parent_[k] == static_cast<int>(k))
            ++supportStart_[static_cast<std::size_t>(strongest - support_[k]) + 1];
    }
    for (std::size_t s = 1; s < supportStart_.size(); ++s) supportStart_[s] += supportStart_[s - 1];
    order_.resize(roots);
    for (std::size_t k = 0; k < count_; ++k) {
        if (parent_[k] == static_cast<int>(k))
            order_[supportStart_[static_cast<std::size_t>(strongest - support_[k])]++] =
                static_cast<int>(k);
    }
    for (int k : order_) dropped_[k] = DuplicateOfStronger(k) ? 1 : 0;
}

bool PointMerger::DuplicateOfStronger(int k) {
    bool contested = false;
    for (const Use2D& use : uses_[k]) {
        const std::vector<int>* entry = Entry(use.camera, use.index);
        if (entry == nullptr) continue;
        for (int other : *entry) {
            const int root = Root(other);
            if (root == k || dropped_[root] || support_[root] <= support_[k]) continue;
            if (Near(root, k)) return true;
            // Farther away it is another marker that shares the 2D point
            // (seen along one ray, or one blob of two markers), even when
            // only its own pair saw it.
            contested = true;
        }
    }
    if (!contested) return false;
    // A wrong stereo match that took one of its 2D points from another
    // marker and lies near a third one that more pairs saw is that marker
    // again. The stronger points come first in order_.
    for (int other : order_) {
        if (support_[other] <= support_[k]) break;
        if (!dropped_[other] && Near(other, k)) return true;
    }
    return false;
}

bool PointMerger::Near(int a, int b) const {
    const TVector<float> x = CreatedAt(a);
    const TVector<float> y = CreatedAt(b);
    return !SurelyApart(x, y) && Distance(x, y) < kMergeDistance;
}

bool PointMerger::Triangulate(const PointProjectionData& data, Eigen::Vector3d& out) {
    const std::size_t views = data.projections.size();
    if (views < 2) return false;
    if (views == 2) {
        TwoViewTriangulation item;
        SetViews(data, item);
        TriangulateTwoViews(&item, 1);
        if (item.found) out = item.point;
        return item.found;
    }
    viewPositions_.resize(2, static_cast<Eigen::Index>(views));
    viewProjections_.resize(views);
    for (std::size_t v = 0; v < views; ++v) {
        viewPositions_.col(static_cast<Eigen::Index>(v)) = data.projections[v].position;
        viewProjections_[v] = data.projections[v].projection;
    }
    return NViewTriangulateAlgebraic(viewPositions_, viewProjections_, &out);
}

void PointMerger::FollowMajority(int k) {
    const std::vector<Supporter>& supporters = supporters_[k];
    if (supporters.size() < 3) return;  // two pair points cannot outvote one another
    voteKeys_.clear();
    votes_.clear();
    auto vote = [this](int camera, int index) {
        for (std::size_t v = 0; v < voteKeys_.size(); ++v) {
            if (voteKeys_[v].camera == camera && voteKeys_[v].index == index) {
                ++votes_[v];
                return;
            }
        }
        voteKeys_.push_back({camera, index});
        votes_.push_back(1);
    };
    for (const Supporter& s : supporters) {
        const Point3D& p = s.set->points[s.point];
        vote(s.set->leftCamera->index, p.leftIndex);
        vote(s.set->rightCamera->index, p.rightIndex);
    }
    auto votesOf = [this](int camera, int index) {
        for (std::size_t v = 0; v < voteKeys_.size(); ++v) {
            if (voteKeys_[v].camera == camera && voteKeys_[v].index == index) return votes_[v];
        }
        return 0;
    };
    // How many pair points share the 2D points of pair point s: a wrong
    // stereo match shares only one of its two with the others.
    auto agreement = [&](const Supporter& s) {
        const Point3D& p = s.set->points[s.point];
        return votesOf(s.set->leftCamera->index, p.leftIndex) +
               votesOf(s.set->rightCamera->index, p.rightIndex);
    };
    // Only a creating pair point that another pair point contradicts (by
    // another 2D point in one of its cameras) gives way.
    const Supporter& first = supporters.front();
    const Point3D& created = first.set->points[first.point];
    bool contradicted = false;
    for (const Use2D& use : uses_[k]) {
        if ((use.camera == first.set->leftCamera->index && use.index != created.leftIndex) ||
            (use.camera == first.set->rightCamera->index && use.index != created.rightIndex))
            contradicted = true;
    }
    if (!contradicted) return;
    const Supporter* best = &first;
    int bestAgreement = agreement(*best);
    for (const Supporter& s : supporters) {
        // A pair point that lies apart from the creating one (it came in
        // with a joined merged point) may see another marker; moving there
        // would lose the creating one's.
        if (!(Distance(s.set->points[s.point].position, created.position) < kMergeDistance))
            continue;
        const int a = agreement(s);
        if (a > bestAgreement) {
            best = &s;
            bestAgreement = a;
        }
    }
    if (best == &first) return;
    PointProjectionData& data = merged_[k];
    data.point = best->set->points[best->point];
    data.projections.clear();
    AddProjectionData(best->set, data.point, data, &projections_);
    unitPositionState_[k] = 0;
}

void PointMerger::SetViews(const PointProjectionData& data, TwoViewTriangulation& item) {
    for (std::size_t v = 0; v < 2; ++v) {
        item.positions[v] = &data.projections[v].position;
        item.projections[v] = &data.projections[v].projection;
    }
}

bool PointMerger::Batchable(std::size_t k) const {
    return parent_[k] == static_cast<int>(k) && !dropped_[k] && unitPositionState_[k] == 0 &&
           merged_[k].projections.size() == 2;
}

void PointMerger::AddToBatch(std::size_t k) {
    batch_.emplace_back();
    SetViews(merged_[k], batch_.back());
    batchOwners_.push_back(k);
}

void PointMerger::RunBatch() {
    TriangulateTwoViews(batch_.data(), batch_.size());
    for (std::size_t i = 0; i < batch_.size(); ++i) {
        const std::size_t k = batchOwners_[i];
        unitPositionState_[k] = batch_[i].found ? 1 : -1;
        if (batch_[i].found) unitPosition_[k] = batch_[i].point;
    }
    batch_.clear();
    batchOwners_.clear();
}

void PointMerger::TriangulateReported() {
    for (std::size_t k = 0; k < count_; ++k) {
        if (Batchable(k)) AddToBatch(k);
    }
    RunBatch();
}

void PointMerger::Report(const TMatrix<float>& inverseReference, std::vector<Point3D>& out) {
    // The views of every reported point first, so that their triangulations
    // can run together.
    for (std::size_t k = 0; k < count_; ++k) {
        if (parent_[k] == static_cast<int>(k) && !dropped_[k]) FollowMajority(static_cast<int>(k));
    }
    TriangulateReported();
    for (std::size_t k = 0; k < count_; ++k) {
        if (parent_[k] != static_cast<int>(k) || dropped_[k]) continue;
        const PointProjectionData& data = merged_[k];
        Eigen::Vector3d x;
        // Views that give no point in front of the cameras yield no point.
        if (!UnitPosition(static_cast<int>(k), x)) continue;
        Point3D point = data.point;
        point.position = inverseReference.TransformPoint(TVector<float>(
            static_cast<float>(x.x()), static_cast<float>(x.y()), static_cast<float>(x.z())));
        out.push_back(point);
    }
}
