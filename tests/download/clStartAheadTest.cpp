// When the next download's first request is due: about one request's time before a running one ends, judged
// on the run's rate since its start, never on the burst its first blocks come in.

#include "download/clStartAhead.h"

#include <gtest/gtest.h>

namespace {

using Clock = TclStartAhead::Clock;
using std::chrono::milliseconds;

constexpr qint64 size = 1000000;

TEST(StartAhead, TheNextRequestIsDueOnceARunIsAboutARequestsTimeFromItsEnd) {
    const Clock::time_point zero = Clock::now();
    TclStartAhead ahead;
    const int first = 0;
    const int second = 0;
    struct Step {
        const char *what;
        const int *run;
        qint64 bytes;
        int atMilliseconds;
        bool due;
    };
    const Step steps[] = {
        // The first data 200 ms after the start: a request takes that long.
        {"first data", &first, 10000, 200, false},
        {"2 s left at its rate", &first, 100000, 220, false},
        {"0.21 s left", &first, 700000, 500, false},
        {"0.17 s left", &first, 750000, 520, true},
        {"once per run", &first, 800000, 530, false},
        // A run that reads an answer sent ahead gets its first blocks at once, in a burst.
        {"a burst at once", &second, 900000, 1001, false},
        {"still within a request's time", &second, 950000, 1150, false},
        {"0.01 s left", &second, 950000, 1210, true},
    };
    ahead.RunStarted(&first, 0, zero);
    ahead.RunStarted(&second, 0, zero + milliseconds(1000));
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(ahead.NextDue(step.run, step.bytes, size, zero + milliseconds(step.atMilliseconds)),
                  step.due);
    }
}

TEST(StartAhead, NothingIsDueForARunOfUnknownSizeOrOneThatEnded) {
    const Clock::time_point zero = Clock::now();
    TclStartAhead ahead;
    const int unknown = 0;
    const int ended = 0;
    const int resumed = 0;
    ahead.RunStarted(&unknown, 0, zero);
    ahead.RunStarted(&ended, 0, zero);
    ahead.RunStarted(&resumed, 990000, zero);
    EXPECT_FALSE(ahead.NextDue(&unknown, 10, 0, zero + milliseconds(100)));
    EXPECT_FALSE(ahead.NextDue(&unknown, size - 1, 0, zero + milliseconds(5000)));
    ahead.RunEnded(&ended);
    EXPECT_FALSE(ahead.NextDue(&ended, size - 1, size, zero + milliseconds(5000)));
    // Only the bytes of this run tell its rate: 1,000 bytes in 5 s leave 45 s for the 9,000 to come.
    EXPECT_FALSE(ahead.NextDue(&resumed, 991000, size, zero + milliseconds(5000)));
}

} // namespace
