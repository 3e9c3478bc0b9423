#include "inet/clFutex_linux.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A deadline in the kernel's form: absolute, on CLOCK_MONOTONIC, which is the steady clock here.
class KernelDeadline {
public:
    explicit KernelDeadline(const FutexDeadline &ADeadline) : FLimited(ADeadline.has_value()) {
        if (!FLimited)
            return;
        const auto sinceEpoch = ADeadline->time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        FTime.tv_sec = static_cast<time_t>(seconds.count());
        FTime.tv_nsec = static_cast<long>(std::chrono::nanoseconds(sinceEpoch - seconds).count());
    }
    // Null for no limit.
    const timespec *Get() const { return FLimited ? &FTime : nullptr; }

private:
    bool FLimited;
    timespec FTime{};
};

} // namespace

FutexWaitResult FutexWait(std::atomic<quint32> &AWord, quint32 AExpected, const FutexDeadline &ADeadline) {
    const KernelDeadline deadline(ADeadline);
    // The bitset form takes an absolute deadline on the monotonic clock, like futex_waitv.
    const long result = syscall(SYS_futex, &AWord, FUTEX_WAIT_BITSET_PRIVATE, AExpected, deadline.Get(),
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return result < 0 && errno == ETIMEDOUT ? FutexWaitResult::timedOut : FutexWaitResult::woken;
}

FutexWaitResult FutexWaitAny(std::span<std::atomic<quint32> *const> AWords, quint32 AExpected,
                             const FutexDeadline &ADeadline) {
    Q_ASSERT(!AWords.empty() && AWords.size() <= futexMaxWaitWords);
    futex_waitv waiters[futexMaxWaitWords] = {};
    for (std::size_t i = 0; i < AWords.size(); ++i) {
        waiters[i].val = AExpected;
        waiters[i].uaddr = reinterpret_cast<quintptr>(AWords[i]);
        waiters[i].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    }
    const KernelDeadline deadline(ADeadline);
    const long result = syscall(SYS_futex_waitv, waiters, static_cast<unsigned>(AWords.size()), 0,
                                deadline.Get(), CLOCK_MONOTONIC);
    if (result >= 0)
        return FutexWaitResult::woken;
    switch (errno) {
    case ETIMEDOUT:
        return FutexWaitResult::timedOut;
    case EAGAIN: // a word had changed already
    case EINTR:
        return FutexWaitResult::woken;
    default: // ENOSYS before Linux 5.16, EPERM or ENOSYS from a seccomp filter
        return FutexWaitResult::unavailable;
    }
}

void FutexWakeAll(std::atomic<quint32> &AWord) {
    syscall(SYS_futex, &AWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void ShareSystemFutexTable() {
    // From <linux/prctl.h> of Linux 6.16, newer than the headers this builds with.
    constexpr int futexTableRequest = 78;  // PR_FUTEX_HASH
    constexpr int setFutexTableSlots = 1; // PR_FUTEX_HASH_SET_SLOTS; zero slots: the global table
    static const int once = prctl(futexTableRequest, setFutexTableSlots, 0, 0, 0);
    (void)once;
}
