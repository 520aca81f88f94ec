/*
 * Splits a pose into translation and quaternion, runs an independent scalar smoother over each of
 * the seven components and composes the results into a new pose. Each smoother keeps two running
 * values and extrapolates its output from them. No times are stored, so the response depends on
 * the number of poses filtered, not on the time between them.
 */
#include "tracking/PoseFilterDESP.h"

#include "tracking/RotationStep.h"

DESP::DESP(double a) {
    SetAlpha(a);
}

void DESP::SetAlpha(double a) {
    alpha = a;
    Reset();
}

void DESP::Reset() {
    smoothed1 = 1e6;
    smoothed2 = 1e6;
}

// Smooths the input, smooths that result again, and returns twice the first minus the second to
// make up for part of the lag. With alpha 0.3, a first input of 10 seeds both values and returns
// 10; a following 20 gives 13 and 10.9, so 15.1 comes out.
double DESP::Filter(double value) {
    const bool hasState = !(smoothed1 > kNoState);
    const double previous1 = hasState ? smoothed1 : value;
    const double previous2 = hasState ? smoothed2 : value;
    smoothed1 = alpha * value + (1.0 - alpha) * previous1;
    smoothed2 = alpha * smoothed1 + (1.0 - alpha) * previous2;
    return 2.0 * smoothed1 - smoothed2;
}

TranslationFilterDESP::TranslationFilterDESP(double alpha) {
    SetAlpha(alpha);
}

void TranslationFilterDESP::SetAlpha(double alpha) {
    x.SetAlpha(alpha);
    y.SetAlpha(alpha);
    z.SetAlpha(alpha);
}

void TranslationFilterDESP::Reset() {
    x.Reset();
    y.Reset();
    z.Reset();
}

TVector<float> TranslationFilterDESP::Filter(const TVector<float>& v) {
    return TVector<float>(static_cast<float>(x.Filter(v.x)), static_cast<float>(y.Filter(v.y)),
                          static_cast<float>(z.Filter(v.z)));
}

OrientationFilterDESP::OrientationFilterDESP(double alpha) {
    SetAlpha(alpha);
}

void OrientationFilterDESP::SetAlpha(double alpha) {
    w.SetAlpha(alpha);
    x.SetAlpha(alpha);
    y.SetAlpha(alpha);
    z.SetAlpha(alpha);
}

void OrientationFilterDESP::Reset() {
    w.Reset();
    x.Reset();
    y.Reset();
    z.Reset();
}

TQuaternion<float> OrientationFilterDESP::Filter(const TQuaternion<float>& q) {
    TQuaternion<float> input = q;
    // All four scalars advance together, so w alone tells whether there is state; without state
    // the placeholder values must not enter the dot product.
    if (w.smoothed1 < DESP::kNoState) {
        const double dot =
            w.smoothed1 * q.w + x.smoothed1 * q.x + y.smoothed1 * q.y + z.smoothed1 * q.z;
        if (dot < 0.0) {
            input = -q;
        }
    }
    TQuaternion<float> result(
        static_cast<float>(w.Filter(input.w)), static_cast<float>(x.Filter(input.x)),
        static_cast<float>(y.Filter(input.y)), static_cast<float>(z.Filter(input.z)));
    // Smoothing the components separately does not preserve unit length. The stored state stays
    // unnormalised.
    result.Normalize();
    return result;
}

PoseFilterDESP::PoseFilterDESP() = default;

PoseFilterDESP::PoseFilterDESP(double positionAlpha, double orientationAlpha) {
    translationFilter.SetAlpha(positionAlpha);
    orientationFilter.SetAlpha(orientationAlpha);
}

void PoseFilterDESP::SetPositionAlpha(double alpha) {
    translationFilter.SetAlpha(alpha);
}

void PoseFilterDESP::SetOrientationAlpha(double alpha) {
    orientationFilter.SetAlpha(alpha);
}

void PoseFilterDESP::Reset() {
    translationFilter.Reset();
    orientationFilter.Reset();
}

TMatrix<float> PoseFilterDESP::Filter(const TMatrix<float>& pose) {
    if (!IsFinitePose(pose)) {
        return pose;
    }
    const TVector<float> t = translationFilter.Filter(pose.GetTranslation());
    const TQuaternion<float> q = orientationFilter.Filter(OrientationOfPose(pose));
    return ComposePose(q, t);
}
