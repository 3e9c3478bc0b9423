#include "inet/clThreadLatency_linux.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {
// The first version of the kernel's sched_attr (48 bytes): the C library offers neither the call nor the
// structure, and the kernel's header clashes with <sched.h>.
struct SchedAttributes {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime;
    std::uint64_t sched_deadline;
    std::uint64_t sched_period;
};
static_assert(sizeof(SchedAttributes) == 48);

// The shortest slice the kernel grants: long enough for the work between two hand-overs.
constexpr std::uint64_t shortSliceNs = 100 * 1000;
} // namespace

void RequestShortTimeSlice() {
    if (sched_getscheduler(0) != SCHED_OTHER)
        return;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0)
        return;
    SchedAttributes attributes{};
    attributes.size = sizeof(attributes);
    attributes.sched_policy = SCHED_OTHER;
    attributes.sched_nice = nice;
    // For the normal policy the runtime is the slice the thread asks for.
    attributes.sched_runtime = shortSliceNs;
    (void)syscall(SYS_sched_setattr, 0, &attributes, 0);
}
