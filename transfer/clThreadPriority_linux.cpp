#include "transfer/clThreadPriority_linux.h"

#include "inet/clThreadNice_linux.h"

void SetCurrentThreadPriorityLevel(int ALevel) {
    if (ALevel == 0)
        return;
    // A new thread starts with the nice value of its creator: the level is a step from that. A higher
    // priority is a lower nice value.
    const int self = CurrentThreadSystemId();
    const std::optional<int> inheritedNice = ThreadNice(self);
    if (!inheritedNice)
        return;
    // Ignored on failure: an unprivileged process may not lower its nice value.
    (void)SetThreadNice(self, *inheritedNice - ALevel);
}

int CurrentThreadNice() {
    // A failure leaves the default.
    return ThreadNice(CurrentThreadSystemId()).value_or(0);
}

bool RestoreCurrentThreadNice(int ANice) {
    return CurrentThreadNice() == ANice || SetThreadNice(CurrentThreadSystemId(), ANice);
}
