#include "shell/ClientInstance.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

// A client that has just taken the lock makes its block right after: a
// second start gives it this long before it takes the holder for another
// program.
constexpr std::chrono::seconds kRunningInstanceWait{2};
constexpr std::chrono::milliseconds kRunningInstanceLook{50};

void ShowNoBlock() {
    zavclient::ShowMessage("Error", "Cannot obtain shared memory for tracker\n");
}

// Asks the running instance to show its window; false when no client's
// block answers within the wait.
bool AskRunningInstance() {
    const auto deadline = std::chrono::steady_clock::now() + kRunningInstanceWait;
    for (;;) {
        if (SignalRunningInstance()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kRunningInstanceLook);
    }
}

// Says which program holds the lock file, since it is not a running client.
void ReportForeignHolder(int blockKey) {
    const std::string path = zavclient::InstanceLockPath(blockKey);
    std::string holder = zavclient::InstanceLockHolder(blockKey);
    if (holder.empty()) holder = "a process that cannot be found";
    std::fprintf(stderr,
                 "zav-client: lock file %s: held by %s, which is not a running ZAV Client; "
                 "the client does not start\n",
                 path.c_str(), holder.c_str());
    zavclient::ShowMessage("Error",
                           "Cannot make sure that only one ZAV Client runs.\nThe lock file %s is "
                           "held by %s, which is not a running ZAV Client.\nEnd that program, then "
                           "start the client again.\n",
                           path.c_str(), holder.c_str());
}

// Takes the lock, or says why this process must end.
InstanceStart TakeLock(int blockKey) {
    std::string problem;
    switch (zavclient::TakeInstanceLock(blockKey, &problem)) {
        case zavclient::InstanceLockResult::kHeld:
            return InstanceStart::kRun;
        case zavclient::InstanceLockResult::kOtherInstance:
            if (AskRunningInstance()) return InstanceStart::kHandedOver;
            ReportForeignHolder(blockKey);
            return InstanceStart::kHeldByOther;
        case zavclient::InstanceLockResult::kUnusable:
            zavclient::ShowMessage("Error", "Cannot make sure that only one ZAV Client runs.\n%s\n",
                                   problem.c_str());
            return InstanceStart::kRefused;
    }
    return InstanceStart::kRefused;
}

}  // namespace

InstanceStart TakeInstanceAndBlock() {
    OutputBlockKeys keys;
    if (!OutputBlockKeysFromEnvironment(&keys)) {
        ShowNoBlock();
        return InstanceStart::kRefused;
    }
    const InstanceStart start = TakeLock(keys.segmentKey);
    if (start != InstanceStart::kRun) return start;
    if (!CreateTrackerSharedMemory()) {
        ShowNoBlock();
        return InstanceStart::kRefused;
    }
    SetTrackerConnectedFlag(1);
    SetInstanceSignal(0);
    return InstanceStart::kRun;
}

int InstanceExitCode(InstanceStart start) {
    return start == InstanceStart::kHeldByOther ? 1 : 0;
}
