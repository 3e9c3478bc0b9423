#include "transfer/clThreadPriority_linux.h"

#include <cerrno>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// None when the system does not tell: -1 is also a nice value, so only errno tells a failure.
std::optional<int> readThreadNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? std::optional<int>(nice) : std::nullopt;
}

} // namespace

void SetCurrentThreadPriorityLevel(int ALevel) {
    if (ALevel == 0)
        return;
    // On Linux a nice value set for a thread id applies to that thread alone, and a new thread starts with
    // the nice value of its creator: the level is a step from that. A higher priority is a lower nice value.
    const std::optional<int> inheritedNice = readThreadNice();
    if (!inheritedNice)
        return;
    // Ignored on failure: an unprivileged process may not lower its nice value.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), *inheritedNice - ALevel);
}

int CurrentThreadNice() {
    // A failure leaves the default.
    return readThreadNice().value_or(0);
}

bool RestoreCurrentThreadNice(int ANice) {
    return CurrentThreadNice() == ANice || setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), ANice) == 0;
}
