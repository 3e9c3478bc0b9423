#include "inet/clThreadNice_linux.h"

#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

int CurrentThreadSystemId() {
    return static_cast<int>(gettid());
}

std::optional<int> ThreadNice(int AThreadId) {
    // -1 is also a nice value: only errno tells a failure.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(AThreadId));
    return errno == 0 ? std::optional<int>(nice) : std::nullopt;
}

bool SetThreadNice(int AThreadId, int ANice) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(AThreadId), ANice) == 0;
}

int ProcessBaseNice() {
    // The process id names the main thread; a failure leaves the default.
    return ThreadNice(static_cast<int>(getpid())).value_or(0);
}
