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

    // Whether all three distances are finite and positive. Any other value
    // would keep the device from ever being found again.
    static bool AreValid(float a, float b, float c);

    // Stores the three distances (metres) in ascending order. Refuses, and
    // keeps the stored ones, unless they are valid (AreValid).
    static bool Set(float a, float b, float c);
};
