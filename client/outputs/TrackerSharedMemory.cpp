/*
 * Forwards free functions to two OutputBlock objects per process, one for writing and one for
 * reading, each built at its first use. Creating and opening load the keys from the environment
 * first; the other calls on these two objects go straight to the block and hand back its result.
 * Signalling a running instance uses neither object but a short-lived one of its own.
 */
#include "outputs/TrackerSharedMemory.h"

namespace {

// Never destroyed: a thread that still writes while the process exits must
// not find its attachment gone.
OutputBlock& WriterBlock() {
    // A local static is initialised once even when several threads make the first call together.
    static OutputBlock* const block = new OutputBlock();
    return *block;
}

OutputBlock& ReaderBlock() {
    static OutputBlock* const block = new OutputBlock();
    return *block;
}

// Takes the keys of the environment before a new attachment.
bool PrepareKeys(OutputBlock& block) {
    // An attached block keeps its keys, so a changed environment counts only at a create or open
    // made while it is not attached.
    if (block.IsAttached()) return true;
    OutputBlockKeys keys;
    if (!OutputBlockKeysFromEnvironment(&keys)) return false;
    block.SetKeys(keys);
    return true;
}

}  // namespace

bool CreateTrackerSharedMemory() {
    // When the keys cannot be read, Create is not tried.
    return PrepareKeys(WriterBlock()) && WriterBlock().Create();
}

bool SignalRunningInstance(bool* notRunning) {
    // Cleared before the keys are read, so that a failure there returns false without claiming
    // that the client is stopped.
    if (notRunning != nullptr) *notRunning = false;
    OutputBlockKeys keys;
    if (!OutputBlockKeysFromEnvironment(&keys)) return false;
    // Local to this call, which leaves the process's writer block as it was.
    OutputBlock block(keys);
    return block.SignalRunningInstance(notRunning);
}

bool AnnounceTrackerShutDown() {
    return WriterBlock().AnnounceShutDown();
}

bool ReleaseTrackerSharedMemory() {
    return WriterBlock().Release();
}

bool FreeSharedLockOfEndedReader() {
    return WriterBlock().FreeLockOfEndedReader();
}

bool StampSharedWriterClock() {
    return WriterBlock().StampWriterClock();
}

bool WriteSharedTarget(const char* name, int id, const float pose[16], double timestamp) {
    // The 16 in the parameter is not enforced by the compiler: pose arrives as a plain pointer.
    return WriterBlock().WriteTarget(name, id, pose, timestamp);
}

bool WriteSharedMarker(int slot, int id, float x, float y, float z, double timestamp) {
    return WriterBlock().WriteMarker(slot, id, x, y, z, timestamp);
}

bool InvalidateSharedTarget(int id) {
    return WriterBlock().InvalidateTarget(id);
}

bool InvalidateSharedMarkersFrom(int slot) {
    return WriterBlock().InvalidateMarkersFrom(slot);
}

bool SetInstanceSignal(int value) {
    return WriterBlock().SetInstanceSignal(value);
}

int GetInstanceSignal() {
    return WriterBlock().GetInstanceSignal();
}

bool SetTrackerConnectedFlag(int value) {
    return WriterBlock().SetConnectedFlag(value);
}

bool OpenTrackerSharedMemory() {
    return PrepareKeys(ReaderBlock()) && ReaderBlock().Open();
}

bool DetachTrackerSharedMemory() {
    return ReaderBlock().Detach();
}

int IsSharedTargetValid(int slot) {
    return ReaderBlock().IsTargetValid(slot);
}

bool AnySharedTargetValid() {
    return ReaderBlock().AnyTargetValid();
}

bool AnySharedMarkerValid() {
    return ReaderBlock().AnyMarkerValid();
}

bool ReadNextSharedTarget(SharedTargetRecord* record) {
    return ReaderBlock().ReadNextTarget(record);
}

bool ReadSharedTarget(int slot, SharedTargetRecord* record) {
    return ReaderBlock().ReadTarget(slot, record);
}

bool ReadNextSharedMarker(SharedMarkerRecord* record) {
    return ReaderBlock().ReadNextMarker(record);
}

bool PeekSharedTarget(int slot, SharedTargetRecord* record) {
    return ReaderBlock().PeekTarget(slot, record);
}

bool GetSharedConnectedFlag(int* value) {
    return ReaderBlock().GetConnectedFlag(value);
}

bool LockTrackerSharedMemory() {
    // Threads of one process share this reader block, and Unlock goes to the same object.
    return ReaderBlock().Lock();
}

bool UnlockTrackerSharedMemory() {
    return ReaderBlock().Unlock();
}
