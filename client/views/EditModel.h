#pragma once
// The geometry and comparison routines of the model editor, on plain model
// records: no widget, no tracking unit. The editor and its projection views
// call them on their working model; tests call them directly.

#include <cstddef>
#include <vector>

#include "foundation/TVector.h"
#include "protocol/ModelData.h"

namespace zavclient {

// Points closer than this (metres) count as unchanged when comparing models.
constexpr double kModelPointTolerance = 1e-6;
// A press picks the first point closer than this (metres) to the scene
// point under the pointer.
constexpr double kPickDistance = 0.007;

// True when the two models carry the same name, uuid, status, id and point
// count, and every point lies within kModelPointTolerance of the point with
// the same index (x, y, z; w is ignored). The edge matrices are not compared:
// the unit derives them from the points.
bool SameModel(const ModelData& a, const ModelData& b);

// Subtracts the mean of the points from every point; nothing without points.
void CenterPoints(ModelData& model);
// Moves every point so that point `index` becomes the origin; nothing when
// the index is not a point.
void CenterOnPointOf(ModelData& model, int index);
// Removes point `index`, its row and its column of the edge matrix (only the
// rows and columns that exist); nothing when the index is not a point.
void RemovePointOf(ModelData& model, int index);
// Adds the offsets (metres) to every point.
void TranslatePoints(ModelData& model, double dx, double dy, double dz);
// Rotates every point about the origin by Rx(ax) * Ry(ay) * Rz(az) (degrees;
// the Z rotation acts first) and sets its w to 1. The matrix is computed in
// double precision and applied in single precision.
void RotatePoints(ModelData& model, double ax, double ay, double az);

// One point of a drag in a projection view: the saved point rotated by
// `angle` degrees about the model axis perpendicular to the view (0: XY view,
// Z axis; 1: XZ view, Y axis; 2: ZY view, X axis) and moved by the view's
// two offsets u (horizontal) and v (vertical), in metres. w becomes 1.
TVector<float> PlaneTransformPoint(int projection, double angle, double u, double v,
                                   const TVector<float>& saved);

// The index of the first point closer than kPickDistance to (x, y, z), or -1.
int PickPoint(const ModelData& model, double x, double y, double z);

}  // namespace zavclient
