#include "inet/clEvents.h"

#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A few yields catch the usual quick answer of the other thread without the cost of sleeping.
constexpr int yieldsBeforeSleep = 8;

timespec deadlineAfter(qint32 AMilliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += AMilliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(AMilliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

void wakeAll(std::atomic<quint32> &AWord) {
    syscall(SYS_futex, &AWord, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

void TclAutoResetEvent::Set() {
    if (FState.exchange(stateSet, std::memory_order_acq_rel) == stateSleeper)
        wakeAll(FState);
}

void TclAutoResetEvent::Reset() {
    TryConsume();
}

bool TclAutoResetEvent::Wait(qint32 ATimeOut) {
    return WaitForFirst({this}, ATimeOut) == 0;
}

bool TclAutoResetEvent::TryConsume() {
    quint32 expected = stateSet;
    return FState.compare_exchange_strong(expected, stateClear, std::memory_order_acquire,
                                          std::memory_order_relaxed);
}

bool TclAutoResetEvent::AnnounceSleeper() {
    quint32 expected = stateClear;
    return FState.compare_exchange_strong(expected, stateSleeper, std::memory_order_seq_cst) ||
           expected == stateSleeper;
}

int WaitForFirst(std::initializer_list<TclAutoResetEvent *> AEvents, qint32 ATimeOut) {
    Q_ASSERT(AEvents.size() > 0 && AEvents.size() <= clMaxWaitEvents);
    const auto takeFirstSet = [&AEvents]() {
        int index = 0;
        for (TclAutoResetEvent *event : AEvents) {
            if (event->TryConsume())
                return index;
            ++index;
        }
        return clWaitTimeout;
    };
    for (int yields = 0; yields <= yieldsBeforeSleep; ++yields) {
        if (const int index = takeFirstSet(); index != clWaitTimeout)
            return index;
        if (ATimeOut == 0)
            return clWaitTimeout;
        sched_yield();
    }

    const timespec deadline = deadlineAfter(ATimeOut < 0 ? 0 : ATimeOut);
    futex_waitv waiters[clMaxWaitEvents] = {};
    int count = 0;
    for (TclAutoResetEvent *event : AEvents) {
        waiters[count].val = TclAutoResetEvent::stateSleeper;
        waiters[count].uaddr = reinterpret_cast<quintptr>(&event->FState);
        waiters[count].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
        ++count;
    }
    for (;;) {
        if (const int index = takeFirstSet(); index != clWaitTimeout)
            return index;
        bool allClear = true;
        for (TclAutoResetEvent *event : AEvents)
            allClear = event->AnnounceSleeper() && allClear;
        if (!allClear)
            continue;
        // Sleeps only while every word still says "clear, sleeper announced"; a Set in between makes the
        // call return at once.
        const long result =
            syscall(SYS_futex_waitv, waiters, count, 0, ATimeOut < 0 ? nullptr : &deadline, CLOCK_MONOTONIC);
        if (result < 0 && errno == ETIMEDOUT)
            return takeFirstSet();
    }
}
