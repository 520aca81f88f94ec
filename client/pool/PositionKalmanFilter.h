#pragma once
// Smooths and predicts the 3D position of one marker: a linear Kalman filter
// with a constant-velocity motion model. The state is position and velocity
// (metres, metres per second); the measurement is the position. Intervals
// are in seconds. A value type: copying a filter copies its whole state.

#include <newmat.h>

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
    static constexpr int kStateSize = 6;
    static constexpr int kMeasurementSize = 3;

    // The constant-velocity transition over `dt`: each position moves by its
    // velocity times dt, the velocity is kept.
    static NEWMAT::Matrix Transition(double dt);

    // Predicts state and covariance over `dt` into m_predictedState and
    // m_predictedCovariance.
    void PredictStep(double dt);
    // Corrects the prediction with the measured position `z`.
    void CorrectStep(const NEWMAT::ColumnVector& z);
    void Step(const NEWMAT::ColumnVector& z, double dt);

    double m_processDeviation[kStateSize];
    double m_measurementDeviation[kMeasurementSize];
    double m_initialDeviation[kStateSize];

    NEWMAT::ColumnVector m_state;                // x: px, py, pz, vx, vy, vz
    NEWMAT::Matrix m_covariance;                 // P
    NEWMAT::Matrix m_measurement;                // H = [I3 0]
    NEWMAT::DiagonalMatrix m_processNoise;       // Q
    NEWMAT::DiagonalMatrix m_measurementNoise;   // R
    NEWMAT::DiagonalMatrix m_initialCovariance;  // P0
    NEWMAT::ColumnVector m_predictedState;       // x- of the last step
    NEWMAT::Matrix m_predictedCovariance;        // P- of the last step
    NEWMAT::Matrix m_gain;                       // K of the last step
    bool m_needsInitialisation = true;
};
