#pragma once
// Finding the reference device (three markers on a line at known distances)
// among the markers that the two cameras of a stereo pair see in one frame.

#include <array>
#include <vector>

#include "cameras/StereoRectification.h"
#include "foundation/TPoint.h"
#include "pool/registration/ReferenceDeviceLengths.h"
#include "pool/registration/RegistrationTypes.h"

using DeviceTriple = std::array<DeviceCandidate, 3>;

// Most candidates one search looks at. A real frame holds the device and a
// few stray reflections; a frame with more candidates is not searched, so
// that a flood of markers cannot stall the pool thread.
constexpr std::size_t kMaxDeviceCandidates = 256;

// Whether the triple's sorted side lengths match the sorted device lengths,
// each within 0.0075 m. On a match the triple is reordered: [1] is the
// marker shared by the shortest and the middle side, [0] the other end of
// the shortest side, [2] the other end of the middle side.
bool IsReferenceDevice(DeviceTriple& triple, const DeviceLengths& lengths);

// Whether three image points lie on a line: the smaller singular value of
// the centred points is below 3 % of the sum of both. Three equal points are
// not collinear.
bool IsCollinear(const TPoint<float>& a, const TPoint<float>& b, const TPoint<float>& c);

// Whether the point keeps at least 10 pixels from every image border.
bool IsInsideImage(const TPoint<float>& point, int width, int height);

// The candidates of two undistorted marker lists: every two markers whose
// rectified rows differ by less than 3 pixels and that triangulate to a
// point in front of the cameras, by the first list's index, then the
// second's. Stops after kMaxDeviceCandidates + 1.
std::vector<DeviceCandidate> FindDeviceCandidates(const KOA_PAR_CAMERA& pair,
                                                  const std::vector<TPoint<float>>& first,
                                                  const std::vector<TPoint<float>>& second);

// Searches undistorted marker lists of the pair's first and second camera
// for the device among their candidates (none when there are more than
// kMaxDeviceCandidates). Triples of candidates are tried in
// colexicographic order ((0,1,2), (0,1,3), (0,2,3), (1,2,3), (0,1,4), ...);
// the first that matches the device lengths and is collinear in both images
// is the device, in the marker order of IsReferenceDevice.
bool FindReferenceDevice(const KOA_PAR_CAMERA& pair, const std::vector<TPoint<float>>& first,
                         const std::vector<TPoint<float>>& second, const DeviceLengths& lengths,
                         DeviceTriple* found);
