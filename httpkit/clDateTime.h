#pragma once
// TDateTime: days since 30 December 1899, local time, the time of day as the fraction.

#include <QDateTime>

using TDateTime = double;

TDateTime DateTimeFromQDateTime(const QDateTime &ADateTime);
// Local time; an invalid QDateTime for 0.0 is never returned: 0.0 is 30 December 1899, midnight.
QDateTime QDateTimeFromDateTime(TDateTime ADateTime);
// The current local date and time.
TDateTime Now();
