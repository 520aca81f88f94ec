/*
 * Keeps the switch in one atomic, so setter and getter need no lock.
 */
#include "outputs/SharedMemoryOutput.h"

#include <atomic>

namespace {
std::atomic<bool> g_sharedMemoryOutput{true};
}

void SetSharedMemoryOutputEnabled(bool enabled) {
    g_sharedMemoryOutput.store(enabled);
}

bool IsSharedMemoryOutputEnabled() {
    return g_sharedMemoryOutput.load();
}
