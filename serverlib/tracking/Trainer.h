#pragma once
// Learns a new rigid target from the live 3D points while the user moves it
// in front of the cameras. The tracking server core calls Run once per camera
// frame in training mode, on its processing thread and under its processing
// lock, and afterwards reads `model` and `dataPoints` directly.

#include <memory>
#include <string>
#include <vector>

#include "cameras/Point3D.h"
#include "foundation/TVector.h"
#include "protocol/DataPoint.h"
#include "tracking/TrainerModel.h"

class PointDetector;

class Trainer {
public:
    Trainer();
    ~Trainer();
    Trainer(const Trainer&) = delete;
    Trainer& operator=(const Trainer&) = delete;

    // Starts a new training with an empty model.
    void Init();

    // One training step: predicts the model's markers, lets the detector find
    // the frame's points with them, and learns from the detector's points.
    void Run(PointDetector* detector);

    // The steps of Run after the detector: updates the model from the frame's
    // points (whose ids and ages may change when an occluded model point is
    // re-identified), feeds the model's pose to the predictor and fills
    // `dataPoints`.
    void ProcessFrame(std::vector<Point3D>& points);

    // Stores the model in the model database; false with fewer than 3 model
    // points or when the database refuses the name.
    bool SaveModel(const std::string& name);

    // Fills `predictedMarkers` with the model points at the predicted pose,
    // or leaves it empty while there is no valid prediction.
    void PredictPoints();

    std::unique_ptr<TrainerModel> model;
    std::vector<TVector<float>> predictedMarkers;
    // The frame's points followed for more than 10 frames, in frame order.
    std::vector<DataPoint> dataPoints;
};
