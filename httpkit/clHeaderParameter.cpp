#include "clHeaderParameter.h"

#include "clUtf8Text.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <vector>

namespace {
struct HeaderParameterItem {
    QString Name;
    QString Value;
};

// The quoted string that starts at APos (on its opening quote), without the quotes and with backslash
// escapes resolved; APos ends on the closing quote, or at the end of an unterminated string.
QString readQuotedString(const QString &AText, qsizetype &APos) {
    QString value;
    for (++APos; APos < AText.size() && AText[APos] != QLatin1Char('"'); ++APos) {
        if (AText[APos] == QLatin1Char('\\') && APos + 1 < AText.size())
            ++APos;
        value += AText[APos];
    }
    return value;
}

qsizetype nextSemicolon(const QString &AText, qsizetype AFrom) {
    const qsizetype pos = AText.indexOf(QLatin1Char(';'), AFrom);
    return pos < 0 ? AText.size() : pos;
}

// The "name=value" elements of a header value in their order; elements without '=', such as the
// disposition type, are left out. A ';' inside a quoted value does not end it.
std::vector<HeaderParameterItem> parseParameters(const QString &AHeaderValue) {
    std::vector<HeaderParameterItem> items;
    qsizetype pos = 0;
    while (pos < AHeaderValue.size()) {
        const qsizetype elementEnd = nextSemicolon(AHeaderValue, pos);
        const qsizetype equals = AHeaderValue.indexOf(QLatin1Char('='), pos);
        if (equals < 0 || equals > elementEnd) {
            pos = elementEnd + 1;
            continue;
        }
        HeaderParameterItem item{AHeaderValue.mid(pos, equals - pos).trimmed(), QString()};
        pos = equals + 1;
        while (pos < AHeaderValue.size() && AHeaderValue[pos].isSpace())
            ++pos;
        if (pos < AHeaderValue.size() && AHeaderValue[pos] == QLatin1Char('"')) {
            item.Value = readQuotedString(AHeaderValue, pos);
            pos = nextSemicolon(AHeaderValue, pos) + 1;
        } else {
            const qsizetype valueEnd = nextSemicolon(AHeaderValue, pos);
            item.Value = AHeaderValue.mid(pos, valueEnd - pos).trimmed();
            pos = valueEnd + 1;
        }
        items.push_back(item);
    }
    return items;
}

// charset'language'percent-encoded-value; none when the form is broken, the character set unknown or the
// bytes invalid in it.
std::optional<QString> decodeExtendedValue(const QString &AValue) {
    const qsizetype charsetEnd = AValue.indexOf(QLatin1Char('\''));
    const qsizetype languageEnd = charsetEnd < 0 ? -1 : AValue.indexOf(QLatin1Char('\''), charsetEnd + 1);
    if (languageEnd < 0)
        return std::nullopt;
    const auto encoding = QStringConverter::encodingForName(AValue.left(charsetEnd).toLatin1().constData());
    if (!encoding)
        return std::nullopt;
    QStringDecoder decoder(*encoding);
    const QString text =
        decoder.decode(QByteArray::fromPercentEncoding(AValue.mid(languageEnd + 1).toUtf8()));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

const HeaderParameterItem *findParameter(const std::vector<HeaderParameterItem> &AItems,
                                         const QString &AName) {
    for (const HeaderParameterItem &item : AItems) {
        if (item.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

// The limit of common file systems on the length of one name.
constexpr qsizetype maxFileNameBytes = 255;

bool isControl(QChar AChar) {
    return AChar.unicode() < 32 || AChar.unicode() == 127;
}

// Leading blanks, trailing blanks and trailing dots removed: names that systems treat as the same or refuse.
QString trimmedName(const QString &AName) {
    QString name = AName.trimmed();
    while (!name.isEmpty() && (name.back() == QLatin1Char('.') || name.back().isSpace()))
        name.chop(1);
    return name;
}

QString limitedName(const QString &AName) {
    if (AName.toUtf8().size() <= maxFileNameBytes)
        return AName;
    const qsizetype dot = AName.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        const QString extension = AName.mid(dot);
        const QString stem =
            trimmedName(Utf8Prefix(AName.left(dot), maxFileNameBytes - extension.toUtf8().size()));
        if (!stem.isEmpty())
            return stem + extension;
    }
    return trimmedName(Utf8Prefix(AName, maxFileNameBytes));
}
} // namespace

QString HeaderParameter(const QString &AHeaderValue, const QString &AName) {
    const std::vector<HeaderParameterItem> items = parseParameters(AHeaderValue);
    if (const HeaderParameterItem *extended = findParameter(items, AName + QLatin1Char('*'))) {
        if (const std::optional<QString> value = decodeExtendedValue(extended->Value))
            return *value;
    }
    const HeaderParameterItem *plain = findParameter(items, AName);
    return plain ? plain->Value : QString();
}

QString PlainFileName(const QString &AServerName) {
    QString name = AServerName;
    name.replace(QLatin1String("%2F"), QLatin1String("/"), Qt::CaseInsensitive);
    name.replace(QLatin1String("%5C"), QLatin1String("\\"), Qt::CaseInsensitive);
    const qsizetype separator =
        std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(separator + 1);
    name.removeIf(isControl);
    return limitedName(trimmedName(name));
}
