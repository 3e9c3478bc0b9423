/*
 * Checks the conversion between local QDateTime values and fractional day counts in both
 * directions, and that the current time passes through it.
 */
#include "httpkit/clDateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, DayCountsMatchTheCalendar) {
    // Day 0 is midnight of 30 December 1899. Below zero the fraction still runs forward within the
    // day: -1.25 is 29 December plus a quarter day, 06:00.
    struct Case {
        QDateTime local;
        double days;
    } cases[] = {
        {QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime), 0.0},
        {QDateTime(QDate(1900, 1, 1), QTime(12, 0), Qt::LocalTime), 2.5},
        {QDateTime(QDate(2026, 12, 15), QTime(6, 0), Qt::LocalTime), 46371.25},
        {QDateTime(QDate(1899, 12, 29), QTime(6, 0), Qt::LocalTime), -1.25},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(DateTimeFromQDateTime(c.local), c.days) << c.local.toString().toStdString();
        EXPECT_EQ(QDateTimeFromDateTime(c.days), c.local) << c.days;
    }
}

TEST(DateTime, NowIsTheCurrentLocalTime) {
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QDateTime now = QDateTimeFromDateTime(Now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, QDateTime::currentDateTime().addSecs(1));
}
