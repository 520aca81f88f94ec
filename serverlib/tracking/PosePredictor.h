#pragma once
// Extrapolates the pose of one target from its last measured poses to the
// present moment and places the target's model points at the predicted pose.
// The owner calls Predict before a frame's points are computed and hands the
// predicted marker positions to the point detector while `valid` is true;
// after a pose has been measured it calls UpdateMeasurement.
//
// Translation is carried on with the velocity between the two newest
// measurements over the time since the newest one; orientation is turned on
// once more by the rotation between the two newest measurements, whatever
// the elapsed time. Times are wall-clock seconds.

#include <array>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"

struct PoseMeasurement {
    double measureTime = 0.0;  // seconds since the epoch; 0 = no measurement yet
    TMatrix<float> measuredPose = TMatrix<float>::Identity();
};

class PosePredictor {
public:
    // Measurements may be at most this far apart, and the newest at most
    // this far behind the moment of prediction, for a valid prediction.
    static constexpr double kMaxMeasurementAge = 0.1;

    PosePredictor() = default;
    explicit PosePredictor(const std::vector<TVector<float>>& modelPoints);

    // Replaces the model points; `predictedPoints` follows their count (new
    // entries (0, 0, 0, 1)). The measurements stay.
    void SetModelPoints(const std::vector<TVector<float>>& modelPoints);

    // Drops the oldest measurement and stores (time, pose) as the newest;
    // the first form takes the wall clock.
    void UpdateMeasurement(const TMatrix<float>& pose);
    void UpdateMeasurement(const TMatrix<float>& pose, double time);

    // Decides `valid`, then always recomputes `predictedPose` and
    // `predictedPoints`; returns `valid`. The first form predicts for the
    // wall clock's present moment.
    bool Predict();
    bool Predict(double now);

    // The two steps of Predict, for the moment of the last Predict.
    void PredictPose();
    void PredictPoints();

    // Translation velocity from a to b in metres per second; zero when the
    // two are less than a microsecond apart.
    static TVector<float> GetSpeed(const PoseMeasurement& a, const PoseMeasurement& b);

    // Seconds since the epoch from the time of day, microsecond resolution.
    static double WallClock();

    std::array<PoseMeasurement, 3> measurements{};  // oldest first
    TMatrix<float> predictedPose = TMatrix<float>::Identity();
    std::vector<TVector<float>> modelPoints;
    std::vector<TVector<float>> predictedPoints;  // same order and length as modelPoints
    bool valid = false;

private:
    double predictionTime = 0.0;  // the moment of the last Predict
};
