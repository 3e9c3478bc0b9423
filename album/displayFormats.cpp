/*
 * Turns byte counts, rates and times into short texts for display. Sizes are matched against a
 * descending table of thresholds, speeds are divided step by step by 1024, and progress falls back
 * to the size text when there is no total to divide by. The functions keep no state and handle odd
 * input, such as NaN or a missing time, before formatting it.
 */
#include "displayFormats.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr long double kib = 1024.0L;
constexpr long double mib = kib * 1024;
constexpr long double gib = mib * 1024;
// As the last threshold it matches whatever the others leave, negative sizes included, so the
// search in FormatSize always finds a range.
constexpr long double lowest = std::numeric_limits<long double>::lowest();

QString withThousandsSeparators(double AValue) {
    QString text = QString::number(AValue, 'f', 2);
    const qsizetype firstDigit = text.startsWith(u'-') ? 1 : 0;
    // Working leftwards from the point, "1234567.89" becomes "1234,567.89" and then
    // "1,234,567.89". Stopping at firstDigit prevents a leading comma, as in ",123.00" or
    // "-,123.00".
    for (qsizetype position = text.indexOf(u'.') - 3; position > firstDigit; position -= 3)
        text.insert(position, u',');
    return text;
}

} // namespace

QString FormatSize(qint64 ASize) {
    struct Range {
        long double from; // the first size of the range
        long double unit; // what the number counts
        const char *format;
    };
    // From the largest down; below 1 KiB plain bytes.
    static constexpr Range ranges[] = {{100 * gib, gib, "%5.0fGB"}, {10 * gib, gib, "%5.1fGB"},
                                       {gib, gib, "%5.2fGB"},       {100 * mib, mib, "%5.0fMB"},
                                       {10 * mib, mib, "%5.1fMB"},  {mib, mib, "%5.2fMB"},
                                       {100 * kib, kib, "%5.0fKB"}, {10 * kib, kib, "%5.1fKB"},
                                       {kib, kib, "%5.2fKB"},       {lowest, 1, "%5.0f "}};
    const long double x = ASize;
    // The first match wins, so the order matters: 1536 passes over the larger ranges, meets the 1
    // KiB one and gives "1.50KB".
    for (const Range &range : ranges)
        if (x >= range.from)
            return QString::asprintf(range.format, static_cast<double>(x / range.unit)).trimmed();
    Q_UNREACHABLE();
}

QString FormatSpeed(double ASpeed) {
    // NaN compares false with everything and would otherwise fall through to the MB/S branch.
    if (std::isnan(ASpeed))
        ASpeed = 0;
    if (ASpeed < 1024)
        return withThousandsSeparators(ASpeed) + QStringLiteral(" B/S");
    ASpeed /= 1024;
    if (ASpeed < 1024)
        return withThousandsSeparators(ASpeed) + QStringLiteral(" KB/S");
    return withThousandsSeparators(ASpeed / 1024) + QStringLiteral(" MB/S");
}

QString ProgressText(qint64 ABytesProceed, qint64 AResourceSize) {
    if (AResourceSize <= 0)
        return FormatSize(ABytesProceed);
    return QString::asprintf("%2.2f%%", static_cast<double>(ABytesProceed) / AResourceSize * 100);
}

QString FormatDuration(std::optional<double> ASeconds) {
    if (!ASeconds || !std::isfinite(*ASeconds) || *ASeconds < 0)
        return QStringLiteral("--:--");
    // The cap comes before the cast so that a huge estimate fits the integer. Adding 0.5 rounds:
    // 59.6 becomes 60 and shows as "01:00".
    const qint64 seconds = static_cast<qint64>(std::min(*ASeconds, 1e9) + 0.5);
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}
