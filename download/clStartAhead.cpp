/*
 * Extrapolates each run's end from its average rate as data arrives; FRequestTime is shared by all
 * runs and only grows.
 */
#include "download/clStartAhead.h"

#include <algorithm>

void TclStartAhead::RunStarted(const void *ARun, qint64 ABytesProceed, Clock::time_point ANow) {
    FRuns.insert(ARun, {ANow, ABytesProceed});
}

bool TclStartAhead::NextDue(const void *ARun, qint64 ABytesProceed, qint64 AResourceSize,
                            Clock::time_point ANow) {
    const auto run = FRuns.find(ARun);
    if (run == FRuns.end() || run->NextSent)
        return false;
    const Clock::duration running = ANow - run->Started;
    // The run's first call is timed as its first data, so NextDue must not be called before any
    // arrived.
    if (!run->HadData) {
        run->HadData = true;
        FRequestTime = std::max(FRequestTime, running);
    }
    // Bytes held before the run started would inflate its rate.
    const qint64 received = ABytesProceed - run->BytesAtStart;
    if (running < FRequestTime || running.count() <= 0 || received <= 0 || AResourceSize <= 0)
        return false;
    // The bytes left at the run's rate so far.
    const double left = static_cast<double>(AResourceSize - ABytesProceed) *
                        std::chrono::duration<double>(running).count() / static_cast<double>(received);
    // 9 MB received in 9 s with 1 MB left gives 1 s: due if FRequestTime is 1 s.
    if (left > std::chrono::duration<double>(FRequestTime).count())
        return false;
    run->NextSent = true;
    return true;
}
