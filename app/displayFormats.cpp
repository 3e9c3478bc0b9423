/*
 * Turns byte counts, speeds and progress into short display texts. Sizes change unit and number of
 * decimals to show about three digits; speeds keep two decimals and get thousands separators;
 * progress is a percentage, or the plain size when the total is unknown.
 */
#include "displayFormats.h"

#include <cmath>

namespace {

constexpr long double kib = 1024.0L;
constexpr long double mib = kib * 1024;
constexpr long double gib = mib * 1024;

QString withThousandsSeparators(double AValue) {
    QString text = QString::number(AValue, 'f', 2);
    const qsizetype firstDigit = text.startsWith(u'-') ? 1 : 0;
    // Works from right to left, so an inserted comma does not move the places still to come:
    // "1234567.00" gets commas at 4, then 1, giving "1,234,567.00". Stopping at firstDigit keeps
    // "-123.00" from becoming "-,123.00".
    for (qsizetype position = text.indexOf(u'.') - 3; position > firstDigit; position -= 3)
        text.insert(position, u',');
    return text;
}

} // namespace

QString FormatSize(qint64 ASize) {
    const long double x = ASize;
    const auto format = [](const char *AFormat, long double AValue) {
        return QString::asprintf(AFormat, static_cast<double>(AValue)).trimmed();
    };
    // The tests must run from the largest threshold down, as the first match wins: 150 GB gives
    // "150GB", 15 GB "15.0GB" and 1.5 GB "1.50GB".
    if (x / 100 >= gib)
        return format("%5.0fGB", x / gib);
    if (x / 10 >= gib)
        return format("%5.1fGB", x / gib);
    if (x >= gib)
        return format("%5.2fGB", x / gib);
    if (x >= 100 * mib)
        return format("%5.0fMB", x / mib);
    if (x >= 10 * mib)
        return format("%5.1fMB", x / mib);
    if (x >= mib)
        return format("%5.2fMB", x / mib);
    if (x >= 100 * kib)
        return format("%5.0fKB", x / kib);
    if (x >= 10 * kib)
        return format("%5.1fKB", x / kib);
    // Plain bytes carry no unit; trimmed removes the padding and the closing space, so 512 gives
    // "512".
    if (x < kib)
        return format("%5.0f ", x);
    return format("%5.2fKB", x / kib);
}

QString FormatSpeed(double ASpeed) {
    // NaN fails every comparison and would otherwise fall through to the MB/S line.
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
    // Without a known total there is no percentage, and a zero would be a divisor below.
    if (AResourceSize <= 0)
        return FormatSize(ABytesProceed);
    return QString::asprintf("%2.2f%%", static_cast<double>(ABytesProceed) / AResourceSize * 100);
}
