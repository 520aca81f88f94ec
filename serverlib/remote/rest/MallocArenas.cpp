#include "remote/rest/MallocArenas.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// After a C library header, which tells whether this is glibc.
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Norvek {

namespace {

std::atomic<int> g_bound{0};

bool UserChoseBound() {
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return true;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::strstr(tunables, "glibc.malloc.arena_max") != nullptr;
}

}  // namespace

void BoundMallocArenas() {
#if defined(__GLIBC__)
    if (UserChoseBound()) return;
    // A sanitizer's allocator has no arenas and refuses the call; the bound
    // still counts as asked for.
    mallopt(M_ARENA_MAX, kMallocArenas);
    g_bound = kMallocArenas;
#endif
}

int MallocArenaBound() {
    return g_bound;
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace Norvek
