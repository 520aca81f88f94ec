#pragma once
// Whether another thread can take the VRPN output's lock right now: the
// tests call it from the output's message box, which must never be shown
// under that lock.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "outputs/VRPNOutput.h"

namespace zavtest {

// Asks the output for its state from another thread and waits generously
// for the answer. A box shown under the lock would make the probe wait
// forever, so it is left behind rather than joined then.
inline bool VRPNOutputLockIsFree() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread probe([done] {
        VRPNOutput::Instance().IsRunning();
        *done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!*done && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (*done)
        probe.join();
    else
        probe.detach();
    return *done;
}

}  // namespace zavtest
