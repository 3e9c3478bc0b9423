#include "inet/clWaitPause.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// Another process's time slice, not one of our own threads' short runs (those end within a few hundred µs).
constexpr Clock::duration longYield = std::chrono::milliseconds(2);
// The share of long yields among the recent ones, in units of 1/65536, averaged over about 256 yields.
// Measured over whole downloads: 3.2 % of all yields with two CPU-bound processes beside, 0.15 % with the
// cores to ourselves (and a local web server beside).
constexpr std::uint32_t shareOne = 1u << 16;
constexpr std::uint32_t shareWeight = 256;
constexpr std::uint32_t busyShare = shareOne * 3 / 100;
// How long the waiters spin once the cores were found busy, before a yield tells again.
constexpr Clock::duration spinningPeriod = std::chrono::milliseconds(50);
// About as long as a yield that finds nothing else to run (a pause is ~20 ns, a yield ~1.3 µs here).
constexpr int pausesPerSpin = 50;

// Written by whichever waiter saw the yield; a lost update only shifts the heuristic a little.
std::atomic<Clock::rep> spinningUntil{0};
std::atomic<std::uint32_t> longYieldShare{0};

void relaxCore() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

} // namespace

void PauseWhileWaiting() {
    const Clock::time_point before = Clock::now();
    if (before.time_since_epoch().count() < spinningUntil.load(std::memory_order_relaxed)) {
        for (int i = 0; i < pausesPerSpin; ++i)
            relaxCore();
        return;
    }
    std::this_thread::yield();
    const Clock::time_point after = Clock::now();
    const bool wasLong = after - before >= longYield;
    std::uint32_t share = longYieldShare.load(std::memory_order_relaxed);
    share = share - share / shareWeight + (wasLong ? shareOne / shareWeight : 0);
    longYieldShare.store(share, std::memory_order_relaxed);
    if (wasLong && share > busyShare)
        spinningUntil.store((after + spinningPeriod).time_since_epoch().count(), std::memory_order_relaxed);
}
