#pragma once
// Figures the registration prints when its diagnostic switch is on: how well
// the camera pairs agree on the device's markers, and how well one point set
// maps onto another.

#include <ostream>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "pool/registration/RegistrationTypes.h"

// All sightings of all camera pairs, ordered by their first time, taken in
// groups of those at most `window` seconds after the group's first one: the
// root mean square distance of every sighting's three markers from their
// group's means. 0 without sightings.
float ComputeConsistencyRmse(const std::vector<ObservationMap>& observations,
                             double window = 0.001);

// "RMSE = r MAX = m" and a line end: the root mean square and the largest
// distance between the points of `from` moved by `transform` (its upper 3x4
// part) and the points of `to`, pairwise up to the shorter list.
void PrintAlignmentError(std::ostream& out, const TMatrix<float>& transform,
                         const std::vector<TVector<float>>& from,
                         const std::vector<TVector<float>>& to);
