/*
 * Splits the lines of an HTTP answer into a status line and a list of name and value pairs, kept
 * in the order received. Lookups then scan that list, ignoring case, so repeated fields stay
 * separate until asked for.
 */
#include "clHttpResponseHeader.h"

namespace {
bool isStatusLine(const QString &ALine) {
    return ALine.startsWith(QLatin1String("HTTP/"), Qt::CaseInsensitive);
}
bool isContinuation(const QString &ALine) {
    return !ALine.isEmpty() && (ALine.front() == QLatin1Char(' ') || ALine.front() == QLatin1Char('\t'));
}
} // namespace

void TclHttpResponseHeader::Parse(const QStringList &ALines) {
    Clear();
    for (const QString &line : ALines) {
        if (isStatusLine(line)) {
            // A later answer replaces what an earlier one (interim or redirect) said.
            Clear();
            FStatusLine = line.trimmed();
        } else if (isContinuation(line)) {
            // A continuation with no field above it has nothing to join and is dropped.
            if (!FFields.empty())
                FFields.back().second += QLatin1Char(' ') + line.trimmed();
        } else {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            // Drops lines without a colon, the empty line included, and lines whose name would be
            // empty.
            if (colon > 0)
                FFields.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
    }
}

void TclHttpResponseHeader::Clear() {
    FStatusLine.clear();
    FFields.clear();
}

QString TclHttpResponseHeader::FieldValue(const QString &AName) const {
    QString value;
    bool found = false;
    for (const auto &[name, fieldValue] : FFields) {
        if (name.compare(AName, Qt::CaseInsensitive) != 0)
            continue;
        // Tests the flag, not the text: an empty first value followed by "x" gives ", x".
        if (found)
            value += QLatin1String(", ");
        value += fieldValue;
        found = true;
    }
    return value.trimmed();
}

bool TclHttpResponseHeader::HasField(const QString &AName) const {
    for (const auto &field : FFields) {
        if (field.first.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
