#pragma once
// A convex solid as the list of its faces (outward normals), with clipping by
// a plane and the intersection of two solids: the tracker view intersects
// the two cameras' viewing pyramids of a camera pair into its tracking
// volume. Single-threaded; runs when a volume is (re)built.

#include <vector>

#include "views/ConvexPolygon.h"

class ConvexSolid {
public:
    // Replaces the solid by its part on the kept side of `plane` (negative
    // signed distance). Every face that keeps a vertex is clipped, keeps its
    // colour and gets its normal recomputed; the cut is closed by a cap face
    // in the plane, coloured like the solid's first face and with the plane's
    // own (a, b, c) as its normal, its corners counter-clockwise about that
    // normal starting at the corner lowest in the plane's own coordinates.
    // A solid wholly on the kept side gets no cap; one wholly on the other
    // side becomes empty.
    void ClipByPlane(const ClipPlane& plane);

    // Clips this solid in turn by the plane of each face of `other`, in
    // other's face order; a face's plane is (N, -N.Q) with N its normal and Q
    // its first vertex. Faces without vertices have no plane and are passed
    // over; an empty `other` leaves this solid unchanged.
    void Intersect(const ConvexSolid& other);

    std::vector<ConvexPolygon> faces;
};
