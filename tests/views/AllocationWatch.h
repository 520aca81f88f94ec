#pragma once
// Watches the sizes that operator new is asked for, so that a test can show
// that code refuses a size taken from a file before reserving memory for it.
// The test program replaces the global operator new (AllocationWatch.cpp).

#include <atomic>
#include <cstddef>

namespace zavtest {

// The largest single request to operator new since the watch was made (or
// last reset), on any thread.
class AllocationWatch {
public:
    AllocationWatch();
    std::size_t Largest() const;

    // Called by the replaced operator new.
    static void Note(std::size_t size);

private:
    static std::atomic<std::size_t> s_largest;
};

}  // namespace zavtest
