/*
 * Turns what an FTP server tells about its files into find entries. parseMachineListing cuts the
 * answer into lines, addEntry splits a line into facts and a name, and findData packs the values
 * into the 32-bit halves of an entry. findData also works without a listing, for a caller that
 * already has the name, size and time of one file. An unknown size or time travels as -1 until
 * findData leaves its fields out. No state is kept between calls.
 */
#include "clWinInetFtpListing_p.h"
#include "clWinInetText_p.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <string>

namespace wininet {

namespace {

// "YYYYMMDDHHMMSS", perhaps with a fraction after it, always UTC; -1 when it does not read.
qint64 unixTimeOfFact(std::string_view AValue) {
    // The cut at 14 characters drops the fraction. A bare date such as "20240131" leaves an empty
    // time text, which is invalid, so it gives -1 and not midnight.
    const QString text = QString::fromLatin1(AValue.substr(0, 14));
    const QDate date = QDate::fromString(text.left(8), QStringLiteral("yyyyMMdd"));
    const QTime time = QTime::fromString(text.mid(8), QStringLiteral("HHmmss"));
    return date.isValid() && time.isValid() ? QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch() : -1;
}

// from_chars leaves the number untouched when no digits lead the value or it overflows, so -1
// stays.
qint64 numberOfFact(std::string_view AValue) {
    qint64 number = -1;
    std::from_chars(AValue.data(), AValue.data() + AValue.size(), number);
    return number;
}

// "fact=value;fact=value; name": the facts end at the first blank, the name is everything after it.
void addEntry(std::vector<WIN32_FIND_DATAW> &AEntries, std::string_view ALine) {
    // Only the first blank divides: "type=file;size=5; a b.txt" names "a b.txt".
    const size_t blank = ALine.find(' ');
    if (blank == std::string_view::npos || blank + 1 == ALine.size())
        return;
    std::string_view facts = ALine.substr(0, blank);
    std::string type;
    qint64 size = -1;
    qint64 modified = -1;
    while (!facts.empty()) {
        const size_t end = std::min(facts.find(';'), facts.size());
        const std::string_view fact = facts.substr(0, end);
        // The last fact may lack its semicolon; end + 1 would then pass the end of the view.
        facts.remove_prefix(std::min(end + 1, facts.size()));
        const size_t equals = fact.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string name = lowerCase(fact.substr(0, equals));
        const std::string_view value = fact.substr(equals + 1);
        if (name == "type")
            type = lowerCase(value);
        else if (name == "size" || name == "sizd")
            size = numberOfFact(value);
        else if (name == "modify")
            modified = unixTimeOfFact(value);
    }
    // Tested after the loop because the type may follow other facts. Types other than "dir" become
    // plain files below.
    if (type == "cdir" || type == "pdir")
        return;
    const std::string_view name = ALine.substr(blank + 1);
    AEntries.push_back(findData(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                                type == "dir", size, modified));
}

} // namespace

WIN32_FIND_DATAW findData(const QString &AName, bool ADirectory, qint64 ASize, qint64 AUnixTime) {
    WIN32_FIND_DATAW entry;
    entry.cFileName = AName;
    entry.dwFileAttributes = ADirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    if (ASize >= 0) {
        // 5000000000 bytes become high 1 and low 705032704.
        entry.nFileSizeHigh = static_cast<quint32>(static_cast<quint64>(ASize) >> 32);
        entry.nFileSizeLow = static_cast<quint32>(ASize);
    }
    if (AUnixTime >= 0) {
        constexpr quint64 secondsFrom1601To1970 = 11644473600ULL;
        // FILETIME counts ticks of 100 ns since 1601, so time 0 becomes 116444736000000000; its
        // low half comes first.
        const quint64 ticks = (static_cast<quint64>(AUnixTime) + secondsFrom1601To1970) * 10000000ULL;
        entry.ftLastWriteTime = FILETIME{static_cast<quint32>(ticks), static_cast<quint32>(ticks >> 32)};
    }
    return entry;
}

std::vector<WIN32_FIND_DATAW> parseMachineListing(std::string_view AListing) {
    std::vector<WIN32_FIND_DATAW> entries;
    while (!AListing.empty()) {
        const size_t end = std::min(AListing.find('\n'), AListing.size());
        std::string_view line = AListing.substr(0, end);
        AListing.remove_prefix(std::min(end + 1, AListing.size()));
        // Without this the CR of a CR LF ending would become part of the name.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        addEntry(entries, line);
    }
    return entries;
}

} // namespace wininet
