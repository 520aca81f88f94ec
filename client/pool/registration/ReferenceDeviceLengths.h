#pragma once
// The reference device's three marker distances, shared by the whole process:
// the registration of every pool measures against the same bar. Always held
// in ascending order.

#include <array>

using DeviceLengths = std::array<float, 3>;

class ReferenceDeviceLengths {
public:
    // The distances in metres, shortest first. Initially 0.1435, 0.2 and
    // 0.3435.
    static DeviceLengths Get();

    // Shortest and longest distance between two markers of the device, in
    // metres. The device is a bar held in one hand and waved through the
    // space that both cameras of a pair see: markers closer than 2 cm lie
    // within twice the 0.0075 m matching tolerance of one another (and
    // merge in the images), and a bar beyond 0.6 m (close to twice the
    // shipped 0.3435 m) rarely fits whole into the shared view near the
    // unit. Lengths outside would keep the device from ever being found.
    static constexpr float kMinLength = 0.02f;
    static constexpr float kMaxLength = 0.6f;

    // Whether all three distances lie in [kMinLength, kMaxLength] (so none
    // is nan or infinite).
    static bool AreValid(float a, float b, float c);

    // Stores the three distances (metres) in ascending order. Refuses, and
    // keeps the stored ones, unless they are valid (AreValid).
    static bool Set(float a, float b, float c);
};
