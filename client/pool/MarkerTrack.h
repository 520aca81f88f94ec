#pragma once
// One merged marker of the pool's merge: a marker track with an id that
// stays the same across frames and units. The frame's own markers take the
// same shape while they are matched against the tracks.

#include "foundation/TVector.h"

struct MarkerTrack {
    // Filtered position in metres, w = 1.
    TVector<float> position{0.0f, 0.0f, 0.0f, 1.0f};
    // Persistent marker id, unique for the life of the process.
    int id = 0;
    // Live track (for a frame marker: matched to a track); inactive tracks
    // are dropped at the end of the tracking step.
    bool active = false;
    // Time stamp (seconds) of the frame that last updated the track.
    double lastSeen = 0.0;
    // The trailing value of the point last matched to the track, passed on
    // unchanged.
    double pointValue = 0.0;
};
