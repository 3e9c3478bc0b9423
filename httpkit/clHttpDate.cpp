#include "clHttpDate.h"

#include <QDate>
#include <QHash>
#include <QTime>

#include <algorithm>
#include <optional>

namespace {
bool isDigits(const QString &AText) {
    return !AText.isEmpty() && std::all_of(AText.begin(), AText.end(), [](QChar c) { return c.isDigit(); });
}

int monthFromName(const QString &AName) {
    static const QStringList names = {QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"),
                                      QStringLiteral("apr"), QStringLiteral("may"), QStringLiteral("jun"),
                                      QStringLiteral("jul"), QStringLiteral("aug"), QStringLiteral("sep"),
                                      QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};
    return AName.size() >= 3 ? names.indexOf(AName.left(3).toLower()) + 1 : 0;
}

// Seconds east of UTC of a zone token: "+hhmm" / "-hhmm", or a name (GMT, UTC, UT, Z and the North
// American zones of the old mail format); nothing when the token is no zone.
std::optional<int> zoneOffset(const QString &AToken) {
    const QString digits = AToken.mid(1).remove(QLatin1Char(':'));
    const bool signedToken = AToken.startsWith(QLatin1Char('+')) || AToken.startsWith(QLatin1Char('-'));
    if (signedToken && digits.size() == 4 && isDigits(digits)) {
        const int seconds = digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60;
        return AToken.front() == QLatin1Char('-') ? -seconds : seconds;
    }
    static const QHash<QString, int> named = {
        {QStringLiteral("GMT"), 0},  {QStringLiteral("UTC"), 0},  {QStringLiteral("UT"), 0},
        {QStringLiteral("Z"), 0},    {QStringLiteral("EST"), -5}, {QStringLiteral("EDT"), -4},
        {QStringLiteral("CST"), -6}, {QStringLiteral("CDT"), -5}, {QStringLiteral("MST"), -7},
        {QStringLiteral("MDT"), -6}, {QStringLiteral("PST"), -8}, {QStringLiteral("PDT"), -7}};
    const auto hours = named.constFind(AToken.toUpper());
    if (hours == named.constEnd())
        return std::nullopt;
    return *hours * 3600;
}

int fullYear(int AYear, int ADigits) {
    if (ADigits > 2)
        return AYear;
    return AYear > 10 ? 1900 + AYear : 2000 + AYear;
}

struct DateParts {
    int day = 0;
    int month = 0;
    int year = 0;
    int yearDigits = 0;
    QTime time{0, 0};
    int zoneSeconds = 0;
};

// Fills the parts from the tokens after the weekday; the order of the three formats differs only in
// where the month name and the year stand, so each token is recognised by its form.
void readTokens(const QStringList &ATokens, DateParts &AParts) {
    bool haveDay = false;
    for (const QString &token : ATokens) {
        bool isNumber = false;
        const int number = token.toInt(&isNumber);
        if (token.contains(QLatin1Char(':'))) {
            const QTime time = QTime::fromString(token, QStringLiteral("H:m:s"));
            AParts.time = time.isValid() ? time : QTime::fromString(token, QStringLiteral("H:m"));
        } else if (isNumber && !token.startsWith(QLatin1Char('+')) && !token.startsWith(QLatin1Char('-'))) {
            if (!haveDay) {
                AParts.day = number;
                haveDay = true;
            } else if (AParts.yearDigits == 0) {
                AParts.year = number;
                AParts.yearDigits = token.size();
            }
        } else if (const int month = monthFromName(token); month > 0 && AParts.month == 0) {
            AParts.month = month;
        } else if (const std::optional<int> zone = zoneOffset(token)) {
            AParts.zoneSeconds = *zone;
        }
    }
}
} // namespace

TDateTime HttpDateToLocalDateTime(const QString &AText) {
    QString text = AText.trimmed();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0)
        text = text.mid(comma + 1);
    else if (!text.isEmpty() && text.front().isLetter() &&
             monthFromName(text.section(QLatin1Char(' '), 0, 0)) == 0)
        text = text.section(QLatin1Char(' '), 1); // the weekday of the asctime form

    // "06-Nov-94" of the RFC 850 form is split at its hyphens; a zone "-0500" is not.
    QStringList tokens;
    for (const QString &token : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QStringList pieces = token.split(QLatin1Char('-'));
        if (pieces.size() == 3 && isDigits(pieces[0]) && monthFromName(pieces[1]) > 0 && isDigits(pieces[2]))
            tokens << pieces;
        else
            tokens << token;
    }

    DateParts parts;
    readTokens(tokens, parts);
    if (parts.day == 0 || parts.month == 0 || parts.yearDigits == 0 || !parts.time.isValid())
        return 0;
    const QDate date(fullYear(parts.year, parts.yearDigits), parts.month, parts.day);
    if (!date.isValid())
        return 0;
    const QDateTime utc = QDateTime(date, parts.time, Qt::UTC).addSecs(-parts.zoneSeconds);
    return DateTimeFromQDateTime(utc.toLocalTime());
}
