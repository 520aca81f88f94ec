#include "pool/PositionKalmanFilter.h"

#include <cmath>

namespace {

// Standard deviations of the process noise: position, then velocity. The
// same noise is added at every step, whatever the interval.
constexpr double kPositionProcessDeviation = 1e-4;
constexpr double kVelocityProcessDeviation = 1e-3;
// Standard deviation of the initial covariance, for both parts of the state.
constexpr double kInitialDeviation = 0.0;

bool IsFinite(const TVector<float>& point) {
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

}  // namespace

PositionKalmanFilter::PositionKalmanFilter(double measurementNoise)
    : m_positionProcessVariance(kPositionProcessDeviation * kPositionProcessDeviation),
      m_velocityProcessVariance(kVelocityProcessDeviation * kVelocityProcessDeviation),
      m_initialPositionVariance(kInitialDeviation * kInitialDeviation),
      m_initialVelocityVariance(kInitialDeviation * kInitialDeviation) {
    SetMeasurementNoise(measurementNoise);
}

void PositionKalmanFilter::SetMeasurementNoise(double measurementNoise) {
    m_measurementVariance = measurementNoise * measurementNoise;
    for (Axis& axis : m_axes) axis = Axis();
    m_needsInitialisation = true;
}

TVector<float> PositionKalmanFilter::Update(const TVector<float>& point, double dt) {
    // A measurement or interval that is not a finite number would turn the
    // state into NaN for the rest of the track: the step is left out and the
    // last filtered position (or, before any, the point itself) returned.
    if (!IsFinite(point) || !std::isfinite(dt)) {
        if (m_needsInitialisation) return TVector<float>(point.x, point.y, point.z);
        return Position();
    }
    const double z[kAxes] = {point.x, point.y, point.z};
    if (m_needsInitialisation) {
        for (int i = 0; i < kAxes; ++i) {
            m_axes[i] = Axis();
            m_axes[i].position = z[i];
            m_axes[i].pp = m_initialPositionVariance;
            m_axes[i].vv = m_initialVelocityVariance;
        }
        m_needsInitialisation = false;
    }
    for (int i = 0; i < kAxes; ++i) Step(m_axes[i], z[i], dt);
    return Position();
}

TVector<float> PositionKalmanFilter::Predict(double dt) const {
    float predicted[kAxes];
    for (int i = 0; i < kAxes; ++i) {
        predicted[i] = static_cast<float>(m_axes[i].position + m_axes[i].velocity * dt);
    }
    return TVector<float>(predicted[0], predicted[1], predicted[2]);
}

void PositionKalmanFilter::Step(Axis& axis, double z, double dt) const {
    // Prediction: x- = A x, P- = A P At + Q with A = [[1, dt], [0, 1]].
    const double position = axis.position + axis.velocity * dt;
    const double velocity = axis.velocity;
    const double pp =
        axis.pp + dt * (axis.pv + axis.pv) + dt * dt * axis.vv + m_positionProcessVariance;
    const double pv = axis.pv + dt * axis.vv;
    const double vv = axis.vv + m_velocityProcessVariance;

    // Correction with H = [1 0]: S = pp + r stays above 0 through the
    // process noise; K = P- Ht / S; P = (I - K H) P-.
    const double innovationVariance = pp + m_measurementVariance;
    const double positionGain = pp / innovationVariance;
    const double velocityGain = pv / innovationVariance;
    const double innovation = z - position;
    axis.position = position + positionGain * innovation;
    axis.velocity = velocity + velocityGain * innovation;
    axis.pp = (1.0 - positionGain) * pp;
    axis.pv = (1.0 - positionGain) * pv;
    axis.vv = vv - velocityGain * pv;
}

TVector<float> PositionKalmanFilter::Position() const {
    return TVector<float>(static_cast<float>(m_axes[0].position),
                          static_cast<float>(m_axes[1].position),
                          static_cast<float>(m_axes[2].position));
}
