#pragma once
// The null-space direction of 4x4 systems, several decomposed at once.
//
// A two-view triangulation takes the right singular vector of the smallest
// singular value of its 4x4 design matrix, as Eigen's JacobiSVD gives it.
// That decomposition is a chain of 2x2 rotations in which every division
// and square root waits for the one before, so one matrix at a time leaves
// the processor mostly waiting. Here up to six matrices are decomposed in
// lock step, two to an SSE2 register, each going through exactly the
// operations JacobiSVD runs for it, in the same order: the results are the
// same to the last bit. A matrix whose 2x2 block needs no rotation while
// another's does is left as it is, as JacobiSVD leaves it.

#include <cstddef>

#include <Eigen/Core>

// How many matrices one call decomposes together at most.
constexpr std::size_t kJacobiBatch = 6;

// For i < count (at most kJacobiBatch): *x[i] = column 3 of V of
// Eigen::JacobiSVD<Eigen::Matrix4d>(*a[i], Eigen::ComputeFullV), bit for bit.
// A matrix with an element that is not finite has no decomposition: its
// vector is NaN.
void JacobiNullVectors(const Eigen::Matrix4d* const a[], Eigen::Vector4d* const x[],
                       std::size_t count);
