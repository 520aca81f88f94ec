#pragma once
// Smooths and predicts the 3D position of one marker: a linear Kalman filter
// with a constant-velocity motion model. The state is position and velocity
// (metres, metres per second); the measurement is the position. Intervals
// are in seconds. A value type: copying a filter copies its whole state.
//
// The six-value state, its 6x6 covariance and the 3x6 measurement matrix
// [I 0] are stored as three independent axes: with diagonal process,
// measurement and initial covariances and a transition that moves each
// position by its own velocity only, the covariance never couples two axes,
// so every 6x6 product reduces exactly to a 2x2 one per axis. The results
// are those of the full matrix form (double precision throughout), without
// its per-step temporaries: the pool runs one filter per merged marker on
// every frame.

#include "foundation/TVector.h"

class PositionKalmanFilter {
public:
    // Process noise: 1e-4 per position and 1e-3 per velocity value (standard
    // deviations), the measurement noise `measurementNoise` per axis, and an
    // initial covariance of 0.
    explicit PositionKalmanFilter(double measurementNoise);

    // Sets the measurement noise of every axis and starts the filter afresh:
    // the next Update takes its position from the measurement, at zero
    // velocity.
    void SetMeasurementNoise(double measurementNoise);

    // One filter step with `point` measured `dt` seconds after the previous
    // step; returns the filtered position (w = 1). A point or interval that
    // is not finite is not taken in: the result is the last filtered
    // position, or the point itself before the first step.
    TVector<float> Update(const TVector<float>& point, double dt);

    // The position `dt` seconds after the last step; the filter's state does
    // not change.
    TVector<float> Predict(double dt) const;

private:
    static constexpr int kAxes = 3;

    // One axis: position and velocity, and their covariance
    // [[pp, pv], [pv, vv]].
    struct Axis {
        double position = 0.0;
        double velocity = 0.0;
        double pp = 0.0;
        double pv = 0.0;
        double vv = 0.0;
    };

    // Predicts over `dt`, then corrects with the measured position `z`.
    void Step(Axis& axis, double z, double dt) const;
    TVector<float> Position() const;

    double m_positionProcessVariance;
    double m_velocityProcessVariance;
    double m_measurementVariance = 0.0;
    double m_initialPositionVariance;
    double m_initialVelocityVariance;
    Axis m_axes[kAxes];
    bool m_needsInitialisation = true;
};
