#include "base/RefreshRequest.h"

#include <atomic>

namespace {

// Main thread only; atomic so that a call from another thread by mistake
// still reads and writes a whole value.
std::atomic<bool> g_refreshRequested{false};

}  // namespace

void RequestUIRefresh() {
    g_refreshRequested = true;
}

bool IsRefreshRequested() {
    return g_refreshRequested;
}

void ClearRefreshRequest() {
    g_refreshRequested = false;
}
