#pragma once
// The point detector's parameters in each processing mode. The processing
// thread derives them from the cameras' image height and the tracker settings
// whenever it (re)initialises, and hands the point detector the set of the
// mode it enters:
//   - tracking: the tracking stereo and frame-to-frame parameters, no
//     clustering, the maximum blob count and the blob detection method;
//   - training: a stereo band half as wide, a stricter frame-to-frame
//     threshold and clustering of each pair's points, which drops stray
//     points that cannot belong to the target being trained;
//   - image mode and the modes without frame work: the tracking parameters
//     and no clustering, with a blob limit so high that every marker of a
//     camera image is reported.
//
// Settings read (section "Tracking" of the tracker settings): StereoEpiError
// (both stereo bands), FrameToFrameDistance (sigma of both frame parameter
// sets), MaximumBlobs and BlobDetectionMethod.

#include "cameras/FrameCorrespondence.h"
#include "cameras/ICameraPlugin.h"
#include "cameras/StereoCorrespondence.h"

class PointDetector;

class DetectorModeSettings {
public:
    // The values before anything is derived: those of a thread without a
    // camera plug-in and without settings.
    DetectorModeSettings();

    // Derives both parameter sets for the plug-in's cameras (null: no
    // plug-in) and reads the settings. A missing MaximumBlobs or
    // BlobDetectionMethod setting keeps the current value.
    void Derive(Norvek::ICameraPlugin* plugin);
    // The same for cameras whose images are imageHeight pixels high.
    void DeriveForImageHeight(int imageHeight);

    void ApplyTrackingSettings(PointDetector& detector) const;
    void ApplyTrainingSettings(PointDetector& detector) const;
    void ApplyImageModeSettings(PointDetector& detector) const;

    StereoCorrespondence::Params trackingStereoParams;
    StereoCorrespondence::Params trainingStereoParams;
    FrameCorrespondence::Params trackingFrameParams;
    FrameCorrespondence::Params trainingFrameParams;
    unsigned maxNumberBlobs = kDefaultMaxBlobs;
    int blobDetectionMethod = 0;

    // Stereo band per pixel of image height, pixels.
    static constexpr float kTrackingEpiErrorPerRow = 0.0085f;
    static constexpr float kTrainingEpiErrorPerRow = 0.00425f;
    // Stereo band without a camera plug-in, pixels.
    static constexpr float kEpiErrorWithoutCameras = 4.0f;
    static constexpr float kDefaultFrameSigma = 0.004f;
    static constexpr double kTrackingFrameThreshold = 0.1;
    static constexpr double kTrainingFrameThreshold = 0.7;
    static constexpr unsigned kDefaultMaxBlobs = 200;
    static constexpr unsigned kImageModeMaxBlobs = 100000;

private:
    // Reads the settings over the image-derived stereo bands.
    void DeriveFromSettings(float trackingEpiError, float trainingEpiError);
    void SetParams(float trackingEpiError, float trainingEpiError, float sigma);
    static StereoCorrespondence::Params StereoParams(float epiError);
    static FrameCorrespondence::Params FrameParams(float sigma, double threshold);
    // The settings the three modes share, with each mode's own values.
    void Apply(PointDetector& detector, const StereoCorrespondence::Params& stereo,
               const FrameCorrespondence::Params& frame, bool cluster, unsigned maxBlobs) const;
};
