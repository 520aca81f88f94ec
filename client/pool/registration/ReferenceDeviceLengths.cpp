/*
 * Keeps one set of device lengths for the whole process behind one mutex. Get returns a copy, and
 * Set validates and sorts before it locks, so a reader gets either the old three or the new three,
 * in ascending order.
 */
#include "pool/registration/ReferenceDeviceLengths.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>

namespace {

// The pool thread reads the lengths for every frame while the user's thread
// may change them.
std::mutex& LengthsMutex() {
    static std::mutex mutex;
    return mutex;
}

DeviceLengths& Lengths() {
    static DeviceLengths lengths = {0.1435f, 0.2000f, 0.3435f};
    return lengths;
}

}  // namespace

DeviceLengths ReferenceDeviceLengths::Get() {
    std::lock_guard<std::mutex> lock(LengthsMutex());
    return Lengths();
}

bool ReferenceDeviceLengths::AreValid(float a, float b, float c) {
    for (float length : {a, b, c}) {
        // Written as a negated range test so that a value that is not a number is refused.
        if (!(length >= kMinLength && length <= kMaxLength)) return false;
    }
    return true;
}

bool ReferenceDeviceLengths::Set(float a, float b, float c) {
    if (!AreValid(a, b, c)) return false;
    DeviceLengths sorted = {a, b, c};
    std::sort(sorted.begin(), sorted.end());
    std::lock_guard<std::mutex> lock(LengthsMutex());
    Lengths() = sorted;
    return true;
}
