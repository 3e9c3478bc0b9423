#pragma once
// The date of an HTTP header ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994", also with a numeric zone such as "+0200") as a local date-time.

#include "clDateTime.h"

#include <QString>

// 0 when the day, the month or the year is missing or the date does not exist. A two-digit year above 10
// is 19xx, any other 20xx.
TDateTime HttpDateToLocalDateTime(const QString &AText);
