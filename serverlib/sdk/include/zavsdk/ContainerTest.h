#pragma once
// A diagnostic element type for checking how containers treat their
// elements across the library boundary. Every construction and destruction
// is counted in the file "ContainerTestBook.bin" in the process's working
// folder: 16 bytes, the number of constructions and then the number of
// destructions, as signed 64-bit integers in native byte order. The counts
// live across processes and only grow until the file is removed.
//
// The file is read and rewritten without a lock: instances made or destroyed
// in several threads or processes at once can lose counts.

#include <cstdint>

#include "zavsdk/Export.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace Utils {

class ZAVSDK_API ContainerTest {
public:
    // serial = the construction count so far, value = serial.
    ContainerTest();
    // A new serial; the value is the source's.
    ContainerTest(const ContainerTest& other);
    // Serial and value taken from the source, which is left with 0 for both.
    ContainerTest(ContainerTest&& other) noexcept;
    // Takes the value only; the serial stays and nothing is counted.
    ContainerTest& operator=(const ContainerTest& other);
    ~ContainerTest();

    // The counter at `index`: 0 constructions, 1 destructions. A missing or
    // short file counts as zeros for what it lacks.
    static std::int64_t GetCreatedDestroyed(int index);
    // Adds 1 to the counter at `index` in the file; a file that cannot be
    // written loses the increment silently.
    void IncCreatedDestroyed(int index);

    std::int64_t value;
    std::int64_t serial;
    bool copied;
    bool moved;
};

extern template class ZAVSDK_API ZavVector<ContainerTest>;

}  // namespace Utils
}  // namespace Norvek
