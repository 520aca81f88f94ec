// The point detector's parameters per processing mode: derived from the
// cameras' image height and the tracker settings, and handed to a detector.

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "cameras/DetectorModeSettings.h"
#include "cameras/PointDetector.h"
#include "foundation/TrackerConfig.h"
#include "support/ScopedSettings.h"
#include "support/ScriptedCamera.h"

namespace {

// The "Tracking" settings of the parameters, for the duration of a case.
class TrackingSettings : public support::ScopedSettings {
public:
    // Keys() covers all four settings whatever the case passes, so a case that gives only some of
    // them, or {}, is written to run with the others unset. Another tracking setting that a case
    // configures belongs in that list as well.
    explicit TrackingSettings(const std::map<std::string, std::string>& values)
        : ScopedSettings(Keys(), Tracking(values)) {}

private:
    static std::vector<support::SettingKey> Keys() {
        return {{"Tracking", "StereoEpiError"},
                {"Tracking", "FrameToFrameDistance"},
                {"Tracking", "MaximumBlobs"},
                {"Tracking", "BlobDetectionMethod"}};
    }
    static std::map<support::SettingKey, std::string> Tracking(
        const std::map<std::string, std::string>& values) {
        std::map<support::SettingKey, std::string> keyed;
        for (const auto& entry : values) keyed[{"Tracking", entry.first}] = entry.second;
        return keyed;
    }
};

TEST(DetectorModeSettingsTest, StereoBandsFollowImageHeightUnlessConfigured) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        int imageHeight;  // -1: no camera plug-in
        double tracking;
        double training;
    };
    // Without a configured band the tracking value is 0.0085 times the image height and the
    // training value half of that: 1024 * 0.0085 = 8.704 and 4.352, 480 * 0.0085 = 4.08 and 2.04.
    // With no camera to ask for a height both are 4.0. A configured band goes to both modes
    // unscaled.
    const Case cases[] = {
        {"1024 rows", {}, 1024, 8.704, 4.352},
        {"480 rows", {}, 480, 4.08, 2.04},
        {"no plug-in", {}, -1, 4.0, 4.0},
        {"configured band", {{"StereoEpiError", "3"}}, 1024, 3.0, 3.0},
        {"configured band, no plug-in", {{"StereoEpiError", "2.5"}}, -1, 2.5, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings have to be in place before the parameters are derived, and they end with
        // the iteration, so no case sees the band of the one before.
        TrackingSettings settings(c.settings);
        DetectorModeSettings mode;
        if (c.imageHeight < 0) {
            mode.Derive(nullptr);
        } else {
            mode.DeriveForImageHeight(c.imageHeight);
        }
        EXPECT_NEAR(mode.trackingStereoParams.epiError, c.tracking, 1e-5);
        EXPECT_NEAR(mode.trainingStereoParams.epiError, c.training, 1e-5);
        // These values stay the same for both modes in every case: neither the image height nor a
        // configured band may shift them.
        for (const StereoCorrespondence::Params* p :
             {&mode.trackingStereoParams, &mode.trainingStereoParams}) {
            EXPECT_DOUBLE_EQ(p->predictionDistance2, 1.6e-05);
            EXPECT_DOUBLE_EQ(p->minCost, 0.01);
            EXPECT_DOUBLE_EQ(p->maxCost, 12.5);
        }
    }
}

TEST(DetectorModeSettingsTest, FrameParametersShareTheConfiguredSigma) {
    for (const char* sigma : {"", "0.01"}) {
        SCOPED_TRACE(sigma);
        // The case without a sigma passes an empty map, so the key is absent rather than present
        // without text, and 0.004 is expected.
        TrackingSettings settings(
            *sigma != '\0' ? std::map<std::string, std::string>{{"FrameToFrameDistance", sigma}}
                           : std::map<std::string, std::string>{});
        DetectorModeSettings mode;
        mode.DeriveForImageHeight(480);
        const double expected = *sigma != '\0' ? 0.01 : 0.004;
        EXPECT_NEAR(mode.trackingFrameParams.sigma, expected, 1e-7);
        EXPECT_NEAR(mode.trainingFrameParams.sigma, expected, 1e-7);
        EXPECT_EQ(mode.trackingFrameParams.method, 1);
        EXPECT_EQ(mode.trainingFrameParams.method, 1);
        EXPECT_DOUBLE_EQ(mode.trackingFrameParams.threshold, 0.1);
        // Only the threshold separates the two modes here. At sigma 0.004 a point that moved 6 mm
        // has weight exp(-1.125), about 0.32, which passes 0.1 in tracking but fails 0.7 in
        // training.
        EXPECT_DOUBLE_EQ(mode.trainingFrameParams.threshold, 0.7);
    }
}

TEST(DetectorModeSettingsTest, MissingBlobSettingsKeepTheCurrentValues) {
    // One object goes through both derivations below, since the test is about what the second
    // leaves of the first.
    DetectorModeSettings mode;
    EXPECT_EQ(mode.maxNumberBlobs, 200u);
    EXPECT_EQ(mode.blobDetectionMethod, 0);
    {
        // The inner scope ends these settings before the second derivation.
        TrackingSettings settings({{"MaximumBlobs", "50"}, {"BlobDetectionMethod", "2"}});
        mode.DeriveForImageHeight(480);
        EXPECT_EQ(mode.maxNumberBlobs, 50u);
        EXPECT_EQ(mode.blobDetectionMethod, 2);
    }
    TrackingSettings none({});
    mode.DeriveForImageHeight(480);
    // The values from the first derivation stay; they do not fall back to the initial 200 and 0.
    EXPECT_EQ(mode.maxNumberBlobs, 50u);
    EXPECT_EQ(mode.blobDetectionMethod, 2);
}

TEST(DetectorModeSettingsTest, EachModeHandsTheDetectorItsSet) {
    // Both values differ from the initial 200 and 0 and from what the loop presets, so a match
    // shows that they were handed over.
    TrackingSettings settings({{"MaximumBlobs", "70"}, {"BlobDetectionMethod", "1"}});
    scripted::ScriptedCamera camera({"cam0", "cam1"});
    zavtest::TempDir dir;
    PointDetector detector(dir.path(), &camera);
    DetectorModeSettings mode;
    mode.Derive(&camera);
    EXPECT_NEAR(mode.trackingStereoParams.epiError, camera.GetImageHeight() * 0.0085, 1e-5);

    struct Case {
        const char* name;
        void (DetectorModeSettings::*apply)(PointDetector&) const;
        double epiError;
        double threshold;
        bool cluster;
        unsigned maxBlobs;
    };
    // The rows copy epiError out of mode, so Derive has to come first. Image mode equals tracking
    // except for its blob limit of 100000, which overrides the configured 70.
    const Case cases[] = {
        {"tracking", &DetectorModeSettings::ApplyTrackingSettings,
         mode.trackingStereoParams.epiError, 0.1, false, 70},
        {"training", &DetectorModeSettings::ApplyTrainingSettings,
         mode.trainingStereoParams.epiError, 0.7, true, 70},
        {"image mode", &DetectorModeSettings::ApplyImageModeSettings,
         mode.trackingStereoParams.epiError, 0.1, false, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from the opposite of what the mode sets.
        detector.clusterPoints = !c.cluster;
        // All cases share one detector, so these presets keep a value left by the previous mode
        // from passing. The threshold needs none after the first case, as it alternates 0.1, 0.7,
        // 0.1.
        detector.SetMaxNumberBlobs(1);
        detector.SetBlobDetectionMethod(0);
        (mode.*c.apply)(detector);
        EXPECT_DOUBLE_EQ(detector.stereoParams.epiError, c.epiError);
        EXPECT_EQ(detector.frameParams.method, 1);
        EXPECT_DOUBLE_EQ(detector.frameParams.threshold, c.threshold);
        EXPECT_EQ(detector.clusterPoints, c.cluster);
        EXPECT_EQ(detector.GetMaxNumberBlobs(), c.maxBlobs);
        EXPECT_EQ(detector.GetBlobDetectionMethod(), 1);
    }
}

}  // namespace
