#pragma once
// Sleeping on 32-bit words until another thread changes one and wakes its sleepers: the operating-system side
// of the auto-reset events. A port to another system replaces this header and its implementation file.

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

// A point on the steady clock; none: no limit.
using FutexDeadline = std::optional<std::chrono::steady_clock::time_point>;

enum class FutexWaitResult {
    woken,      // woken, interrupted, or a word no longer held the expected value: the caller checks again
    timedOut,   // the deadline passed
    unavailable // the system refuses a wait on several words at once (too old a kernel, or a filter)
};

// Sleeps while AWord holds AExpected, until a wake-up or ADeadline. Never gives unavailable.
FutexWaitResult FutexWait(std::atomic<quint32> &AWord, quint32 AExpected, const FutexDeadline &ADeadline);

constexpr std::size_t futexMaxWaitWords = 8;

// Sleeps while every one of AWords (at most futexMaxWaitWords) holds AExpected, until a wake-up on any of
// them or ADeadline.
FutexWaitResult FutexWaitAny(std::span<std::atomic<quint32> *const> AWords, quint32 AExpected,
                             const FutexDeadline &ADeadline);

// Wakes every thread sleeping on AWord.
void FutexWakeAll(std::atomic<quint32> &AWord);

// Lets this process's futexes share the system's table, sized for the machine, instead of a table of its own:
// from Linux 6.16 a process gets one of four slots per core (sixteen on two cores), and with a thousand
// transfer threads asleep every wake-up and wait walks a chain of a hundred sleepers under the slot's lock.
// Once per process, before it starts many threads; older kernels refuse the request and keep their table.
void ShareSystemFutexTable();
