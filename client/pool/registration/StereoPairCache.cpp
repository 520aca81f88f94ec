/*
 * Builds rectified stereo pairs on demand and keeps them under the ordered slot numbers, so (0, 1)
 * and (1, 0) are separate entries. A kept pair is returned without looking at the cameras again,
 * so Clear has to follow each change of a pose.
 */
#include "pool/registration/StereoPairCache.h"

#include <cmath>
#include <cstring>

namespace {

bool HasFocalLength(const KOA_CAMERA& camera) {
    return camera.focal != 0.0f && camera.pixelsize != 0.0f && std::isfinite(camera.focal) &&
           std::isfinite(camera.pixelsize);
}

double CentreDistance(const KOA_CAMERA& a, const KOA_CAMERA& b) {
    const double dx = static_cast<double>(a.cam2world[12]) - b.cam2world[12];
    const double dy = static_cast<double>(a.cam2world[13]) - b.cam2world[13];
    const double dz = static_cast<double>(a.cam2world[14]) - b.cam2world[14];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

const KOA_PAR_CAMERA* StereoPairCache::Get(const CameraSlots& cameras, unsigned first,
                                           unsigned second) {
    const auto key = std::make_pair(first, second);
    auto found = m_pairs.find(key);
    if (found != m_pairs.end()) return &found->second;
    if (first >= cameras.size() || second >= cameras.size()) return nullptr;
    const KOA_CAMERA& a = cameras[first];
    const KOA_CAMERA& b = cameras[second];
    if (!HasFocalLength(a) || !HasFocalLength(b)) return nullptr;
    // A rectification needs two distinct centres; very close cameras give a
    // baseline too short to measure depth with.
    const double distance = CentreDistance(a, b);
    // The negated comparison also refuses a NaN distance. A refusal is not stored, so the next
    // call tests the cameras again.
    if (!(distance > 0.0) || distance < m_minBaseline) return nullptr;
    KOA_PAR_CAMERA pair;
    std::memset(&pair, 0, sizeof(pair));
    koa_make_parcam(&a, &b, &pair);
    // Map entries do not move when others are added, so the pointer stays valid until Clear.
    return &m_pairs.emplace(key, pair).first->second;
}
