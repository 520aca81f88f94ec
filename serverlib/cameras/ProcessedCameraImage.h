#pragma once
// One camera as the point detector sees it: its camera model and calibration
// file, the markers of the current frame, their raw and corrected 2D
// positions, the rectified positions written by the camera pair being
// processed, and an optional recording of raw 2D frames that can be written
// to and read from dataset files.
//
// Dataset file: binary, machine byte order, no header; a sequence of frames,
// each a signed 32-bit point count n followed by n (x, y) pairs of 32-bit
// floats.

#include <string>
#include <vector>

#include "cameras/CameraModel.h"
#include "cameras/GreyscaleImage.h"
#include "cameras/Marker.h"
#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"

class ProcessedCameraImage {
public:
    explicit ProcessedCameraImage(int index);
    ~ProcessedCameraImage();
    ProcessedCameraImage(const ProcessedCameraImage&) = delete;
    ProcessedCameraImage& operator=(const ProcessedCameraImage&) = delete;

    // Loads the calibration file at `path` into the camera model. False when
    // the path is empty (with a message), when no file exists there (silently;
    // the model stays as it was) or when the file cannot be read (with a
    // message). `calibrated` tells the result.
    bool CameraInput(const std::string& path);

    // Takes the frame's markers, keeps the first `maximum` of them (all when
    // there are not more), and corrects their positions.
    void SetMarkers(const std::vector<Marker>& markers, int maximum);

    // Removes the lens distortion from rawPoints into correctedPoints.
    void DoCorrectPoints();

    // Empties rawPoints and markers; the corrected and rectified points keep
    // the last frame until the next correction or rectification.
    void Clear();

    // The camera's pose in the unit (camera to unit), row-major.
    void GetExtrinsicParameters(TMatrix<float>& out) const;
    // Gives the camera model a new pose and rewrites the calibration file
    // with the whole model. False when the file could not be written (it then
    // holds the old calibration).
    bool SetExtrinsicParameters(const TMatrix<float>& m);
    // The content of the calibration file with the camera model at pose `m`;
    // the model itself keeps its pose.
    std::string CalibrationWithPose(const TMatrix<float>& m) const;
    // Reads the factory copy of the calibration file (path + ".fd"). False,
    // with `error` naming why, without a calibration file name or when the
    // copy is missing or cannot be read.
    bool ReadFactoryCalibration(std::string& content, std::string* error = nullptr) const;
    // Replaces the calibration file with its factory copy; the model is not
    // reloaded. False, with `error` naming why, when there is no factory
    // copy (nothing changes then) or the file could not be written (it keeps
    // its old content).
    bool SetCalibrationDefault(std::string* error = nullptr);

    // Appends a copy of rawPoints to the recorded frames.
    void Save2DPoints();
    // Makes recorded frame `frame` the raw points and corrects them; false
    // (nothing changes) when no such frame is recorded.
    bool Get2DPoints(int frame);
    int RecordedFrameCount() const { return static_cast<int>(recordedFrames.size()); }

    // Writes every recorded frame to the dataset file at `path`. False, with
    // `error` filled, when the file cannot be written.
    bool WriteDataset(const char* path, std::string* error = nullptr);
    // Appends the frames of the dataset file at `path` to the recorded
    // frames. A file that cannot be opened changes nothing; a file that is not
    // a whole sequence of valid frames also changes nothing. False, with
    // `error` filled, in both cases.
    bool ReadDataset(const char* path, std::string* error = nullptr);
    // Reads the first frame of the dataset file at `path` into rawPoints and
    // corrects it; false (nothing changes, `error` filled) when no valid
    // frame can be read.
    bool Read2DPoints(const char* path, std::string* error = nullptr);

    int index;
    // The camera image the 2D points belong to; not owned. Nothing in the
    // tracking core sets it; users of the image size fall back to the camera
    // model's size while it is null.
    GreyscaleImage* image = nullptr;
    KOA_CAMERA camera;
    std::vector<TPoint<float>> rawPoints;
    std::vector<TPoint<float>> correctedPoints;
    std::vector<TPoint<float>> rectifiedPoints;
    std::vector<Marker> markers;
    std::vector<std::vector<TPoint<float>>> recordedFrames;
    std::string calibrationPath;
    bool calibrated = false;
};
