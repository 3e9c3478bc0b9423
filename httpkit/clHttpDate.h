#pragma once
// The date of an HTTP header ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994", also with a numeric zone such as "+0200") as a local date-time.

#include "clDateTime.h"

#include <QString>

// 0 when the day, the month or the year is missing or the date does not exist. A two-digit year is the
// most recent matching year that is not more than 50 years ahead of ACurrentYear (the date's own rule for
// two-digit years), so "94" is 1994 and "26" is 2026.
TDateTime HttpDateToLocalDateTime(const QString &AText);
TDateTime HttpDateToLocalDateTime(const QString &AText, int ACurrentYear);
