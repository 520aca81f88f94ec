/*
 * Checks that a listener may override only the callbacks it needs: frames and mode reports go
 * through a listener list to one that overrides nothing and to one that records modes.
 */
#include "server/TrackerListener.h"

#include <vector>

#include <gtest/gtest.h>

#include "server/TrackerListenerList.h"

namespace {

// Overrides nothing: every callback keeps its empty default.
class SilentListener : public TrackerListener {};

// Consumes mode reports only.
class ModeOnlyListener : public TrackerListener {
public:
    void OnTrackerMode(DoroMode& mode) override { modes.push_back(mode); }
    std::vector<DoroMode> modes;
};

// Sends default-constructed data, since the tests depend on which callbacks run and not on the
// contents.
void DispatchOneOfEach(TrackerListenerList& list) {
    TrackerData tracker;
    TrainerData trainer;
    ImageData image;
    list.Dispatch([&](TrackerListener& l) { l.OnTrackerData(tracker); }, "OnTrackerData");
    list.Dispatch([&](TrackerListener& l) { l.OnTrainerData(trainer); }, "OnTrainerData");
    list.Dispatch([&](TrackerListener& l) { l.OnImageData(image); }, "OnImageData");
}

TEST(TrackerListenerTest, ListenerOverridingNothingCanBeRegisteredAndRemoved) {
    TrackerListenerList list;
    SilentListener listener;
    list.Add(&listener);
    DispatchOneOfEach(list);
    list.ReportMode(DORO_MODE_TRACKING);
    list.Remove(&listener);
    EXPECT_EQ(list.Size(), 0u);
}

TEST(TrackerListenerTest, ModeOnlyListenerGetsEveryModeAndNoFrames) {
    TrackerListenerList list;
    ModeOnlyListener listener;
    list.Add(&listener);
    const std::vector<DoroMode> reported = {
        DORO_MODE_TRAINING, DORO_MODE_TRACKING, DORO_MODE_IMAGE,       DORO_MODE_PAUSED,
        DORO_MODE_ERROR,    DORO_MODE_WAITING,  DORO_MODE_CAMERAS_GONE};
    for (DoroMode mode : reported) {
        // Frames go out before each report, so a frame callback that ended up in the mode handler
        // would add entries to the record.
        DispatchOneOfEach(list);
        list.ReportMode(mode);
    }
    // Vector equality checks count and order together: seven reports must leave exactly seven
    // entries, in the order sent.
    EXPECT_EQ(listener.modes, reported);
}

}  // namespace
