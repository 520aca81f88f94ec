#include "base/FieldNumbers.h"

#include <cmath>
#include <cstdio>

namespace zavclient {

int ClampedInt(double value, int minimum, int maximum) {
    if (std::isnan(value)) return minimum;
    // Compared as doubles: every int is exact in a double, so the cast below
    // only ever sees a number within [minimum, maximum].
    if (value <= minimum) return minimum;
    if (value >= maximum) return maximum;
    return static_cast<int>(value);
}

bool IsUdpPort(double value) {
    // The comparisons are false for a value that is not a number.
    return value >= kLowestPort && value < kHighestPort + 1.0;
}

std::string NumberText(double value) {
    char text[64];
    // Whole numbers up to 2^53 are exact in a double and print in full.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15)
        std::snprintf(text, sizeof(text), "%.0f", value);
    else
        std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

}  // namespace zavclient
