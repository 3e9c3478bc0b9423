// The figures behind the progress lines: the speed of a transfer from a byte count read now and then, and
// what is left of a queue of downloads.

#include "album/transferRate.h"
#include "album/queueEstimate.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A stretch of a transfer: ABytesPerSecond from the last sample's count, read every AStep ms for
// AMilliseconds.
struct Stretch {
    double bytesPerSecond;
    qint64 milliseconds;
    // At this default a stretch of 900 ms gives nine readings; whatever is left over below a full
    // step is not read at all.
    qint64 step = 100;
};

struct RateCase {
    const char *name;
    qint64 firstBurst; // bytes that arrive before the second reading
    std::vector<Stretch> stretches;
    std::optional<double> expected; // none: no speed yet
};

// Reads the rate after the stretches, starting at 0 bytes at 0 ms.
std::optional<double> rateAfter(const RateCase &ACase) {
    TTransferRate rate;
    qint64 now = 0;
    double bytes = 0;
    // The first reading only sets the base. Sample takes the whole count so far, not the bytes
    // since the last reading.
    rate.Sample(now, 0);
    bool burstDone = false;
    for (const Stretch &stretch : ACase.stretches)
        for (qint64 passed = stretch.step; passed <= stretch.milliseconds; passed += stretch.step) {
            now += stretch.step;
            // The sum is kept as a double so that fractions of a byte carry over between steps;
            // only the value given to Sample is cut to whole bytes. At 8000 a second, a step of
            // 100 ms adds 800.
            bytes += stretch.bytesPerSecond * static_cast<double>(stretch.step) / 1000;
            if (!burstDone) {
                bytes += static_cast<double>(ACase.firstBurst);
                burstDone = true;
            }
            rate.Sample(now, static_cast<qint64>(bytes));
        }
    return rate.Rate();
}

TEST(TransferRate, ShowsTheRecentSpeedFromTheFirstFullSecondOfDataOnAndFallsToZeroWhenNothingComes) {
    // In the burst case 65536 + 16000 bytes arrive within 2 s, a plain average of 40768 a second,
    // yet 8000 is expected. A wait of 1200 ms reads 0 and one of 600 ms reads nothing; after a
    // wait of 5000 ms, 800 ms of data take the rate back from 0 to none.
    const RateCase cases[] = {
        {"nothing before a second of data", 0, {{8000, 900}}, std::nullopt},
        {"steady after a second", 0, {{8000, 1500}}, 8000},
        // 64 KiB in the first tenth of a second on a link that gives 8000 a second.
        {"the first burst is no speed", 65536, {{8000, 2000}}, 8000},
        {"connected, but nothing came for a second", 0, {{0, 1200}}, 0},
        {"nothing came yet, not a second", 0, {{0, 600}}, std::nullopt},
        {"only the last seconds count", 0, {{50000, 5000}, {2000, 3500}}, 2000},
        {"a stall reads 0 once the window has passed", 0, {{10000, 2000}, {0, 3100}}, 0},
        {"the first data after a wait starts the second", 0, {{0, 5000}, {8000, 800}}, std::nullopt},
    };
    for (const RateCase &rateCase : cases) {
        SCOPED_TRACE(rateCase.name);
        const std::optional<double> rate = rateAfter(rateCase);
        // A mismatch ends the test here, so the expected value read below is sure to exist.
        ASSERT_EQ(rate.has_value(), rateCase.expected.has_value());
        if (rate) {
            // The margin is 2 percent plus 1: 161 for an expected 8000, and still 1 for an
            // expected 0.
            EXPECT_NEAR(*rate, *rateCase.expected, *rateCase.expected * 0.02 + 1);
        }
    }
}

TEST(TransferRate, AStallShowsAFallingSpeedOnTheWayToZero) {
    TTransferRate rate;
    qint64 bytes = 0;
    qint64 now = 0;
    // The last reading here is 40000 bytes at 4000 ms, but the loop leaves with 41000 and 4100.
    for (; now <= 4000; now += 100, bytes += 1000)
        rate.Sample(now, bytes);
    ASSERT_TRUE(rate.Rate().has_value());
    EXPECT_NEAR(*rate.Rate(), 10000, 200);
    std::vector<double> falling;
    // The first of these readings therefore still brings 1000 new bytes; the count stands still
    // from the second one on, up to 7200 ms.
    for (qint64 stalled = 0; stalled < 3200; stalled += 100, now += 100) {
        rate.Sample(now, bytes);
        // A missing rate becomes -1, so losing the rate during the stall fails the checks below
        // instead of passing for 0.
        falling.push_back(rate.Rate().value_or(-1));
    }
    // Read backwards the values must not fall, so in time they never rise; equal neighbours are
    // allowed.
    EXPECT_TRUE(std::is_sorted(falling.rbegin(), falling.rend()));
    // Index 10 is read at 5100 ms, one second after the count last grew, while older growth still
    // counts.
    EXPECT_GT(falling[10], 0);
    EXPECT_LT(falling[10], 10000);
    EXPECT_EQ(falling.back(), 0);
}

TEST(TransferRate, ACountThatWentDownStartsTheMeasureAfresh) {
    TTransferRate rate;
    for (qint64 now = 0; now <= 2000; now += 100)
        rate.Sample(now, now * 10);
    ASSERT_TRUE(rate.Rate().has_value());
    // 500 is below the 20000 bytes read at 2000 ms, so the earlier readings can no longer be
    // compared with it.
    rate.Sample(2100, 500);
    EXPECT_FALSE(rate.Rate().has_value());
    rate.Clear();
    EXPECT_FALSE(rate.Rate().has_value());
}

TEST(QueueEstimate, WaitingDownloadsCountWithTheAverageOfTheKnownSizes) {
    struct Case {
        const char *name;
        std::vector<qint64> finished;
        // Each entry holds the size, 0 if unknown, and then the bytes that have already come.
        QList<TDownloadToCome> toCome;
        std::optional<qint64> expected;
    };
    // In the third case the known sizes 100, 300 and 200 average 200, so the three downloads still
    // need 200 - 50, 200 and 200 - 30. With an average of 100 and 250 bytes already there, the
    // rest is held at 0 rather than going negative.
    const Case cases[] = {
        {"every size known", {}, {{100, 40}, {100, 0}}, 160},
        {"nothing to come", {500}, {}, 0},
        {"unknown sizes take the average of finished and known ones",
         {100, 300},
         {{200, 50}, {0, 0}, {0, 30}},
         150 + 200 + 170},
        {"what came of an unknown one is taken off", {100}, {{0, 250}}, 0},
        {"no size known anywhere", {}, {{0, 0}, {0, 10}}, std::nullopt},
        {"a finished download without a size is no example", {0}, {{0, 0}}, std::nullopt},
    };
    for (const Case &queueCase : cases) {
        SCOPED_TRACE(queueCase.name);
        TQueueEstimate estimate;
        for (const qint64 size : queueCase.finished)
            estimate.Finished(size);
        EXPECT_EQ(estimate.BytesLeft(queueCase.toCome), queueCase.expected);
    }
    // Without Clear the finished 100 would serve as the average and the answer would be 100.
    TQueueEstimate cleared;
    cleared.Finished(100);
    cleared.Clear();
    EXPECT_EQ(cleared.BytesLeft({{0, 0}}), std::nullopt);
}

TEST(QueueEstimate, TimeLeftIsKnownOnlyWithBytesAndASpeedAndNeverZeroWithWorkToDo) {
    struct Case {
        std::optional<qint64> bytesLeft;
        std::optional<double> rate;
        std::optional<double> expected;
    };
    // No bytes left means 0 seconds even without a speed. 10 bytes at 100000 a second would take
    // 0.0001 s and are raised to 1.
    const Case cases[] = {
        {std::nullopt, 5000.0, std::nullopt},
        {1000, std::nullopt, std::nullopt},
        {1000, 0.0, std::nullopt},
        {0, std::nullopt, 0.0},
        {1000, 500.0, 2.0},
        {10, 100000.0, 1.0},
    };
    for (const Case &timeCase : cases) {
        SCOPED_TRACE(testing::Message()
                     << timeCase.bytesLeft.value_or(-1) << " at " << timeCase.rate.value_or(-1));
        EXPECT_EQ(TQueueEstimate::SecondsLeft(timeCase.bytesLeft, timeCase.rate), timeCase.expected);
    }
}

} // namespace
