#include "shell/ClientInstance.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

// A client that has just taken the lock makes its block right after, and a
// quitting one lets the lock go after its block (up to a second later, when
// a reader holds the readers' lock): a second start gives it this long
// before it takes the holder for another program.
constexpr std::chrono::seconds kRunningInstanceWait{2};
constexpr std::chrono::milliseconds kRunningInstanceLook{50};

void ShowNoBlock() {
    zavclient::ShowMessage("Error", "Cannot obtain shared memory for tracker\n");
}

void ShowUnusableLock(const std::string& problem) {
    zavclient::ShowMessage("Error", "Cannot make sure that only one ZAV Client runs.\n%s\n",
                           problem.c_str());
}

// Says which program holds the lock file, since it is not a running client;
// names a holder only when the kernel lists one.
void ReportForeignHolder(int blockKey) {
    const std::string path = zavclient::InstanceLockPath(blockKey);
    const std::string holder = zavclient::InstanceLockHolder(blockKey);
    const std::string who = holder.empty() ? std::string("a program") : holder;
    std::fprintf(stderr,
                 "zav-client: lock file %s: held by %s, which is not a running ZAV Client; "
                 "the client does not start\n",
                 path.c_str(), who.c_str());
    zavclient::ShowMessage("Error",
                           "Cannot make sure that only one ZAV Client runs.\nThe lock file %s is "
                           "held by %s, which is not a running ZAV Client.\nEnd that program, then "
                           "start the client again.\n",
                           path.c_str(), who.c_str());
}

// The lock is held by another process: a running client is asked to show
// its window; a quitting one is waited for, and its lock taken once it is
// free. What holds the lock at the end of the wait is no client.
InstanceStart WaitForTheHolder(int blockKey) {
    const auto deadline = std::chrono::steady_clock::now() + kRunningInstanceWait;
    for (;;) {
        if (SignalRunningInstance()) return InstanceStart::kHandedOver;
        std::string problem;
        switch (zavclient::TakeInstanceLock(blockKey, &problem)) {
            case zavclient::InstanceLockResult::kHeld:
                return InstanceStart::kRun;
            case zavclient::InstanceLockResult::kUnusable:
                ShowUnusableLock(problem);
                return InstanceStart::kRefused;
            case zavclient::InstanceLockResult::kOtherInstance:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kRunningInstanceLook);
    }
    ReportForeignHolder(blockKey);
    return InstanceStart::kHeldByOther;
}

// Takes the lock, or says why this process must end.
InstanceStart TakeLock(int blockKey) {
    std::string problem;
    switch (zavclient::TakeInstanceLock(blockKey, &problem)) {
        case zavclient::InstanceLockResult::kHeld:
            return InstanceStart::kRun;
        case zavclient::InstanceLockResult::kOtherInstance:
            return WaitForTheHolder(blockKey);
        case zavclient::InstanceLockResult::kUnusable:
            ShowUnusableLock(problem);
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
    // No unit yet: the connection sets the word once one is connected.
    SetTrackerConnectedFlag(0);
    SetInstanceSignal(0);
    return InstanceStart::kRun;
}

int InstanceExitCode(InstanceStart start) {
    return start == InstanceStart::kHeldByOther ? 1 : 0;
}
