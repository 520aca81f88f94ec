#include "shell/ClientInstance.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "foundation/ProcessState.h"
#include "outputs/TrackerSharedMemory.h"

namespace {

// A program that is no ZAV Client holding the lock is given this long to
// let it go before the start gives up.
constexpr std::chrono::seconds kRunningInstanceWait{2};
// How long a ZAV Client's quit may keep its lock: the steps before the
// release (the units let go within their silence bound, 3 s), the wait for
// a reader that holds the block, the wait for the readers' lock, and the
// steps after it. A second start waits this long for a quitting client.
constexpr std::chrono::seconds kQuitStepsAllowance{5};
constexpr std::chrono::seconds kQuittingClientWait =
    outputblock::kReaderReleaseWait + outputblock::kReleaseLockWait + kQuitStepsAllowance;
constexpr std::chrono::milliseconds kRunningInstanceLook{50};

void ShowNoBlock() {
    zavclient::ShowMessage("Error", "Cannot obtain shared memory for tracker\n");
}

void ShowUnusableLock(const std::string& problem) {
    zavclient::ShowMessage("Error", "Cannot make sure that only one ZAV Client runs.\n%s\n",
                           problem.c_str());
}

// The identity of a program file: its device and inode.
bool ProgramFile(const std::string& path, struct stat* file) {
    return stat(path.c_str(), file) == 0;
}

std::string CommandName(const std::string& processFolder) {
    std::string name;
    std::getline(std::ifstream(processFolder + "/comm"), name);
    return name;
}

// Whether process `pid` runs this program: the same program file, or (when
// its file cannot be looked at, or was replaced by an update) the same
// command name.
bool IsZavClient(long pid) {
    if (pid <= 0) return false;
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat theirs {};
    struct stat ours {};
    if (ProgramFile(folder + "/exe", &theirs) && ProgramFile("/proc/self/exe", &ours) &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
        return true;
    const std::string name = CommandName(folder);
    return !name.empty() && name == CommandName("/proc/self");
}

// "process <pid> (<program>)" for the lock's holder `pid`.
std::string HolderName(int blockKey, long pid) {
    const std::string holder = zavclient::InstanceLockHolder(blockKey);
    return holder.empty() ? "process " + std::to_string(pid) : holder;
}

// Says that a ZAV Client that is quitting holds the lock, and that this
// start waits for its end.
void ReportWaitForQuittingClient(int blockKey, long pid) {
    std::fprintf(stderr,
                 "zav-client: the running ZAV Client, %s, is quitting; this start waits up to "
                 "%d s for it to end\n",
                 HolderName(blockKey, pid).c_str(), static_cast<int>(kQuittingClientWait.count()));
}

// A ZAV Client that took longer than any quit takes still holds the lock.
void ReportQuitTooLong(int blockKey, long pid) {
    const std::string path = zavclient::InstanceLockPath(blockKey);
    const std::string holder = HolderName(blockKey, pid);
    std::fprintf(stderr,
                 "zav-client: lock file %s: held by %s, a running ZAV Client that is still "
                 "quitting after %d s; the client does not start\n",
                 path.c_str(), holder.c_str(), static_cast<int>(kQuittingClientWait.count()));
    zavclient::ShowMessage("Error",
                           "Another ZAV Client is still quitting.\nThe lock file %s is held by %s, "
                           "a running ZAV Client that has been quitting for more than %d s.\nWait "
                           "for it to end (or end it), then start the client again.\n",
                           path.c_str(), holder.c_str(),
                           static_cast<int>(kQuittingClientWait.count()));
}

// The running ZAV Client does not run (stopped with Ctrl-Z or a signal,
// held by a debugger): it cannot show its window, and this start may not
// take its place. Says so, on standard error and in a box.
void ReportNotRunningClient(int blockKey) {
    const long pid = zavclient::InstanceLockHolderPid(blockKey);
    const std::string holder = HolderName(blockKey, pid);
    std::fprintf(stderr,
                 "zav-client: the running ZAV Client, %s, does not run (stopped or held by a "
                 "debugger), so it cannot show its window; the client does not start\n",
                 holder.c_str());
    zavclient::ShowMessage("Error",
                           "Another ZAV Client, %s, is stopped.\nIt does not run (stopped or held "
                           "by a debugger) and cannot show its window.\nLet it go on (or end it), "
                           "then start the client again.\n",
                           holder.c_str());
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
// its window; a quitting one (a ZAV Client whose block is gone or says it
// shuts down) is waited for as long as a quit can take, and its lock taken
// once it is free. Any other holder is given a short while.
InstanceStart WaitForTheHolder(int blockKey) {
    const auto start = std::chrono::steady_clock::now();
    long quittingClient = 0;
    for (;;) {
        // A client stopped a moment ago still has a fresh clock in its
        // block; the kernel knows it is stopped at once.
        bool notRunning =
            ProcessStopped(static_cast<pid_t>(zavclient::InstanceLockHolderPid(blockKey)));
        if (!notRunning && SignalRunningInstance(&notRunning)) return InstanceStart::kHandedOver;
        if (notRunning) {
            ReportNotRunningClient(blockKey);
            return InstanceStart::kHeldByOther;
        }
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
        if (quittingClient == 0) {
            const long holder = zavclient::InstanceLockHolderPid(blockKey);
            if (IsZavClient(holder)) {
                quittingClient = holder;
                ReportWaitForQuittingClient(blockKey, holder);
            }
        }
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= (quittingClient != 0 ? kQuittingClientWait : kRunningInstanceWait)) break;
        std::this_thread::sleep_for(kRunningInstanceLook);
    }
    if (quittingClient != 0) {
        ReportQuitTooLong(blockKey, quittingClient);
    } else {
        ReportForeignHolder(blockKey);
    }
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
