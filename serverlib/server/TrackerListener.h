#pragma once
// The callback interface through which every frame result and every mode
// change leaves the processing thread. Every callback has an empty default,
// so a listener overrides only what it consumes.
//
// All calls are made on the processing thread:
// - The three frame callbacks are called once per frame for every
//   registration, with a reference to the thread's own record, which is valid
//   only during the call: a listener copies what it keeps and treats the
//   record as read-only. They run while the processing thread holds its
//   processing and data locks, so a listener must not call, from inside
//   them, anything that takes those locks (adding or removing listeners,
//   polling frames or images, changing modes or settings), nor wait for
//   another thread that does.
// - OnTrackerMode receives a reference to a copy of the reported mode;
//   changing it has no effect on the thread.
// - Callbacks are expected not to throw; the dispatch catches and logs what
//   escapes one and goes on with the other listeners.

#include "protocol/ImageData.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"
#include "server/DoroMode.h"

class TrackerListener {
public:
    // One frame of tracking results.
    virtual void OnTrackerData(TrackerData& data) { static_cast<void>(data); }
    // One frame of training state.
    virtual void OnTrainerData(TrainerData& data) { static_cast<void>(data); }
    // One frame of image-mode results (the 2D markers of each camera).
    virtual void OnImageData(ImageData& data) { static_cast<void>(data); }
    // A change of the processing mode.
    virtual void OnTrackerMode(DoroMode& mode) { static_cast<void>(mode); }
    virtual ~TrackerListener();
};
