#pragma once
// The records the registration of several units works on: the stereo camera
// pairs of all units, one sighting of the reference device by one pair, a
// possible device marker while a frame is searched, and one camera's view
// of the device at one moment.

#include <array>
#include <map>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

// One camera group of two cameras. Pair k owns the camera slots 2k and
// 2k + 1.
struct RegistrationPair {
    unsigned unitId = 0;
    int firstCamera = 0;   // index of the first camera within its unit
    int secondCamera = 0;  // index of the second camera within its unit
    unsigned firstSlot = 0;
    unsigned secondSlot = 0;
};

// One sighting of the device by one camera pair. points[0] and points[1]
// are the ends of the device's shortest side, points[1] and points[2] those
// of its middle side: points[1] is the marker between the two others.
struct DeviceObservation {
    std::array<TVector<float>, 3> points;  // unit coordinates of the pair, metres
    double firstTime = 0;                  // frame time of the first camera, seconds
    double secondTime = 0;                 // frame time of the second camera
    // Undistorted image positions of the three markers, pixels, in the order
    // of `points`.
    std::array<TPoint<float>, 3> firstImage;
    std::array<TPoint<float>, 3> secondImage;
};

// A possible device marker: a point triangulated from point `first` of the
// first camera's list and point `second` of the second camera's list.
struct DeviceCandidate {
    TVector<float> point;
    int first = 0;
    int second = 0;
};

// One camera's view of the device at one moment.
struct CameraObservation {
    double time = 0;
    int slot = 0;
    std::array<TPoint<float>, 3> image;  // undistorted, in the device's marker order
};

// A unit and the reference it is to hold.
struct UnitReference {
    unsigned unitId = 0;
    TMatrix<float> reference;
};

// A camera pair's sightings, by frame time.
using ObservationMap = std::map<double, DeviceObservation>;

// One camera's recorded undistorted marker lists, by frame time.
using CameraHistory = std::map<double, std::vector<TPoint<float>>>;
