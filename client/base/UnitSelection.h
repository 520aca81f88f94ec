#pragma once
// The process-wide selection: the tracking unit that per-unit operations
// address, the camera group within it, and the group the registration view
// shows. Plain data without a lock: every reader and writer runs on the FLTK
// main thread (the worker threads leave the selection to their callers).

#include <cstdint>
#include <vector>

#include "protocol/CameraGroup.h"

// Selects the unit at position `index` of the tracker interface's unit list
// (no unit, id 0, when the index is outside it), sets the group index to 0
// and loads the unit's camera groups. Returns the result of the group
// query; on failure the stored group list keeps its previous content.
int SelectUnit(int index);

// The selected unit id; 0 when no unit is selected.
std::uint32_t GetSelectedUnitId();
// The selected camera group index; -1 when none.
int GetSelectedGroupIndex();
// Stores the index as it is (no range check).
void SetSelectedGroupIndex(int index);
// The selected unit's camera groups as last loaded by SelectUnit.
const std::vector<CameraGroup>& GetSelectedUnitGroups();
// The group at the selected index, or null when the index is -1 or beyond
// the list.
const CameraGroup* GetSelectedGroup();

// The camera group the registration view shows; -1 means all groups.
int GetRegistrationViewGroup();
void SetRegistrationViewGroup(int group);

// Back to the state at start (no unit, group -1, no groups, all groups in
// the registration view). For tests.
void ResetUnitSelection();
