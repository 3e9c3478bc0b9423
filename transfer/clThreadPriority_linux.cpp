#include "transfer/clThreadPriority_linux.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

void SetCurrentThreadPriorityLevel(int ALevel) {
    if (ALevel == 0)
        return;
    // On Linux a nice value set for a thread id applies to that thread alone, and a new thread starts with
    // the nice value of its creator: the level is a step from that. A higher priority is a lower nice value.
    errno = 0;
    const int inheritedNice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    if (errno != 0)
        return;
    // Ignored on failure: an unprivileged process may not lower its nice value.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), inheritedNice - ALevel);
}

int CurrentThreadNice() {
    // -1 is also a nice value: errno tells a failure, which leaves the default.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return errno == 0 ? nice : 0;
}

bool RestoreCurrentThreadNice(int ANice) {
    return CurrentThreadNice() == ANice || setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), ANice) == 0;
}
