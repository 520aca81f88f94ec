#pragma once
// Conversion between the model record that crosses process boundaries
// (ModelData: edge lengths as rows of floats, status as an int) and the model
// database's record (DeviceModel: an n x n distance table, an active flag and
// the number of points the tracker must match), and the check that a
// ModelData can become a stored model.
//
// Edge row i fills the table entries with linear index i + n * j, so the rows
// read back by DeviceModel2ModelData are the rows that were converted, and
// the database files of earlier versions keep their meaning.
//
// Plain functions without state; any thread.

#include "protocol/ModelData.h"
#include "tracking/DeviceModel.h"

namespace Norvek {

// The points every model converted from a ModelData needs to match.
constexpr int kConvertedPointsToMatch = 5;

// True when the model has a name, one edge row per point, when it has
// points, n entries in every one of its n rows, and only finite coordinates
// and edge lengths (HasFiniteValues). A named model without points and
// without edge rows is valid.
bool IsValidModel(const ModelData& model);

// Fills `device` from `model`: name, uuid, id, points, active = (status != 0),
// points-to-match 5, and an n x n table for the n edge rows, replacing the
// table it held. An entry that a short row lacks becomes -1 (no edge); a valid
// model has none. Throws std::length_error, leaving the table as it was, when
// n is too large for a table.
void ModelData2DeviceModel(const ModelData& model, DeviceModel& device);

// Fills `model` from `device`: name, uuid, id, points, status 1 when active
// and 0 otherwise, and exactly n rows of n entries from the n x n table,
// whatever `model` held before.
void DeviceModel2ModelData(const DeviceModel& device, ModelData& model);

}  // namespace Norvek
