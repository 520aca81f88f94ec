/*
 * Filters a pose by running translation and orientation through separate history-based filters and
 * composing the two outputs. Each part records the measurement, derives a mean speed and a mean
 * offset, turns them into one gain and moves the held value by that fraction towards the
 * measurement. The distance left over is recorded last, so it influences the gain only from the
 * next call on. Until a measurement history is full, input passes through unchanged and no offset
 * is recorded.
 */
#include "tracking/PoseFilterPRISM.h"

#include <algorithm>
#include <cmath>

#include "tracking/RotationStep.h"

namespace {

bool IsValidFramerate(float hz) {
    return std::isfinite(hz) && hz > 0.0f;
}

// n must not be negative: even an empty list would then count as too long and be popped.
template <typename T>
void KeepNewest(std::list<T>& history, int n) {
    while (static_cast<int>(history.size()) > n) {
        history.pop_front();
    }
}

}  // namespace

float PrismGain(float s, float o, float s0, float s1, float o0, float o1) {
    double a = 1.0;
    // Speeds at or above s1 skip the division below, so s1 - s0 cannot be zero there, even when
    // both limits are equal.
    if (!(s >= s1 || o > o1)) {
        const double rs = s > s0 ? (s - s0) / (s1 - s0) : 0.0;
        const double ro = (o0 < o && o < o1) ? (o - o0) / (o1 - o0) : 0.0;
        a = std::max(rs, ro);
    }
    const double pi = 3.141592653589793;
    // A smooth step from 0 at a = 0 to 1 at a = 1.
    return static_cast<float>((1.0 + std::sin(pi * a - pi / 2.0)) / 2.0);
}

// ---- translation ----

void TranslationFilterPRISM::SetSpeedRange(float lower, float upper) {
    speedRange[0] = lower;
    speedRange[1] = upper;
}

void TranslationFilterPRISM::SetOffsetRange(float lower, float upper) {
    offsetRange[0] = lower;
    offsetRange[1] = upper;
}

void TranslationFilterPRISM::SetFramerate(float hz) {
    if (IsValidFramerate(hz)) {
        // The history holds no times, so a new rate also rescales the speed of measurements
        // already stored.
        framerate = hz;
    }
}

void TranslationFilterPRISM::SetNframesTranshist(int n) {
    // Raising the length leaves the history short, so Filter passes input through again until it
    // has refilled.
    nframesTranshist = std::max(n, 1);
    KeepNewest(translations, nframesTranshist);
}

void TranslationFilterPRISM::SetNframesOffsethist(int n) {
    nframesOffsethist = std::max(n, 1);
    KeepNewest(offsets, nframesOffsethist);
}

void TranslationFilterPRISM::Reset() {
    translations.clear();
    offsets.clear();
}

void TranslationFilterPRISM::UpdateMeasurements(const TVector<float>& v) {
    translations.push_back(v);
    KeepNewest(translations, nframesTranshist);
}

void TranslationFilterPRISM::UpdateOffsets(const TVector<float>& v) {
    offsets.push_back(v);
    KeepNewest(offsets, nframesOffsethist);
}

TVector<float> TranslationFilterPRISM::CalcAverageSpeed() const {
    if (translations.empty()) {
        return TVector<float>(0, 0, 0);
    }
    const float n = static_cast<float>(translations.size());
    // Only the oldest and newest entries count, so tremor that returns to its start cancels out.
    // With 30 entries whose ends lie 0.03 m apart, 55 Hz gives 0.03 * 55 / 30 = 0.055 m/s.
    return (translations.back() - translations.front()) * framerate / n;
}

TVector<float> TranslationFilterPRISM::CalcAverageOffset() const {
    TVector<float> sum(0, 0, 0);
    if (offsets.empty()) {
        return sum;
    }
    for (const TVector<float>& offset : offsets) {
        sum += offset;
    }
    return sum / static_cast<float>(offsets.size());
}

TVector<float> TranslationFilterPRISM::Filter(const TVector<float>& v) {
    const TVector<float> prev = filteredTranslation;
    UpdateMeasurements(v);
    const TVector<float> speed = CalcAverageSpeed();
    const TVector<float> offset = CalcAverageOffset();
    if (static_cast<int>(translations.size()) != nframesTranshist) {
        // The history is still filling: pass the measurement through.
        filteredTranslation = v;
        return v;
    }
    const float gain = PrismGain(speed.Length(), offset.Length(), speedRange[0], speedRange[1],
                                 offsetRange[0], offsetRange[1]);
    // Gain 0 keeps the previous output and gain 1 reaches v. The first hold starts from the last
    // measurement passed through.
    filteredTranslation.x = prev.x + (v.x - prev.x) * gain;
    filteredTranslation.y = prev.y + (v.y - prev.y) * gain;
    filteredTranslation.z = prev.z + (v.z - prev.z) * gain;
    UpdateOffsets(v - filteredTranslation);
    return filteredTranslation;
}

// ---- orientation ----

void OrientationFilterPRISM::SetSpeedRange(float lower, float upper) {
    speedRange[0] = lower;
    speedRange[1] = upper;
}

void OrientationFilterPRISM::SetOffsetRange(float lower, float upper) {
    offsetRange[0] = lower;
    offsetRange[1] = upper;
}

void OrientationFilterPRISM::SetFramerate(float hz) {
    if (IsValidFramerate(hz)) {
        framerate = hz;
    }
}

void OrientationFilterPRISM::Reset() {
    // The held orientation needs no clearing: with a short history, the next Filter call
    // overwrites it.
    orientations.clear();
    angleOffsets.clear();
}

void OrientationFilterPRISM::UpdateMeasurements(const TQuaternion<float>& q) {
    orientations.push_back(q);
    KeepNewest(orientations, kHistoryLength);
}

void OrientationFilterPRISM::UpdateOffsets(float degrees) {
    angleOffsets.push_back(degrees);
    KeepNewest(angleOffsets, kHistoryLength);
}

float OrientationFilterPRISM::CalcAverageSpeed() const {
    if (orientations.empty()) {
        return 0.0f;
    }
    float sum = 0.0f;
    auto older = orientations.begin();
    for (auto newer = std::next(older); newer != orientations.end(); ++older, ++newer) {
        sum += newer->GetAngularDifference(*older);
    }
    // Degrees per frame times frames per second, over the history length:
    // the orientation speed range was tuned in these units.
    const float historySeconds =
        static_cast<float>(kHistoryLength / static_cast<double>(framerate));
    // With 30 entries each 1 degree apart at 55 Hz, the sum is 29 and the result 29 / 30 / 0.545,
    // about 1.77.
    return sum / static_cast<float>(orientations.size()) / historySeconds;
}

float OrientationFilterPRISM::CalcAverageOffset() const {
    if (angleOffsets.empty()) {
        return 0.0f;
    }
    float sum = 0.0f;
    for (float offset : angleOffsets) {
        sum += offset;
    }
    return sum / static_cast<float>(angleOffsets.size());
}

TQuaternion<float> OrientationFilterPRISM::Filter(const TMatrix<float>& pose) {
    TQuaternion<float> q = OrientationOfPose(pose);
    // Matching the sign of the newest entry keeps neighbouring quaternions in the history on the
    // same side, since q and -q are the same orientation.
    if (!orientations.empty() && orientations.back().Dot(q) < 0.0f) {
        q = -q;
    }
    const TQuaternion<float> d = GetQDifference(filteredOrientation, q);
    UpdateMeasurements(q);
    const float speed = CalcAverageSpeed();
    const float offset = CalcAverageOffset();
    if (static_cast<int>(orientations.size()) < kHistoryLength) {
        filteredOrientation = q;
        return q;
    }
    const float gain = PrismGain(std::fabs(speed), std::fabs(offset), speedRange[0], speedRange[1],
                                 offsetRange[0], offsetRange[1]);
    // d was formed as q times the inverse of the held orientation, so the scaled step must
    // multiply from the left.
    filteredOrientation = ScaleRotationStep(d, gain) * filteredOrientation;
    UpdateOffsets(q.GetAngularDifference(filteredOrientation));
    return filteredOrientation;
}

// ---- pose ----

void PoseFilterPRISM::Reset() {
    translationFilter.Reset();
    orientationFilter.Reset();
}

void PoseFilterPRISM::SetTranslationSpeedRange(float lower, float upper) {
    translationFilter.SetSpeedRange(lower, upper);
}

void PoseFilterPRISM::SetTranslationOffsetRange(float lower, float upper) {
    translationFilter.SetOffsetRange(lower, upper);
}

void PoseFilterPRISM::SetOrientationSpeedRange(float lower, float upper) {
    orientationFilter.SetSpeedRange(lower, upper);
}

void PoseFilterPRISM::SetOrientationOffsetRange(float lower, float upper) {
    orientationFilter.SetOffsetRange(lower, upper);
}

void PoseFilterPRISM::SetFramerate(float hz) {
    translationFilter.SetFramerate(hz);
    orientationFilter.SetFramerate(hz);
}

TMatrix<float> PoseFilterPRISM::Filter(const TMatrix<float>& pose) {
    if (!IsFinitePose(pose)) {
        return pose;
    }
    const TVector<float> t = translationFilter.Filter(pose.GetTranslation());
    const TQuaternion<float> q = orientationFilter.Filter(pose);
    return ComposePose(q, t);
}

TQuaternion<float> GetQDifference(const TQuaternion<float>& a, const TQuaternion<float>& b) {
    // For unit quaternions the dot product is the real part of b times inverse(a). Keeping it
    // non-negative limits the step to 180 degrees; otherwise a scaled step could go the long way
    // round.
    const TQuaternion<float> aligned = a.Dot(b) < 0.0f ? -a : a;
    return b * aligned.GetInverse();
}
