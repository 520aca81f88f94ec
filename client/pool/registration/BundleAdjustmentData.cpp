/*
 * Refines the poses of the camera slots against 3D points of the reference device that are
 * triangulated before the optimiser runs. Adjust drives a run: Gather sorts the views by time and
 * cuts them into groups, AddGroup turns each usable group into three points and the image
 * positions of its views, and the optimiser works on a copy of the extrinsics that is stored only
 * on success. Points and measurements stay until the next Adjust, so MeanReprojectionError and
 * PositionUncertainty combine them with whatever poses the slots hold when called.
 */
#include "pool/registration/BundleAdjustmentData.h"

#include <algorithm>

#include "pool/registration/BundleCamera.h"
#include "pool/registration/FrameMatching.h"
#include "pool/registration/PoseUncertainty.h"
#include "pool/registration/ReprojectionError.h"
#include "pool/registration/RunBundleAdjustment.h"

namespace {

constexpr int kBundleIterations = 50;

// The list keeps one entry per slot, even for a slot without a focal length, because a
// measurement's camera number indexes it directly.
std::vector<BundleIntrinsics> Intrinsics(const CameraSlots& cameras) {
    std::vector<BundleIntrinsics> intrinsics;
    for (std::size_t slot = 0; slot < cameras.size(); ++slot) {
        intrinsics.push_back(MakeBundleIntrinsics(cameras[slot]));
    }
    return intrinsics;
}

std::vector<TMatrix<float>> Extrinsics(const CameraSlots& cameras) {
    std::vector<TMatrix<float>> extrinsics;
    for (std::size_t slot = 0; slot < cameras.size(); ++slot) {
        extrinsics.push_back(cameras.UnitToCamera(slot));
    }
    return extrinsics;
}

}  // namespace

BundleAdjustmentData::BundleAdjustmentData(CameraSlots& cameras, int pairCount,
                                           double momentTolerance)
    : m_cameras(cameras), m_pairCount(pairCount), m_momentTolerance(momentTolerance) {}

BundleAdjustmentResult BundleAdjustmentData::Adjust(const CameraMoments& moments) {
    // Reset first, so that a failed run does not leave the error of an earlier one.
    m_error = 0;
    Gather(moments);
    std::vector<TMatrix<float>> extrinsics = Extrinsics(m_cameras);
    // The optimiser gets a copy, so m_points keeps the triangulated positions.
    std::vector<TVector<float>> points = m_points;
    BundleAdjustmentResult result = RunBundleAdjustment(
        0, Intrinsics(m_cameras), extrinsics, points, m_measurements, false, kBundleIterations);
    if (!result.ok()) return result;
    // The copy carries no correction maps, which is enough here: CopyPosesFrom reads only the two
    // pose matrices.
    const CameraSlots before = m_cameras;
    for (std::size_t slot = 0; slot < m_cameras.size(); ++slot) {
        if (!result.adjusted[slot]) continue;
        if (!StoreBundleExtrinsic(m_cameras[slot], extrinsics[slot])) {
            // If slot 3 is refused, slots 0 to 2 may already hold new poses, so all are put back;
            // a mix of old and new poses would not fit together.
            m_cameras.CopyPosesFrom(before);
            result.status = BundleAdjustmentStatus::InvalidInput;
            result.message = "the adjusted pose of a camera is no pose";
            return result;
        }
    }
    m_error = result.errorAfter;
    return result;
}

void BundleAdjustmentData::Gather(const CameraMoments& moments) {
    m_points.clear();
    m_measurements.clear();
    // All views in one list by time; equal times keep the slot order.
    std::vector<CameraObservation> all;
    for (const auto& camera : moments) {
        for (const auto& entry : camera) all.push_back(entry.second);
    }
    std::stable_sort(
        all.begin(), all.end(),
        [](const CameraObservation& a, const CameraObservation& b) { return a.time < b.time; });
    // A group holds the views up to the tolerance after its first one; it
    // ends early at a camera already in it, whose next frame is another
    // moment.
    std::size_t start = 0;
    std::vector<bool> inGroup(m_cameras.size(), false);
    while (start < all.size()) {
        std::fill(inGroup.begin(), inGroup.end(), false);
        std::size_t end = start;
        // Time is measured from the group's first view, not from the previous one: with a
        // tolerance of 0.01, views at 0, 0.006 and 0.012 give a group of two and a new group at
        // 0.012. Finite times and a tolerance of 0 or more are required, since then the first view
        // always enters and start moves on.
        while (end < all.size() && all[end].time - all[start].time <= m_momentTolerance) {
            const auto slot = static_cast<std::size_t>(all[end].slot);
            // The cast turns a negative slot into a huge index, so this one comparison guards
            // inGroup at both ends.
            if (slot < inGroup.size()) {
                if (inGroup[slot]) break;
                inGroup[slot] = true;
            }
            ++end;
        }
        // AddGroup gets its own copy because it sorts by slot, while the list here must stay in
        // time order.
        AddGroup(std::vector<CameraObservation>(all.begin() + start, all.begin() + end));
        start = end;
    }
}

void BundleAdjustmentData::AddGroup(std::vector<CameraObservation> group) {
    if (group.size() < 2) return;
    // TriangulateDevice looks for a partner only further along the group, so the even slot of a
    // pair must come before the odd one.
    std::stable_sort(
        group.begin(), group.end(),
        [](const CameraObservation& a, const CameraObservation& b) { return a.slot < b.slot; });
    std::array<TVector<float>, 3> device;
    if (!TriangulateDevice(group, &device)) return;
    for (int k = 0; k < 3; ++k) {
        const int index = static_cast<int>(m_points.size());
        m_points.push_back(device[k]);
        // Every view is recorded, also one whose own pair is incomplete: with slots 0, 1 and 2 in
        // the group, pair 0/1 alone can give the points, and slot 2 is still measured against
        // them, making 9 measurements.
        for (const CameraObservation& view : group) {
            m_measurements.push_back({view.image[k].x, view.image[k].y, index, view.slot});
        }
    }
}

bool BundleAdjustmentData::TriangulateDevice(const std::vector<CameraObservation>& group,
                                             std::array<TVector<float>, 3>* points) {
    // Sums are kept locally, so the caller's points stay untouched when too few pairs succeed.
    std::array<TVector<float>, 3> sum = {TVector<float>(0, 0, 0, 1), TVector<float>(0, 0, 0, 1),
                                         TVector<float>(0, 0, 0, 1)};
    int pairs = 0;
    for (std::size_t a = 0; a < group.size(); ++a) {
        for (std::size_t b = a + 1; b < group.size(); ++b) {
            const int f = group[a].slot;
            const int g = group[b].slot;
            // Pairs are an even slot and the next one: 0/1 and 2/3 pass, while 1/2 and 0/3 do not.
            if (f % 2 != 0 || g != f + 1) continue;
            const KOA_PAR_CAMERA* pair = m_pairs.Get(m_cameras, f, g);
            if (pair == nullptr) continue;
            std::array<TVector<float>, 3> marker;
            bool all = true;
            for (int k = 0; k < 3 && all; ++k) {
                all = TriangulateMarker(group[a].image[k], group[b].image[k], *pair, &marker[k]);
            }
            // A pair whose views meet in no point adds nothing rather than a
            // point at the origin.
            if (!all) continue;
            for (int k = 0; k < 3; ++k) {
                sum[k].x += marker[k].x;
                sum[k].y += marker[k].y;
                sum[k].z += marker[k].z;
            }
            ++pairs;
        }
    }
    // With one registered pair a single triangulation is enough; with three, two must succeed. The
    // separate test for 0 protects the division below when the pair count itself is 0.
    if (pairs == 0 || pairs < std::min(m_pairCount, 2)) return false;
    for (int k = 0; k < 3; ++k) {
        (*points)[k] = TVector<float>(sum[k].x / pairs, sum[k].y / pairs, sum[k].z / pairs, 1);
    }
    return true;
}

bool BundleAdjustmentData::TriangulateMarker(const TPoint<float>& first,
                                             const TPoint<float>& second,
                                             const KOA_PAR_CAMERA& pair, TVector<float>* point) {
    TPoint<float> left;
    TPoint<float> right;
    // Both positions are first brought into the pair's rectified images, each with its own camera
    // number; swapping 0 and 1 would rectify a view with the other camera's parameters.
    koa_rectify_point(&pair, 0, first, left);
    koa_rectify_point(&pair, 1, second, right);
    *point = TVector<float>(0, 0, 0, 1);
    return koa_compute_3Dpoint(&pair, left, right, *point) != 0;
}

double BundleAdjustmentData::MeanReprojectionError() const {
    // The leading :: selects the free function, which this member of the same name would otherwise
    // hide.
    const std::optional<double> error = ::MeanReprojectionError(
        Intrinsics(m_cameras), Extrinsics(m_cameras), m_points, m_measurements);
    return error ? *error : 0.0;
}

// Uses the slot's present pose, so after a failed Adjust it rates the old pose against the newly
// gathered measurements.
std::optional<double> BundleAdjustmentData::PositionUncertainty(int slot) const {
    if (slot < 0 || static_cast<std::size_t>(slot) >= m_cameras.size()) return std::nullopt;
    return CameraPositionUncertainty(MakeBundleIntrinsics(m_cameras[slot]),
                                     m_cameras.UnitToCamera(slot), m_points, m_measurements, slot);
}
