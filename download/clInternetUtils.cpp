// The controller's utilities: cookies, the session, the URL cache and the listing of an FTP folder, each a
// direct use of the internet layer.

#include "download/clInternetControl.h"

#include "inet/clDCUtils.h"
#include "inet/clWinInet.h"
#include "transfer/clStream.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>

#include <memory>

namespace {

constexpr quint32 cacheBlockSize = 8192;

// The last-error value is read here, so no call that might change it can stand between the failed
// call and this one.
[[noreturn]] void raiseLastError() {
    throw EclInternetError::CreateByLastError();
}

// After a failed call: the error that means "nothing there" is an answer, any other one is raised.
void raiseUnless(quint32 ANothingThereError) {
    // The code passed in depends on the caller: cookies and the cache listing end with
    // ERROR_NO_MORE_ITEMS, a single cache entry with ERROR_FILE_NOT_FOUND, an FTP listing with
    // ERROR_NO_MORE_FILES. When it matches, the function returns and the caller gives its empty or
    // finished result.
    if (GetLastError() != ANothingThereError)
        raiseLastError();
}

// unique_ptr calls this for non-null handles only, so a failed open needs no special case.
struct InternetHandleCloser {
    void operator()(HINTERNET AHandle) const { InternetCloseHandle(AHandle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

struct CacheStreamUnlocker {
    void operator()(HANDLE AStream) const { UnlockUrlCacheEntryStream(AStream); }
};

// A null pointer tells the layer that a value was not given, which is different from giving an
// empty one. The result points into AText, which must outlive the call it is used in.
const char *textOrNull(const QByteArray &AText) {
    return AText.isEmpty() ? nullptr : AText.constData();
}

// The cookie text of the URL, empty when it has none.
QString cookieText(const QByteArray &AURL) {
    quint32 length = 0;
    // Without a buffer the call only tells the length needed.
    if (!InternetGetCookie(AURL.constData(), nullptr, nullptr, &length)) {
        raiseUnless(ERROR_NO_MORE_ITEMS);
        return {};
    }
    QByteArray text(length, '\0');
    while (!InternetGetCookie(AURL.constData(), nullptr, text.data(), &length)) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            // The cookies may also have gone since the first call, which again means an empty
            // result.
            raiseUnless(ERROR_NO_MORE_ITEMS);
            return {};
        }
        text.resize(length); // a cookie set since the length was told made it longer
    }
    // The last call may have delivered less than the buffer was sized for.
    text.truncate(length);
    return QString::fromUtf8(text);
}

// "<last write, UTC>\t<size or <DIR>>\t<name>"; the time is empty when the server did not tell it.
QString detailsLine(const WIN32_FIND_DATAW &AEntry) {
    // A FILETIME counts 100-nanosecond ticks since 1601, so ticks / 10000000 gives seconds. For
    // example, 116444736000000000 ticks are 11644473600 seconds, which become 0 after the
    // subtraction: 1970-01-01 00:00:00. The high half is widened before the shift, as shifting a
    // 32-bit value by 32 is undefined.
    const quint64 ticks =
        (quint64(AEntry.ftLastWriteTime.dwHighDateTime) << 32) | AEntry.ftLastWriteTime.dwLowDateTime;
    constexpr qint64 secondsFrom1601To1970 = 11644473600LL;
    const QString time =
        ticks == 0 ? QString()
                   : QDateTime::fromSecsSinceEpoch(
                         static_cast<qint64>(ticks / 10000000ULL) - secondsFrom1601To1970, QTimeZone::utc())
                         .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString size = AEntry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY
                             ? QStringLiteral("<DIR>")
                             : QString::number((quint64(AEntry.nFileSizeHigh) << 32) | AEntry.nFileSizeLow);
    return time + QLatin1Char('\t') + size + QLatin1Char('\t') + AEntry.cFileName;
}

} // namespace

void TclCustomInternetControl::SetCookie(const QString &AURL, const QString &AName, const QString &AValue) {
    if (!InternetSetCookie(AURL.toUtf8().constData(), AName.toUtf8().constData(),
                           AValue.toUtf8().constData()))
        raiseLastError();
}

// The "=" belongs to the prefix, so a search for "id" passes over "idx=5", and "id=a=b" gives
// "a=b". The first match wins, and case matters. A missing cookie and one with an empty value both
// give empty text.
QString TclCustomInternetControl::GetCookie(const QString &AURL, const QString &AName) {
    QStringList cookies;
    GetAllCookies(AURL, cookies);
    const QString prefix = AName + QLatin1Char('=');
    for (const QString &cookie : cookies)
        if (cookie.startsWith(prefix))
            return cookie.mid(prefix.size());
    return {};
}

void TclCustomInternetControl::GetAllCookies(const QString &AURL, QStringList &AList) {
    AList =
        cookieText(AURL.toUtf8()).split(QRegularExpression(QStringLiteral("[;\\s]+")), Qt::SkipEmptyParts);
}

void TclCustomInternetControl::FlushIESession() {
    if (!InternetSetOption(nullptr, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0))
        raiseLastError();
}

void TclCustomInternetControl::EnumIECacheEntries(QStringList &AList) {
    // Cleared before anything can fail, so no entries of an earlier call remain when an error is
    // raised.
    AList.clear();
    INTERNET_CACHE_ENTRY_INFO entry;
    const HANDLE enumeration = FindFirstUrlCacheEntry(nullptr, &entry);
    if (!enumeration) {
        raiseUnless(ERROR_NO_MORE_ITEMS);
        return;
    }
    // The opening call has already filled the first entry, so it is stored before the next one is
    // asked for.
    do
        AList.append(QString::fromUtf8(entry.lpszSourceUrlName));
    while (FindNextUrlCacheEntry(enumeration, &entry));
    // Closing the enumeration may overwrite the last error, so the reason the loop ended is saved
    // and put back for raiseUnless.
    const quint32 error = GetLastError();
    FindCloseUrlCache(enumeration);
    SetLastError(error);
    raiseUnless(ERROR_NO_MORE_ITEMS);
}

void TclCustomInternetControl::GetIECacheEntryHeader(const QString &AURL, QStringList &AList) {
    AList.clear();
    INTERNET_CACHE_ENTRY_INFO entry;
    if (!GetUrlCacheEntryInfo(AURL.toUtf8().constData(), &entry)) {
        raiseUnless(ERROR_FILE_NOT_FOUND);
        return;
    }
    AList = QString::fromUtf8(entry.lpHeaderInfo).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

bool TclCustomInternetControl::GetIECacheFile(const QString &AURL, TclStream *AStream) {
    INTERNET_CACHE_ENTRY_INFO entry;
    // The entry stays locked while it is read; the holder unlocks it on every way out, a failed
    // read or write included.
    const std::unique_ptr<void, CacheStreamUnlocker> cached(
        RetrieveUrlCacheEntryStream(AURL.toUtf8().constData(), &entry, false));
    if (!cached) {
        raiseUnless(ERROR_FILE_NOT_FOUND);
        return false;
    }
    char block[cacheBlockSize];
    for (quint32 offset = 0;;) {
        // The length goes in as the buffer's capacity and comes back as the bytes read, so it is
        // set anew for each block. An entry of 20000 bytes arrives as 8192, 8192 and 3616, then 0
        // ends the copy.
        quint32 length = sizeof(block);
        if (!ReadUrlCacheEntryStream(cached.get(), offset, block, &length))
            raiseLastError();
        if (length == 0)
            return true;
        // A short write counts as a failure; what was written before it stays in the stream.
        if (AStream->Write(block, length) != length)
            throw EclStreamError(AStream->LastErrorText(), AStream->LastErrorCode());
        offset += length;
    }
}

void TclCustomInternetControl::GetFtpDirList(const QString &AURL, const QString &AUser,
                                             const QString &APassword, QStringList &AList,
                                             bool ADetails) const {
    AList.clear();
    TclUrlParser url;
    if (!url.Parse(AURL) || url.UrlType() != utFTP) {
        // Sets the error by hand so that a wrong URL is raised as the same exception type as a
        // failed call.
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        raiseLastError();
    }
    // The URL's credentials count only when both arguments are empty: a user given without a
    // password is never paired with the URL's password.
    const bool credentialsFromUrl = AUser.isEmpty() && APassword.isEmpty();
    const QByteArray user = (credentialsFromUrl ? url.UserName() : AUser).toUtf8();
    const QByteArray password = (credentialsFromUrl ? url.Password() : APassword).toUtf8();
    const QByteArray proxy = ProxyEntry(QStringLiteral("ftp"), FtpProxySettings()).toUtf8();
    const QByteArray bypass = ProxyBypass().join(QLatin1Char(';')).toUtf8();

    // The handles are closed in reverse order of declaration: the listing, the connection, then
    // the session they depend on.
    const InternetHandle session(
        InternetOpen(InternetAgent().toUtf8().constData(),
                     proxy.isEmpty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY,
                     textOrNull(proxy), textOrNull(bypass), 0));
    if (!session)
        raiseLastError();
    const InternetHandle connection(InternetConnect(session.get(), url.Host().toUtf8().constData(),
                                                    static_cast<INTERNET_PORT>(url.Port()), textOrNull(user),
                                                    textOrNull(password), INTERNET_SERVICE_FTP,
                                                    PassiveFTPMode() ? INTERNET_FLAG_PASSIVE : 0, 0));
    if (!connection)
        raiseLastError();

    // The layer takes the path as plain text; a trailing "/" asks for the folder's entries.
    QString folder = QUrl::fromPercentEncoding(url.Path().toUtf8());
    // For example, "/pub/my%20files" becomes "/pub/my files/".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    WIN32_FIND_DATAW entry;
    const InternetHandle find(FtpFindFirstFile(connection.get(), folder, &entry, INTERNET_FLAG_RELOAD, 0));
    if (!find) {
        raiseUnless(ERROR_NO_MORE_FILES);
        return;
    }
    do
        AList.append(ADetails ? detailsLine(entry) : entry.cFileName);
    while (InternetFindNextFile(find.get(), &entry));
    // The loop ends only through a failed call, so the end of the listing must be told from a
    // broken one. The handles are still open here, so nothing has overwritten the error.
    raiseUnless(ERROR_NO_MORE_FILES);
}
