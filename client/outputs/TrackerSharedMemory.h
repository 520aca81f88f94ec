#pragma once
// The process-wide System V output block (OutputBlock.h): the client's writer
// side and the reader side offered to consumers, each on an attachment of its
// own, so that a process may use both. Every call reads the keys afresh from
// the environment where it attaches (OutputBlockKeysFromEnvironment).
//
// Start-up order: the instance lock comes first; its holder calls
// CreateTrackerSharedMemory, a second start only SignalRunningInstance.

#include "outputs/OutputBlock.h"

// ---- Writer side (the client)
bool CreateTrackerSharedMemory();
// A second start of the client asks the running one to show its window: the
// instance word of the existing block becomes 1, nothing else changes.
// False, and *notRunning true, when that client does not run (stopped).
bool SignalRunningInstance(bool* notRunning = nullptr);
// The shut-down's first step (OutputBlock::AnnounceShutDown).
bool AnnounceTrackerShutDown();
bool ReleaseTrackerSharedMemory();
// Sets the readers' lock free when a reader ended inside it (see
// OutputBlock::FreeLockOfEndedReader); any thread.
bool FreeSharedLockOfEndedReader();
// Says that the client runs (the block's writer clock); any thread.
bool StampSharedWriterClock();
bool WriteSharedTarget(const char* name, int id, const float pose[16], double timestamp);
bool WriteSharedMarker(int slot, int id, float x, float y, float z, double timestamp);
// After a frame: the target slots it did not write and the marker slots past
// its markers lose their valid mark.
bool InvalidateSharedTarget(int id);
bool InvalidateSharedMarkersFrom(int slot);
bool SetInstanceSignal(int value);
int GetInstanceSignal();
bool SetTrackerConnectedFlag(int value);

// ---- Reader side (consumers; the client never calls these)
bool OpenTrackerSharedMemory();
bool DetachTrackerSharedMemory();
int IsSharedTargetValid(int slot);
bool AnySharedTargetValid();
bool AnySharedMarkerValid();
bool ReadNextSharedTarget(SharedTargetRecord* record);
bool ReadSharedTarget(int slot, SharedTargetRecord* record);
bool ReadNextSharedMarker(SharedMarkerRecord* record);
bool PeekSharedTarget(int slot, SharedTargetRecord* record);
bool GetSharedConnectedFlag(int* value);
// False (with a message) when another reader kept the lock for two seconds
// or the client has removed the block; neither ends the reader's process.
bool LockTrackerSharedMemory();
bool UnlockTrackerSharedMemory();
