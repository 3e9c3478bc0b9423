/*
 * Takes a URL apart and puts it together again without its credentials. Parse cuts off the scheme,
 * then fragment and query, then splits the authority into user information, host and port; what
 * remains is the path. Query, fragment and path are percent-encoded where needed, while user name
 * and password are decoded. Parse fills a separate object and copies it over only at the end, so a
 * failure leaves this one cleared.
 */
#include "clUrlParser.h"

#include <QUrl>

namespace {
struct SchemeInfo {
    const char *name;
    TclUrlType type;
};
constexpr SchemeInfo knownSchemes[] = {{"ftp", utFTP},      {"gopher", utGOPHER}, {"http", utHTTP},
                                       {"https", utHTTPS},  {"file", utFILE},     {"news", utNEWS},
                                       {"mailto", utMAILTO}};

// Compares with regard to case, so AScheme must be in lower case already, as Parse passes it.
TclUrlType typeOfScheme(const QString &AScheme) {
    for (const SchemeInfo &scheme : knownSchemes) {
        if (AScheme == QLatin1String(scheme.name))
            return scheme.type;
    }
    return utUnknown;
}

bool isHexDigit(QChar AChar) {
    return AChar.isDigit() || QStringLiteral("abcdefABCDEF").contains(AChar);
}

// Encodes what may not stand raw in a request line: controls, blanks, non-ASCII text (as UTF-8), the few
// printable characters the URL grammar excludes, and a "%" that starts no escape. Existing escapes stay.
QString encodeUnsafe(const QString &AText) {
    static const QByteArray excluded = "\"<>\\^`{|}";
    const QByteArray bytes = AText.toUtf8();
    QString result;
    result.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up give two hex digits: "é" is C3 A9 in UTF-8 and
        // becomes "%C3%A9".
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // Two hex digits must follow: "%41" passes unchanged, while "100%" becomes "100%25".
        const bool startsEscape = byte == '%' && i + 2 < bytes.size() &&
                                  isHexDigit(QLatin1Char(bytes[i + 1])) &&
                                  isHexDigit(QLatin1Char(bytes[i + 2]));
        const bool raw = byte > 0x20 && byte < 0x7F && !excluded.contains(static_cast<char>(byte)) &&
                         (byte != '%' || startsEscape);
        if (raw)
            result += QLatin1Char(static_cast<char>(byte));
        else
            result += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return result;
}

QString decodePercent(const QString &AText) {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(AText.toUtf8()));
}

bool isSchemeName(const QString &AText) {
    if (AText.isEmpty() || !AText.front().isLetter())
        return false;
    for (const QChar c : AText) {
        // isLetterOrNumber also accepts letters outside ASCII, so those are ruled out first.
        if (c.unicode() > 0x7F || !(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                                    c == QLatin1Char('.')))
            return false;
    }
    return true;
}
} // namespace

int TclUrlParser::DefaultPort(TclUrlType AUrlType) {
    switch (AUrlType) {
    case utHTTP:
        return 80;
    case utHTTPS:
        return 443;
    case utFTP:
        return 21;
    case utGOPHER:
        return 70;
    default:
        return 0;
    }
}

void TclUrlParser::SetPort(int AValue) {
    if (AValue >= 0 && AValue <= 65535)
        FPort = AValue;
}

bool TclUrlParser::Parse(const QString &AUrl) {
    Clear();
    TclUrlParser parsed;
    QString rest = AUrl.trimmed();

    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    if (colon <= 0 || !isSchemeName(rest.left(colon)))
        return false;
    parsed.FScheme = rest.left(colon).toLower();
    parsed.FUrlType = typeOfScheme(parsed.FScheme);
    rest = rest.mid(colon + 1);

    // The fragment goes first, because a "?" after the "#" belongs to it: in "a#b?c" there is no
    // query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parsed.FFragment = encodeUnsafe(rest.mid(hash + 1));
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parsed.FQuery = encodeUnsafe(rest.mid(question + 1));
        rest.truncate(question);
    }

    parsed.FHasAuthority = rest.startsWith(QLatin1String("//"));
    if (parsed.FHasAuthority) {
        rest = rest.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        QString authority = slash >= 0 ? rest.left(slash) : rest;
        rest = slash >= 0 ? rest.mid(slash) : QStringLiteral("/");

        // The last "@" ends the user information, so "u:p@ss@host" gives the password "p@ss" and
        // the host "host".
        const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QString userInfo = authority.left(at);
            authority = authority.mid(at + 1);
            // Splits before decoding, so an escaped colon stays in the name: "a%3Ab:c" gives user
            // "a:b" and password "c".
            const qsizetype separator = userInfo.indexOf(QLatin1Char(':'));
            parsed.FUserName = decodePercent(separator >= 0 ? userInfo.left(separator) : userInfo);
            if (separator >= 0)
                parsed.FPassword = decodePercent(userInfo.mid(separator + 1));
        }

        // "[v6 address]:port" or "host:port"
        const qsizetype bracket = authority.lastIndexOf(QLatin1Char(']'));
        const qsizetype portColon = authority.lastIndexOf(QLatin1Char(':'));
        QString portText;
        // A colon inside the brackets is part of the address: in "[::1]" the last colon (index 2)
        // lies before the bracket (4), so there is no port; in "[::1]:8080" it lies at 5.
        if (portColon > bracket) {
            portText = authority.mid(portColon + 1);
            authority.truncate(portColon);
        }
        // What is left is one host: a bracketed address ends with its bracket, a name holds no colon.
        if (authority.startsWith(QLatin1Char('[')) ? !authority.endsWith(QLatin1Char(']'))
                                                   : authority.contains(QLatin1Char(':')))
            return false;
        if (!authority.startsWith(QLatin1Char('['))) {
            // Lower case, and an internationalised name in its ASCII form; empty when it is no host name.
            const QByteArray ace = QUrl::toAce(authority);
            if (ace.isEmpty() && !authority.isEmpty())
                return false;
            authority = QString::fromLatin1(ace);
        }
        parsed.FHost = authority;
        if (parsed.FHost.isEmpty() && parsed.FUrlType != utFILE)
            return false;
        parsed.FPort = DefaultPort(parsed.FUrlType);
        // A bare "host:" keeps the scheme's default port.
        if (!portText.isEmpty()) {
            bool isNumber = false;
            const int port = portText.toInt(&isNumber);
            // toInt would accept a sign, so the digit test turns away "+80".
            if (!isNumber || port <= 0 || port > 65535 || !portText.front().isDigit())
                return false;
            parsed.FPort = port;
        }
    }
    parsed.FPath = encodeUnsafe(rest);
    // Without an authority the path must hold something, so "mailto:" alone is refused.
    if (!parsed.FHasAuthority && parsed.FPath.isEmpty())
        return false;
    parsed.FValid = true;
    *this = parsed;
    return true;
}

QString TclUrlParser::AbsolutePath() const {
    QString path = FPath.isEmpty() ? QStringLiteral("/") : FPath;
    if (!FQuery.isEmpty())
        path += QLatin1Char('?') + FQuery;
    return path;
}

QString TclUrlParser::AbsoluteUri() const {
    if (!FValid)
        return QString();
    QString uri = FScheme + QLatin1Char(':');
    if (FHasAuthority) {
        uri += QLatin1String("//") + FHost;
        // Leaves out the default port: ":443" is dropped for https, ":8443" stays.
        if (FPort != DefaultPort(FUrlType))
            uri += QLatin1Char(':') + QString::number(FPort);
    }
    uri +=
        FHasAuthority ? AbsolutePath() : FPath + (FQuery.isEmpty() ? QString() : QLatin1Char('?') + FQuery);
    if (!FFragment.isEmpty())
        uri += QLatin1Char('#') + FFragment;
    return uri;
}
