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

    // Stores the three distances (metres) in ascending order.
    static void Set(float a, float b, float c);
};
