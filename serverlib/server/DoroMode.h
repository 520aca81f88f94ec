#pragma once
// The processing mode of a tracker: what the processing thread does with each
// frame. It is held, compared and sent between processes as a signed 32-bit
// integer.
//
// The underlying type is fixed, so every 32-bit value is a valid DoroMode
// object: a number decoded from a peer that names no mode (the interface
// without a server answers 7, for instance) is representable and can be
// compared, but it must be checked with DoroModeFromInt before it is acted on.

#include <cstdint>
#include <optional>

enum DoroMode : std::int32_t {
    // A trainer grows a new target model from the 3D points of each frame.
    DORO_MODE_TRAINING = 0,
    // Targets are identified and their poses estimated in each frame.
    DORO_MODE_TRACKING = 1,
    // Only the 2D marker positions of each camera are delivered.
    DORO_MODE_IMAGE = 2,
    // The cameras are paused; no frame work is done.
    DORO_MODE_PAUSED = 3,
    // No camera plug-in, the cameras could not be started, or the plug-in
    // reports a failure.
    DORO_MODE_ERROR = 4,
    // The plug-in reports disconnected cameras and the thread waits for them.
    DORO_MODE_WAITING = 5,
    // Reported once when a wait for disconnected cameras ends; never a
    // current mode (the thread is paused from then on).
    DORO_MODE_CAMERAS_GONE = 6,
};

// The mode with the given number, or nothing when the number names no mode
// (below 0, above 6, or outside the 32-bit range).
std::optional<DoroMode> DoroModeFromInt(std::int64_t value);
