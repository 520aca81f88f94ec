/*
 * Counts constructed and destroyed objects, keeping both totals in a small binary file so that
 * they carry over from one run to the next. Each constructor adds one to counter 0 and the
 * destructor adds one to counter 1. An update reads both values, raises one and writes both back.
 */
#include "zavsdk/ContainerTest.h"

#include <cstdio>

#include "foundation/ZAVException.h"

namespace Norvek {
namespace Utils {

namespace {

const char* const kCounterFile = "ContainerTestBook.bin";

struct Counters {
    std::int64_t values[2] = {0, 0};
};

// The two counters as the file holds them; what the file lacks is 0.
Counters ReadCounters() {
    Counters counters;
    if (std::FILE* file = std::fopen(kCounterFile, "rb")) {
        (void)std::fread(counters.values, 1, sizeof(counters.values), file);
        std::fclose(file);
    }
    return counters;
}

void WriteCounters(const Counters& counters) {
    if (std::FILE* file = std::fopen(kCounterFile, "wb")) {
        (void)std::fwrite(counters.values, 1, sizeof(counters.values), file);
        std::fclose(file);
    }
}

// Only the two counters exist; any other index would read or write past
// them.
void CheckCounterIndex(int index) {
    if (index != 0 && index != 1) {
        throw OutOfRangeException("ContainerTest counter index must be 0 or 1");
    }
}

}  // namespace

ContainerTest::ContainerTest() : value(0), serial(0), copied(false), moved(false) {
    // The serial is the count before this object is added: with 5 in the file, serial and value
    // become 5 and the counter 6.
    serial = GetCreatedDestroyed(0);
    value = serial;
    IncCreatedDestroyed(0);
}

ContainerTest::ContainerTest(const ContainerTest& other)
    : value(other.value), serial(0), copied(true), moved(false) {
    serial = GetCreatedDestroyed(0);
    IncCreatedDestroyed(0);
}

ContainerTest::ContainerTest(ContainerTest&& other) noexcept
    : value(other.value), serial(other.serial), copied(false), moved(true) {
    other.serial = 0;
    other.value = 0;
    // The emptied source still runs its own destructor, so the new object has to count as a
    // construction for the two totals to match.
    IncCreatedDestroyed(0);
}

ContainerTest& ContainerTest::operator=(const ContainerTest& other) {
    // Assignment creates no object, so the serial and both counters stay as they are.
    value = other.value;
    copied = false;
    moved = false;
    return *this;
}

ContainerTest::~ContainerTest() {
    serial = 0;
    value = 0;
    IncCreatedDestroyed(1);
}

std::int64_t ContainerTest::GetCreatedDestroyed(int index) {
    CheckCounterIndex(index);
    return ReadCounters().values[index];
}

void ContainerTest::IncCreatedDestroyed(int index) {
    CheckCounterIndex(index);
    Counters counters = ReadCounters();
    ++counters.values[index];
    WriteCounters(counters);
}

}  // namespace Utils
}  // namespace Norvek
