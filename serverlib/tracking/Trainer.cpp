/*
 * Drives one training frame as a loop between detector, model and predictor. The model points at
 * the predicted pose are handed to the detector, the points it finds update the model, and the
 * pose that results feeds the prediction for the next frame.
 */
#include "tracking/Trainer.h"

#include "cameras/PointDetector.h"
#include "tracking/RotationStep.h"

Trainer::Trainer() : model(std::make_unique<TrainerModel>()) {}

Trainer::~Trainer() = default;

void Trainer::Init() {
    model->Reset();
}

bool Trainer::SaveModel(const std::string& name) {
    return model->SaveModel(name);
}

void Trainer::PredictPoints() {
    predictedMarkers.clear();
    PosePredictor& predictor = model->pointModel.predictor;
    predictor.SetModelPoints(model->GetModelPoints());
    if (predictor.Predict()) {
        predictedMarkers = predictor.predictedPoints;
    }
}

void Trainer::Run(PointDetector* detector) {
    if (detector == nullptr) return;  // no cameras, no frame to learn from
    PredictPoints();
    detector->Find3DPoints(predictedMarkers);
    ProcessFrame(detector->points);
}

void Trainer::ProcessFrame(std::vector<Point3D>& points) {
    // The order matters: this call sets the seen marks and the id index that the next two calls
    // read.
    model->UpdateEdges(points);
    model->RemoveTemporary();
    if (model->CalcOccluded(points)) {
        model->AddNewPoints(points);
        model->UpdateMatrix(points);
    }

    // `pose` maps the frame into the model; the predictor follows the
    // model's pose in the frame, its inverse.
    PointModel& pointModel = model->pointModel;
    if (IsFinitePose(pointModel.pose)) {
        TMatrix<float> modelInFrame = pointModel.pose;
        // Inverts a copy, so the model keeps its frame-to-model pose.
        modelInFrame.Inverse();
        pointModel.predictor.UpdateMeasurement(modelInFrame);
    }

    dataPoints.clear();
    for (const Point3D& p : points) {
        // Ages are read after CalcOccluded may have changed them; age 10 is skipped, 11 is
        // reported.
        if (p.age <= TrainerModel::kNewPointAge) continue;
        DataPoint d;
        d.position = p.position;
        d.id = p.id;
        d.residual = static_cast<double>(p.rowDistance);
        dataPoints.push_back(d);
    }
}
