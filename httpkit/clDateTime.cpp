#include "clDateTime.h"

#include <cmath>

namespace {
const QDateTime &epoch() {
    static const QDateTime value(QDate(1899, 12, 30), QTime(0, 0), Qt::LocalTime);
    return value;
}
constexpr double msecsPerDay = 86400000.0;
} // namespace

// Counted on the local calendar (days and time of day as the clock shows them), so that daylight-saving
// changes never shift a date by an hour.
TDateTime DateTimeFromQDateTime(const QDateTime &ADateTime) {
    const QDateTime local = ADateTime.toLocalTime();
    const qint64 days = epoch().date().daysTo(local.date());
    const double fraction = local.time().msecsSinceStartOfDay() / msecsPerDay;
    return days >= 0 ? days + fraction : days - fraction;
}

QDateTime QDateTimeFromDateTime(TDateTime ADateTime) {
    const double days = std::trunc(ADateTime);
    const double fraction = std::fabs(ADateTime - days);
    const QDate date = epoch().date().addDays(static_cast<qint64>(days));
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(std::llround(fraction * msecsPerDay)) % 86400000);
    return QDateTime(date, time, Qt::LocalTime);
}

TDateTime Now() { return DateTimeFromQDateTime(QDateTime::currentDateTime()); }
