#pragma once
// Rectified stereo pairs of two camera slots, built once and kept until the
// camera models change.

#include <map>
#include <utility>

#include "cameras/StereoRectification.h"
#include "pool/registration/CameraSlots.h"

class StereoPairCache {
public:
    // minBaseline: two cameras whose centres are closer than this (metres)
    // make no pair; 0 accepts every pair.
    explicit StereoPairCache(double minBaseline = 0.0) : m_minBaseline(minBaseline) {}

    // The rectified pair of slot `first` (camera 0) and slot `second`
    // (camera 1), built on first use. None when the cameras stand too close
    // together, or when either slot has no focal length (a camera that
    // belongs to no camera group), which has no rectification.
    const KOA_PAR_CAMERA* Get(const CameraSlots& cameras, unsigned first, unsigned second);

    void Clear() { m_pairs.clear(); }

private:
    double m_minBaseline;
    std::map<std::pair<unsigned, unsigned>, KOA_PAR_CAMERA> m_pairs;
};
