#include "pool/ShortTimeSlice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// The slice asked for, in nanoseconds: the shortest the kernel grants.
constexpr std::uint64_t kSliceNs = 100000;

// The kernel's scheduling attributes, first version of the layout (the C
// library has no declaration of its own for them).
struct SchedulingAttributes {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime;
    std::uint64_t deadline;
    std::uint64_t period;
};

}  // namespace

bool RequestShortTimeSlice() {
#ifdef SYS_sched_setattr
    const auto thread = static_cast<id_t>(syscall(SYS_gettid));
    // Keep the thread's nice value: only the slice changes.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, thread);
    if (nice == -1 && errno != 0) return false;
    SchedulingAttributes attributes{};
    attributes.size = sizeof(attributes);
    attributes.policy = SCHED_OTHER;
    attributes.nice = nice;
    attributes.runtime = kSliceNs;
    return syscall(SYS_sched_setattr, 0, &attributes, 0) == 0;
#else
    return false;
#endif
}
