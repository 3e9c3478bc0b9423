/*
 * Checks that date texts of several notations become local time, and that unusable ones become
 * zero. The fixture fixes the time zone first, so the expected values can be written as Shanghai
 * clock times. The result is a plain number, which the tests turn into a QDateTime to compare.
 */
#include "httpkit/clHttpDate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {
// A zone east of UTC without daylight saving, so that the conversion to local time shows.
class HttpDate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Replaces a zone already set in the environment; tzset then makes the C library take it
        // up before the first conversion.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
};

QDateTime local(int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond = 0) {
    return QDateTime(QDate(AYear, AMonth, ADay), QTime(AHour, AMinute, ASecond), Qt::LocalTime);
}
} // namespace

// An offset is taken off before the 8 hours are added: 10:00 -0130 is 11:30 UTC and 19:30 in
// Shanghai. Without a zone the time counts as UTC, and without a time it is midnight UTC, hence
// 08:00.
TEST_F(HttpDate, ReadsTheThreeFormatsAsLocalTime) {
    struct Case {
        const char *text;
        QDateTime expected; // Shanghai is UTC+8
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", local(1994, 11, 6, 16, 49, 37)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", local(1994, 11, 6, 16, 49, 37)},
        {"Sun Nov  6 08:49:37 1994", local(1994, 11, 6, 16, 49, 37)},
        {"Tue, 15 Dec 2026 10:00:00 +0200", local(2026, 12, 15, 16, 0)},
        {"Tue, 15 Dec 2026 10:00:00 -0130", local(2026, 12, 15, 19, 30)},
        {"Tue, 15 Dec 2026 20:30:00 UTC", local(2026, 12, 16, 4, 30)},
        {"Thu, 01 Jan 2026 00:30:00 +0100", local(2026, 1, 1, 7, 30)},
        {"1 Feb 2025 08:00:00", local(2025, 2, 1, 16, 0)},
        {"Sat, 01 Feb 2025", local(2025, 2, 1, 8, 0)},
        {"Mon, 29 Feb 2016 23:59:59 EST", local(2016, 3, 1, 12, 59, 59)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QDateTimeFromDateTime(HttpDateToLocalDateTime(QString::fromLatin1(c.text))),
                  c.expected);
    }
}

// The boundary is 10: "10" gives 2010 and "11" gives 1911. Noon GMT is 20:00 local time, so the
// zone cannot shift the date.
TEST_F(HttpDate, TwoDigitYearsAboveTenAreInTheTwentiethCentury) {
    struct Case {
        const char *year;
        int expected;
    } cases[] = {
        {"94", 1994}, {"11", 1911}, {"10", 2010}, {"05", 2005}, {"00", 2000}, {"99", 1999},
    };
    for (const Case &c : cases) {
        const QString text = QStringLiteral("Monday, 15-Jun-%1 12:00:00 GMT").arg(QLatin1String(c.year));
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(QDateTimeFromDateTime(HttpDateToLocalDateTime(text)).date(),
                  QDate(c.expected, 6, 15));
    }
}

// Impossible values are not carried over: 31 February does not become a day in March.
TEST_F(HttpDate, IncompleteOrImpossibleDatesGiveZero) {
    const char *const cases[] = {
        "",
        "garbage",
        "Sun, Nov 1994 08:49:37 GMT",    // no day
        "Sun, 06 1994 08:49:37 GMT",     // no month
        "Sun, 06 Nov 08:49:37 GMT",      // no year
        "Mon, 31 Feb 2025 00:00:00 GMT", // no such day
        "Sun, 06 Nov 1994 25:61:00 GMT", // no such time
    };
    for (const char *text : cases)
        EXPECT_EQ(HttpDateToLocalDateTime(QString::fromLatin1(text)), 0.0) << text;
}
