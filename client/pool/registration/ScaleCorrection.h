#pragma once
// The scale step of a registration: the known length of the reference
// device corrects the baseline of a stereo pair, whose calibration may have
// the distance between its cameras slightly wrong.

#include <optional>

#include "pool/registration/CameraSlots.h"
#include "pool/registration/RegistrationTypes.h"

// longest / (mean distance between the device's outer markers over the
// sightings). None without a sighting or when the mean is not a positive
// finite distance.
std::optional<float> DeviceScaleFactor(const ObservationMap& observations, float longest);

// Scales the baseline of the pair by `factor`: the second camera's pose
// relative to the first keeps its rotation, its translation is multiplied
// by the factor; the first camera stays. False, with both slots unchanged,
// when either unit-to-camera transform is no rotation and translation.
bool ScaleBaseline(CameraSlots& cameras, unsigned first, unsigned second, float factor);
