#pragma once
// Which image frames the registration takes, and which recorded entries of
// two cameras or two camera pairs belong to the same moment.

#include <cmath>
#include <cstddef>
#include <iterator>
#include <vector>

#include "pool/registration/RegistrationTypes.h"
#include "protocol/ImageData.h"

// Two frame times of one unit at most this far apart (seconds) are one
// moment: the two cameras of a pair report the same frame time. Also the
// least tolerance between units.
constexpr double kMomentTolerance = 0.001;

// Most markers one camera's list may hold. A real frame holds the device and
// a few stray reflections; a frame beyond this is dropped rather than
// searched at length on the pool thread.
constexpr std::size_t kMaxFrameMarkers = 512;

// A frame is taken only when it holds one marker list per camera and every
// camera sees at least two markers, and at most kMaxFrameMarkers.
bool IsUsableFrame(const ImageData& image, unsigned cameraCount);

// The tolerance between the frame times of different units: their clocks
// may differ by up to half a frame period, so frames less than that apart
// belong to one moment. Half the frame period that the histories show (the
// smallest of the cameras' median intervals between recorded frames), and
// never less than kMomentTolerance.
double UnitMomentTolerance(const std::vector<CameraHistory>& histories);

// The entry of `entries` (a map ordered by frame time) that belongs to the
// moment `time`: the first entry at or after it, or the one before when that
// lies too far away (also when no entry lies at or after `time`). The end
// when the chosen entry is more than `tolerance` away.
template <typename Map>
typename Map::const_iterator FindMomentEntry(const Map& entries, double time,
                                             double tolerance = kMomentTolerance) {
    if (entries.empty()) return entries.end();
    auto entry = entries.lower_bound(time);
    if (entry == entries.end()) {
        entry = std::prev(entry);
    } else if (std::fabs(entry->first - time) > tolerance && entry != entries.begin()) {
        entry = std::prev(entry);
    }
    return std::fabs(entry->first - time) <= tolerance ? entry : entries.end();
}
