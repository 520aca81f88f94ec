/*
 * Turns an image height and the tracker settings into four parameter sets, then copies the set of
 * a mode into a point detector. Each derivation picks fallback stereo bands, lets the
 * configuration override them and rebuilds all four sets through SetParams. Deriving does not
 * touch a detector, so new values reach it only with the next Apply call.
 */
#include "cameras/DetectorModeSettings.h"

#include "cameras/PointDetector.h"
#include "foundation/TrackerConfig.h"

namespace {

// Frame-to-frame matching by auction in every mode.
const int kAuctionMatching = 1;

}  // namespace

DetectorModeSettings::DetectorModeSettings() {
    // Only the four parameter sets are filled here; the blob limit and detection method come from
    // their member initialisers.
    SetParams(kEpiErrorWithoutCameras, kEpiErrorWithoutCameras, kDefaultFrameSigma);
}

void DetectorModeSettings::Derive(Norvek::ICameraPlugin* plugin) {
    if (plugin == nullptr) {
        DeriveFromSettings(kEpiErrorWithoutCameras, kEpiErrorWithoutCameras);
    } else {
        DeriveForImageHeight(plugin->GetImageHeight());
    }
}

void DetectorModeSettings::DeriveForImageHeight(int imageHeight) {
    const float rows = static_cast<float>(imageHeight);
    // For 480 rows this gives a tracking band of 4.08 pixels and a training band of 2.04.
    DeriveFromSettings(rows * kTrackingEpiErrorPerRow, rows * kTrainingEpiErrorPerRow);
}

void DetectorModeSettings::DeriveFromSettings(float tracking, float training) {
    TrackerConfig& config = TrackerConfig::Inst();
    // Restarts from the default on each derivation, so an earlier configured sigma does not
    // linger, unlike the two blob members, which are read in place.
    float sigma = kDefaultFrameSigma;
    // Read in one step: a configuration being changed is seen whole.
    config.InOneStep([&] {
        config.GetMaximumBlobs(maxNumberBlobs);
        config.GetBlobDetectionMethod(blobDetectionMethod);
        // A configured band replaces both.
        config.GetStereoEpiError(tracking);
        // Reads the same setting as the tracking band, so once it is configured training is no
        // longer narrower than tracking.
        config.GetStereoEpiError(training);
        config.GetFrameToFrameDistance(sigma);
    });
    SetParams(tracking, training, sigma);
}

// Replaces the sets whole: changes made directly to these public members last only until the next
// derivation.
void DetectorModeSettings::SetParams(float trackingEpiError, float trainingEpiError, float sigma) {
    trackingStereoParams = StereoParams(trackingEpiError);
    trainingStereoParams = StereoParams(trainingEpiError);
    trackingFrameParams = FrameParams(sigma, kTrackingFrameThreshold);
    trainingFrameParams = FrameParams(sigma, kTrainingFrameThreshold);
}

StereoCorrespondence::Params DetectorModeSettings::StereoParams(float epiError) {
    // Only the band differs between modes; the other three values are fixed.
    StereoCorrespondence::Params params;
    params.epiError = epiError;
    params.predictionDistance2 = 1.6e-05;
    params.minCost = 0.01;
    params.maxCost = 12.5;
    return params;
}

FrameCorrespondence::Params DetectorModeSettings::FrameParams(float sigma, double threshold) {
    FrameCorrespondence::Params params;
    params.method = kAuctionMatching;
    params.sigma = sigma;
    params.threshold = threshold;
    return params;
}

void DetectorModeSettings::ApplyTrackingSettings(PointDetector& detector) const {
    Apply(detector, trackingStereoParams, trackingFrameParams, false, maxNumberBlobs);
}

void DetectorModeSettings::ApplyTrainingSettings(PointDetector& detector) const {
    Apply(detector, trainingStereoParams, trainingFrameParams, true, maxNumberBlobs);
}

void DetectorModeSettings::ApplyImageModeSettings(PointDetector& detector) const {
    // The configured blob maximum is bypassed here, while the configured detection method still
    // applies.
    Apply(detector, trackingStereoParams, trackingFrameParams, false, kImageModeMaxBlobs);
}

void DetectorModeSettings::Apply(PointDetector& detector,
                                 const StereoCorrespondence::Params& stereo,
                                 const FrameCorrespondence::Params& frame, bool cluster,
                                 unsigned maxBlobs) const {
    // Every mode writes all five values, so nothing carries over from the mode before; clustering
    // switched on for training is switched off again when tracking starts.
    detector.SetStereoCorrParams(stereo);
    detector.SetFrameCorrParams(frame);
    detector.clusterPoints = cluster;
    detector.SetMaxNumberBlobs(maxBlobs);
    detector.SetBlobDetectionMethod(blobDetectionMethod);
}
