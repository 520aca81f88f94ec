#pragma once
// Ground truth of the simulated camera plug-in, for tests and accuracy tools.
//
// The plug-in library exports SimCamGroundTruth with C linkage; find it with
// dlsym in the loaded library (SimCamFindGroundTruth below) and call it with
// a plug-in object that the plug-in loader created from that library.
//
// Every delivered marker also carries its origin in its spare bytes (see
// SimCamMarkerOrigin): the target id (-1 for a loose marker, -2 for a ghost,
// -3 for a blob of several markers that lie too close together in that image
// to be told apart) and the marker's index within its target (or the loose
// marker's, ghost's or blob's index).

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "cameras/IPlugin.h"
#include "cameras/Marker.h"

struct SimCamTruthMarker {
    int targetId;        // -1 for a loose marker
    int markerId;        // index within the target, or of the loose marker
    double position[3];  // unit coordinates, metres
};

struct SimCamTruthPose {
    int targetId;
    double pose[16];  // target to unit, row by row, translation in the last column
};

struct SimCamTruth {
    long long frame = -1;  // index of the frame set last announced by HasNewFrame
    double time = 0.0;     // its time in seconds, as in the marker lists
    // When the frame set became available, in seconds of the monotonic clock
    // (std::chrono::steady_clock) of the loading process: in real-time pacing
    // the moment it was due, as a camera would have it ready then, whether or
    // not anyone was waiting for it; in lock-step pacing the moment it was
    // made. Latency measurements start here.
    double available = 0.0;
    std::vector<SimCamTruthMarker> markers;
    std::vector<SimCamTruthPose> poses;
};

// Fills `out` with the truth of the plug-in's current frame set. Returns 1,
// or 0 when `plugin` is not a simulated camera of this library.
extern "C" int SimCamGroundTruth(Norvek::IPlugin* plugin, SimCamTruth* out);

using SimCamGroundTruthFunction = int (*)(Norvek::IPlugin*, SimCamTruth*);

// The ground-truth function of the already loaded plug-in library at
// `libraryPath`, or null when that library is not loaded or is no simulated
// camera.
inline SimCamGroundTruthFunction SimCamFindGroundTruth(const char* libraryPath) {
    void* handle = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return nullptr;
    void* symbol = dlsym(handle, "SimCamGroundTruth");
    dlclose(handle);  // only drops the reference taken above
    return reinterpret_cast<SimCamGroundTruthFunction>(symbol);
}

// Target and marker id of a delivered marker.
struct SimCamMarkerOrigin {
    int targetId;
    int markerId;
};

inline SimCamMarkerOrigin SimCamOriginOf(const Marker& marker) {
    SimCamMarkerOrigin origin;
    std::memcpy(&origin.targetId, marker.extra, sizeof(int));
    std::memcpy(&origin.markerId, marker.extra + sizeof(int), sizeof(int));
    return origin;
}
