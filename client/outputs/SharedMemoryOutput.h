#pragma once
// Whether the fan-out fills the System V block's target and marker slots.
// On unless the command line's no-SDK option switched it off for the run; the
// block's words work either way. Any thread may call these.

void SetSharedMemoryOutputEnabled(bool enabled);
bool IsSharedMemoryOutputEnabled();
