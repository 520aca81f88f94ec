#include "pool/PositionKalmanFilter.h"

#include <cmath>

namespace {

// Standard deviations of the process noise: position, then velocity. The
// same noise is added at every step, whatever the interval.
constexpr double kPositionProcessDeviation = 1e-4;
constexpr double kVelocityProcessDeviation = 1e-3;

bool IsFinite(const TVector<float>& point) {
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

}  // namespace

PositionKalmanFilter::PositionKalmanFilter(double measurementNoise) {
    for (int i = 0; i < kStateSize; ++i) {
        m_processDeviation[i] =
            i < kMeasurementSize ? kPositionProcessDeviation : kVelocityProcessDeviation;
        m_initialDeviation[i] = 0.0;
    }
    SetMeasurementNoise(measurementNoise);
}

void PositionKalmanFilter::SetMeasurementNoise(double measurementNoise) {
    for (double& deviation : m_measurementDeviation) {
        deviation = measurementNoise;
    }
    m_state.ReSize(kStateSize);
    m_state = 0.0;
    m_covariance.ReSize(kStateSize, kStateSize);
    m_covariance = 0.0;
    m_measurement.ReSize(kMeasurementSize, kStateSize);
    m_measurement = 0.0;
    for (int i = 1; i <= kMeasurementSize; ++i) {
        m_measurement(i, i) = 1.0;
    }
    m_processNoise.ReSize(kStateSize);
    m_initialCovariance.ReSize(kStateSize);
    for (int i = 1; i <= kStateSize; ++i) {
        m_processNoise(i) = m_processDeviation[i - 1] * m_processDeviation[i - 1];
        m_initialCovariance(i) = m_initialDeviation[i - 1] * m_initialDeviation[i - 1];
    }
    m_measurementNoise.ReSize(kMeasurementSize);
    for (int i = 1; i <= kMeasurementSize; ++i) {
        m_measurementNoise(i) = m_measurementDeviation[i - 1] * m_measurementDeviation[i - 1];
    }
    m_predictedState.ReSize(kStateSize);
    m_predictedState = 0.0;
    m_predictedCovariance.ReSize(kStateSize, kStateSize);
    m_predictedCovariance = 0.0;
    m_gain.ReSize(kStateSize, kMeasurementSize);
    m_gain = 0.0;
    m_needsInitialisation = true;
}

TVector<float> PositionKalmanFilter::Update(const TVector<float>& point, double dt) {
    // A measurement or interval that is not a finite number would turn the
    // state into NaN for the rest of the track: the step is left out and the
    // last filtered position (or, before any, the point itself) returned.
    if (!IsFinite(point) || !std::isfinite(dt)) {
        if (m_needsInitialisation) {
            return TVector<float>(point.x, point.y, point.z);
        }
        return TVector<float>(static_cast<float>(m_state(1)), static_cast<float>(m_state(2)),
                              static_cast<float>(m_state(3)));
    }
    NEWMAT::ColumnVector z(kMeasurementSize);
    z(1) = point.x;
    z(2) = point.y;
    z(3) = point.z;
    Step(z, dt);
    return TVector<float>(static_cast<float>(m_state(1)), static_cast<float>(m_state(2)),
                          static_cast<float>(m_state(3)));
}

TVector<float> PositionKalmanFilter::Predict(double dt) const {
    const NEWMAT::ColumnVector predicted = Transition(dt) * m_state;
    return TVector<float>(static_cast<float>(predicted(1)), static_cast<float>(predicted(2)),
                          static_cast<float>(predicted(3)));
}

NEWMAT::Matrix PositionKalmanFilter::Transition(double dt) {
    NEWMAT::Matrix transition(kStateSize, kStateSize);
    transition = 0.0;
    for (int i = 1; i <= kStateSize; ++i) {
        transition(i, i) = 1.0;
    }
    for (int i = 1; i <= kMeasurementSize; ++i) {
        transition(i, i + kMeasurementSize) = dt;
    }
    return transition;
}

void PositionKalmanFilter::PredictStep(double dt) {
    const NEWMAT::Matrix transition = Transition(dt);
    m_predictedState = transition * m_state;
    m_predictedCovariance = transition * m_covariance * transition.t() + m_processNoise;
}

void PositionKalmanFilter::CorrectStep(const NEWMAT::ColumnVector& z) {
    // S stays invertible: the process noise keeps its position part above 0.
    const NEWMAT::Matrix innovationCovariance =
        m_measurement * m_predictedCovariance * m_measurement.t() + m_measurementNoise;
    m_gain = m_predictedCovariance * m_measurement.t() * innovationCovariance.i();
    m_state = m_predictedState + m_gain * (z - m_measurement * m_predictedState);
    NEWMAT::IdentityMatrix identity(kStateSize);
    m_covariance = (identity - m_gain * m_measurement) * m_predictedCovariance;
}

void PositionKalmanFilter::Step(const NEWMAT::ColumnVector& z, double dt) {
    if (m_needsInitialisation) {
        m_state = 0.0;
        for (int i = 1; i <= kMeasurementSize; ++i) {
            m_state(i) = z(i);
        }
        m_covariance = m_initialCovariance;
        m_needsInitialisation = false;
    }
    PredictStep(dt);
    CorrectStep(z);
}
