#include "inet/clEvents.h"

#include "inet/clFutex_linux.h"
#include "inet/clWaitPause.h"

#include <chrono>

namespace {

static_assert(clMaxWaitEvents <= futexMaxWaitWords);

// A few yields catch the usual quick answer of the other thread without the cost of sleeping.
constexpr int yieldsBeforeSleep = 8;

// Where the system refuses a wait on several words at once (an old kernel, a sandbox's filter), a wait on
// several events sleeps on one word shared by all events instead. Switched on by the first wait that finds
// the call refused; from then on every Set that finds a sleeper also bumps and wakes the shared word. It
// still wakes its own word too, for a thread that slept on several words before the switch. Every Set then
// wakes all such sleepers of the process: a cost paid only where the system leaves no better way.
std::atomic<bool> sharedWakeInUse{false};
std::atomic<quint32> sharedWakeWord{0};

FutexDeadline deadlineAfter(qint32 ATimeOut) {
    if (ATimeOut < 0)
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeOut);
}

// Sleeps until one of AWords may have changed from ASleeper. ASharedWakeGeneration is the shared word as read
// before the sleepers were announced, so that a Set after that announcement cannot be missed.
FutexWaitResult sleepOnEvents(std::span<std::atomic<quint32> *const> AWords, quint32 ASleeper,
                              quint32 ASharedWakeGeneration, const FutexDeadline &ADeadline) {
    if (AWords.size() == 1)
        return FutexWait(*AWords.front(), ASleeper, ADeadline);
    if (sharedWakeInUse.load())
        return FutexWait(sharedWakeWord, ASharedWakeGeneration, ADeadline);
    const FutexWaitResult result = FutexWaitAny(AWords, ASleeper, ADeadline);
    if (result != FutexWaitResult::unavailable)
        return result;
    // The caller reads the shared word again and announces its sleepers again before it sleeps on it.
    sharedWakeInUse.store(true);
    return FutexWaitResult::woken;
}

} // namespace

void TclAutoResetEvent::Set() {
    // Sequentially consistent, like the announcement of a sleeper and the switch to the shared word: a Set
    // that finds a sleeper announced after that switch also sees the switch.
    if (FState.exchange(stateSet) != stateSleeper)
        return;
    FutexWakeAll(FState);
    if (sharedWakeInUse.load()) {
        sharedWakeWord.fetch_add(1);
        FutexWakeAll(sharedWakeWord);
    }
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

int WaitForFirst(std::initializer_list<TclAutoResetEvent *> AEvents, qint32 ATimeOut, bool AYieldFirst) {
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
    for (int yields = 0; yields <= (AYieldFirst ? yieldsBeforeSleep : 0); ++yields) {
        if (const int index = takeFirstSet(); index != clWaitTimeout)
            return index;
        if (ATimeOut == 0)
            return clWaitTimeout;
        if (AYieldFirst)
            PauseWhileWaiting();
    }

    const FutexDeadline deadline = deadlineAfter(ATimeOut);
    std::atomic<quint32> *words[clMaxWaitEvents] = {};
    std::size_t count = 0;
    for (TclAutoResetEvent *event : AEvents)
        words[count++] = &event->FState;
    for (;;) {
        const quint32 sharedWakeGeneration = sharedWakeWord.load();
        if (const int index = takeFirstSet(); index != clWaitTimeout)
            return index;
        bool allClear = true;
        for (TclAutoResetEvent *event : AEvents)
            allClear = event->AnnounceSleeper() && allClear;
        if (!allClear)
            continue;
        // Sleeps only while every word still says "clear, sleeper announced"; a Set in between makes the
        // call return at once.
        if (sleepOnEvents({words, count}, TclAutoResetEvent::stateSleeper, sharedWakeGeneration, deadline) ==
            FutexWaitResult::timedOut)
            return takeFirstSet();
    }
}
