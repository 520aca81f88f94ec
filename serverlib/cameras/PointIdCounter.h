#pragma once
// The process-wide source of point identifiers. Every point detector of a
// process takes its new identifiers from here, so identifiers continue where
// an earlier detector left off.
//
// Identifiers are non-negative ints, as the point records carry them. The
// count of identifiers handed out is kept in 64 bits; once it passes the
// largest int the identifiers start again from 0, skipping those that points
// of the current pass still carry, so an identifier never stands for two
// points at once and never turns negative.

#include <cstdint>
#include <vector>

class PointIdCounter {
public:
    // Number of distinct identifier values: 0 to the largest int.
    static constexpr std::int64_t kIdRange = std::int64_t{1} << 31;

    // The last identifier handed out or carried over, -1 before the first.
    static int Last();

    // A point kept its identifier from the pass before: until the identifiers
    // have wrapped, the counter becomes the larger of itself and that id, so
    // that later identifiers follow it.
    static void Carry(int id);

    // The next identifier. `inUse` (sorted ascending) lists the identifiers
    // that points of the current pass carry; they are skipped.
    static int Next(const std::vector<int>& inUse);

    // The 64-bit count behind Last(): the identifier is this value modulo
    // kIdRange. Lets a test put the counter just before the wrap.
    static std::int64_t Count();
    static void SetCount(std::int64_t count);
};
