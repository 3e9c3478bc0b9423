#pragma once
// Auto-reset events and a wait for the first of several of them, built for cheap hand-overs between two
// threads: setting an event that nobody sleeps on costs one atomic operation, and a waiter yields a few
// times before it sleeps. Setting and consuming an event order memory like a release and an acquire, so
// what a thread wrote before Set is visible to the thread whose wait consumed it. Where the system cannot
// sleep on several words at once, a wait on several events sleeps on one word that every Set wakes.

#include <QtGlobal>

#include <atomic>
#include <initializer_list>

class TclAutoResetEvent {
public:
    TclAutoResetEvent() = default;
    TclAutoResetEvent(const TclAutoResetEvent &) = delete;
    TclAutoResetEvent &operator=(const TclAutoResetEvent &) = delete;

    // Any thread. Stays set until one wait consumes it.
    void Set();
    void Reset();
    // Consumes the event; false when ATimeOut milliseconds passed first (-1: no limit).
    bool Wait(qint32 ATimeOut);
    // Whether the event is set now, without consuming it.
    bool IsSet() const { return FState.load(std::memory_order_acquire) == stateSet; }

private:
    friend int WaitForFirst(std::initializer_list<TclAutoResetEvent *> AEvents, qint32 ATimeOut,
                            bool AYieldFirst);

    enum : quint32 { stateClear = 0, stateSet = 1, stateSleeper = 2 };

    bool TryConsume();
    // False when the event turned out to be set.
    bool AnnounceSleeper();

    // Clear, set, or clear with a thread that may sleep on it (a Set must then wake the sleepers).
    std::atomic<quint32> FState{stateClear};
};

constexpr int clWaitTimeout = -1;
constexpr int clMaxWaitEvents = 8;

// Waits until one of AEvents (at most clMaxWaitEvents) is set and consumes it; when several are set the
// first in the list counts. Gives the index of the consumed event, or clWaitTimeout when ATimeOut
// milliseconds passed first (-1: no limit). The waiter yields a few times before it sleeps, unless told that
// the events are seldom set soon.
int WaitForFirst(std::initializer_list<TclAutoResetEvent *> AEvents, qint32 ATimeOut,
                 bool AYieldFirst = true);
