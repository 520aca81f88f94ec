#include "cameras/PointIdCounter.h"

#include <algorithm>

namespace {

// Shared by all detectors of a process. The tracking core drives one
// detector at a time on its processing thread, so no lock is taken.
std::int64_t lastCount = -1;

int IdOf(std::int64_t count) {
    return static_cast<int>(count % PointIdCounter::kIdRange);
}

}  // namespace

int PointIdCounter::Last() {
    return lastCount < 0 ? -1 : IdOf(lastCount);
}

void PointIdCounter::Carry(int id) {
    // After the wrap every carried id was handed out by this counter in an
    // earlier round; following it would move the counter backwards.
    if (lastCount < kIdRange && id > lastCount) {
        lastCount = id;
    }
}

int PointIdCounter::Next(const std::vector<int>& inUse) {
    // inUse holds fewer entries than there are ids, so this ends.
    int id;
    do {
        ++lastCount;
        id = IdOf(lastCount);
    } while (lastCount >= kIdRange && std::binary_search(inUse.begin(), inUse.end(), id));
    return id;
}

std::int64_t PointIdCounter::Count() {
    return lastCount;
}

void PointIdCounter::SetCount(std::int64_t count) {
    lastCount = std::max<std::int64_t>(count, -1);
}
