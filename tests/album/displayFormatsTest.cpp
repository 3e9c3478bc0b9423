/*
 * Checks the text shown for sizes, speeds, progress and durations. Each test passes fixed values
 * to one formatter and compares the whole string, so spacing, unit letters and decimals all count.
 * The tests share nothing but the byte units below and can run in any order.
 */
#include "album/displayFormats.h"
#include "app/qtPrinters.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kib = 1024;
constexpr qint64 mib = kib * 1024;
constexpr qint64 gib = mib * 1024;

TEST(DisplayFormatsTest, sizesTakeTheUnitAndDecimalsOfTheirRange) {
    // The unit and the number of decimals follow the value before rounding: 10 * kib - 1 is 9.999
    // KB, still in the two-decimal range below 10, and so rounds to "10.00KB", not "10.0KB".
    const std::pair<qint64, const char *> cases[] = {{0, "0"},
                                                     {512, "512"},
                                                     {1023, "1023"},
                                                     {1536, "1.50KB"},
                                                     {15 * kib, "15.0KB"},
                                                     {150 * kib, "150KB"},
                                                     {mib + mib / 2, "1.50MB"},
                                                     {15 * mib, "15.0MB"},
                                                     {150 * mib, "150MB"},
                                                     {gib + gib / 2, "1.50GB"},
                                                     {15 * gib, "15.0GB"},
                                                     {150 * gib, "150GB"},
                                                     {10 * kib - 1, "10.00KB"}};
    for (const auto &[size, text] : cases)
        EXPECT_EQ(FormatSize(size), text) << size;
}

TEST(DisplayFormatsTest, speedsHaveTwoDecimalsAndCommasBetweenThousands) {
    // The unit changes at 1024, not at 1000, so 1000 stays in B/S and needs a comma. MB/S is the
    // largest unit: a gib gives 1,024.00 of them. NaN is shown as zero.
    const std::pair<double, const char *> cases[] = {{512, "512.00 B/S"},
                                                     {1000, "1,000.00 B/S"},
                                                     {1536, "1.50 KB/S"},
                                                     {1.5 * mib, "1.50 MB/S"},
                                                     {static_cast<double>(gib), "1,024.00 MB/S"},
                                                     {1234567.0 * mib, "1,234,567.00 MB/S"},
                                                     {0, "0.00 B/S"},
                                                     {std::numeric_limits<double>::quiet_NaN(), "0.00 B/S"}};
    for (const auto &[speed, text] : cases)
        EXPECT_EQ(FormatSpeed(speed), text) << speed;
}

TEST(DisplayFormatsTest, progressIsAPercentageWithTwoDecimals) {
    EXPECT_EQ(ProgressText(25, 100), "25.00%");
    EXPECT_EQ(ProgressText(100000, 100000), "100.00%");
    EXPECT_EQ(ProgressText(1, 3), "33.33%");
    EXPECT_EQ(ProgressText(0, 7), "0.00%");
    // Without a size the bytes received so far are shown.
    EXPECT_EQ(ProgressText(1536, 0), "1.50KB");
}

TEST(DisplayFormatsTest, durationsAreMinutesAndSecondsWithHoursWhenNeeded) {
    // Seconds are rounded before they are split, so 59.6 carries into the minutes as 01:00. 3723
    // is 3600 + 2 * 60 + 3; hours are not padded and do not wrap into days.
    const std::pair<std::optional<double>, const char *> cases[] = {
        {std::nullopt, "--:--"},
        {0.0, "00:00"},
        {1.0, "00:01"},
        {59.6, "01:00"},
        {65.4, "01:05"},
        {3599.0, "59:59"},
        {3723.0, "1:02:03"},
        {-1.0, "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
        {100.0 * 3600, "100:00:00"}};
    // The -99 only labels a missing value in a failure message, apart from the -1.0 in the table.
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(FormatDuration(seconds), text) << seconds.value_or(-99);
}

} // namespace
