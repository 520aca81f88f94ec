#include "tracking/PosePredictor.h"

#include <sys/time.h>

#include "foundation/TQuaternion.h"
#include "tracking/RotationStep.h"

PosePredictor::PosePredictor(const std::vector<TVector<float>>& points)
    : modelPoints(points), predictedPoints(points.size()) {}

void PosePredictor::SetModelPoints(const std::vector<TVector<float>>& points) {
    modelPoints = points;
    predictedPoints.resize(points.size());
}

void PosePredictor::UpdateMeasurement(const TMatrix<float>& pose) {
    UpdateMeasurement(pose, WallClock());
}

void PosePredictor::UpdateMeasurement(const TMatrix<float>& pose, double time) {
    measurements[0] = measurements[1];
    measurements[1] = measurements[2];
    measurements[2].measureTime = time;
    measurements[2].measuredPose = pose;
}

bool PosePredictor::Predict() {
    return Predict(WallClock());
}

bool PosePredictor::Predict(double now) {
    predictionTime = now;
    const PoseMeasurement& m0 = measurements[0];
    const PoseMeasurement& m1 = measurements[1];
    const PoseMeasurement& m2 = measurements[2];
    // Three measurements are needed, the newest must be recent, and the two
    // that the extrapolation uses must not straddle a gap: after a gap their
    // velocity and rotation would describe the whole gap as if it were one
    // frame, and the prediction would overshoot far.
    valid = m0.measureTime != 0.0 && now - m2.measureTime <= kMaxMeasurementAge &&
            m2.measureTime - m1.measureTime <= kMaxMeasurementAge;
    PredictPose();
    PredictPoints();
    return valid;
}

void PosePredictor::PredictPose() {
    const PoseMeasurement& m1 = measurements[1];
    const PoseMeasurement& m2 = measurements[2];

    const TVector<float> v = GetSpeed(m1, m2);
    const float dt = static_cast<float>(predictionTime - m2.measureTime);
    const TVector<float> translation = m2.measuredPose.GetTranslation() + v * dt;

    TQuaternion<float> q1 = OrientationOfPose(m1.measuredPose);
    const TQuaternion<float> q2 = OrientationOfPose(m2.measuredPose);
    if (q1.Dot(q2) < 0.0f) {
        q1 = -q1;
    }
    const TQuaternion<float> conj1(q1.w, -q1.x, -q1.y, -q1.z);
    // d turns q1 into q2; doubling it from q1 lands one step beyond q2.
    const TQuaternion<float> d = conj1 * q2;
    const TQuaternion<float> p = q1 * ScaleRotationStep(d, 2.0f);
    predictedPose = ComposePose(p, translation);
}

void PosePredictor::PredictPoints() {
    for (size_t i = 0; i < modelPoints.size(); ++i) {
        predictedPoints[i] = predictedPose.TransformPoint(modelPoints[i]);
    }
}

TVector<float> PosePredictor::GetSpeed(const PoseMeasurement& a, const PoseMeasurement& b) {
    const double dt = b.measureTime - a.measureTime;
    if (dt < 1e-6) {
        return TVector<float>(0, 0, 0);
    }
    const TMatrix<float>& pa = a.measuredPose;
    const TMatrix<float>& pb = b.measuredPose;
    return TVector<float>(static_cast<float>((pb.m[3] - pa.m[3]) / dt),
                          static_cast<float>((pb.m[7] - pa.m[7]) / dt),
                          static_cast<float>((pb.m[11] - pa.m[11]) / dt));
}

double PosePredictor::WallClock() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}
