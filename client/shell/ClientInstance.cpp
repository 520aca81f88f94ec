#include "shell/ClientInstance.h"

#include <string>

#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

void ShowNoBlock() {
    zavclient::ShowMessage("Error", "Cannot obtain shared memory for tracker\n");
}

// Takes the lock; false (after asking the running instance to show itself,
// or after a box that says what to change) when this process must end.
bool TakeLock(int blockKey) {
    std::string problem;
    switch (zavclient::TakeInstanceLock(blockKey, &problem)) {
        case zavclient::InstanceLockResult::kHeld:
            return true;
        case zavclient::InstanceLockResult::kOtherInstance:
            SignalRunningInstance();
            return false;
        case zavclient::InstanceLockResult::kUnusable:
            zavclient::ShowMessage("Error", "Cannot make sure that only one ZAV Client runs.\n%s\n",
                                   problem.c_str());
            return false;
    }
    return false;
}

}  // namespace

bool TakeInstanceAndBlock() {
    OutputBlockKeys keys;
    if (!OutputBlockKeysFromEnvironment(&keys)) {
        ShowNoBlock();
        return false;
    }
    if (!TakeLock(keys.segmentKey)) return false;
    if (!CreateTrackerSharedMemory()) {
        ShowNoBlock();
        return false;
    }
    SetTrackerConnectedFlag(1);
    SetInstanceSignal(0);
    return true;
}
