#pragma once
// Bounds the C library's malloc arenas for the whole process (glibc only).
//
// By default every thread that allocates beside another gets an arena of
// its own (up to eight per core), and each REST worker that serves an image
// stream keeps the megabytes of camera images and pictures freed in its
// arena for itself; the resident size then grows with every worker the
// streams pass through. Two shared arenas bound that memory whatever the
// number of workers. The REST server sets the bound when it is made, so
// every program or application that runs one gets it.
//
// Arenas made before the call stay; threads allocate from the existing ones
// once the bound is reached. A bound the user chose for the process
// (MALLOC_ARENA_MAX, or glibc.malloc.arena_max in GLIBC_TUNABLES) is kept.

namespace Norvek {

// Arenas allowed once the bound is set.
constexpr int kMallocArenas = 2;

// Sets the bound unless the user chose one. Safe to call from any thread,
// any number of times.
void BoundMallocArenas();

// The bound this process asked the C library for (kMallocArenas), or 0
// while it asked for none (not yet called, the user's own bound kept, or
// not glibc).
int MallocArenaBound();

// Gives the memory that the C library keeps free back to the system (glibc
// only): after many connections' buffers have gone at once, it would stay
// resident otherwise. Takes a moment; for an occasional call.
void ReturnFreeMemory();

}  // namespace Norvek
