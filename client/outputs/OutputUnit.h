#pragma once
// The unit in which the client hands positions to its System V block and its
// track log: 0 metres (the initial value), 1 millimetres. The VRPN and DTrack
// outputs always get metres. Any thread may call these.

struct TrackerData;

int GetOutputUnit();
void SetOutputUnit(int unit);
// A value typed in the output unit, in metres.
float UnitToMeters(float value);
// A value in metres, in the output unit.
float MetersToUnit(float value);
// Turns the frame's target translations and marker positions into the output
// unit; rotations, ids, names and time stamps stay.
void ScaleToOutputUnit(TrackerData& frame);
