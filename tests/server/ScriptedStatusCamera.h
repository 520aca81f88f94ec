#pragma once
// A scripted camera plug-in whose start result, camera status and pending
// flag the test changes at any moment, also while the processing thread
// runs, and that counts the life-cycle calls it receives. Frames and keys
// come from the scripted camera below it; its own start switch and counters
// are replaced by the thread-safe ones here.

#include <atomic>
#include <string>
#include <vector>

#include "support/ScriptedCamera.h"

namespace modetest {

class ScriptedStatusCamera : public scripted::ScriptedCamera {
public:
    // Plug-in status codes the processing thread tells apart.
    static constexpr int kReady = 0;
    static constexpr int kDisconnected = 8;

    explicit ScriptedStatusCamera(std::vector<std::string> keys)
        : scripted::ScriptedCamera(std::move(keys)) {}

    bool Start() override {
        ++startCalls;
        const bool started = startSucceeds.load();
        if (!started && disconnectOnFailedStart.load()) m_blink.store(true);
        return started;
    }
    void Stop() override { ++stopCalls; }
    void Pause() override { ++pauseCalls; }
    void Idle() override { ++idleCalls; }
    bool IsPending() override { return pending.load(); }
    int GetStatus() override {
        if (m_blink.exchange(false)) return kDisconnected;
        return status.load();
    }

    // What the plug-in answers.
    std::atomic<bool> startSucceeds{true};
    std::atomic<int> status{kReady};
    std::atomic<bool> pending{false};
    // A failed start reports the cameras disconnected to the next status
    // query only, as cameras do that drop out for a moment.
    std::atomic<bool> disconnectOnFailedStart{false};

    // How often each call arrived.
    std::atomic<int> startCalls{0};
    std::atomic<int> stopCalls{0};
    std::atomic<int> pauseCalls{0};
    std::atomic<int> idleCalls{0};

private:
    std::atomic<bool> m_blink{false};
};

}  // namespace modetest
