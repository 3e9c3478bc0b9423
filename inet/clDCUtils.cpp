/*
 * Holds the copy rules of the resource record and turns the calling thread's last error into an
 * exception with readable text. CreateByLastError reads the code and passes it to
 * GetLastErrorText, which looks up a message, adds the server's own text for the extended-error
 * code, and leaves the cleaning and joining to ComposeErrorText.
 */
#include "inet/clDCUtils.h"

#include "inet/clSystemError_linux.h"
#include "inet/clWinInet.h"

#include <vector>

TclResourceInfo::TclResourceInfo() : FDate(Now()) {}

void TclResourceInfo::Assign(const TclResourceInfo *ASource) {
    if (!ASource) {
        *this = TclResourceInfo();
        // The constructor stamps the current time, so a cleared record must have its date reset
        // separately.
        FDate = 0.0;
        return;
    }
    FSize = ASource->FSize;
    FName = ASource->FName;
    FDate = ASource->FDate;
    FContentType = ASource->FContentType;
    FStatusCode = ASource->FStatusCode;
    FStatusText = ASource->FStatusText;
    // The source's size is judged now: giving the copy a size later does not bring back a flag
    // lost here.
    FAllowsRandomAccess = ASource->AllowsRandomAccess();
    FContentDisposition = ASource->FContentDisposition;
    FCompressed = ASource->FCompressed;
    FURL = ASource->FURL;
}

void TclResourceInfo::SetStatus(qint32 AStatusCode, const QString &AStatusText) {
    FStatusCode = AStatusCode;
    FStatusText = AStatusText;
}

EclInternetError::EclInternetError(const QString &AErrorText, qint32 AErrorCode)
    : std::runtime_error(AErrorText.toStdString()), FErrorCode(AErrorCode) {}

EclInternetError EclInternetError::CreateByLastError() {
    // Read first, because the lookup of the text makes further calls.
    const qint32 code = static_cast<qint32>(GetLastError());
    return EclInternetError(GetLastErrorText(code), code);
}

namespace {

constexpr qint32 maxMessageLength = 256;

// Our layer's own text first; for an operating-system code (an errno value) the system's text.
QString rawMessage(qint32 ACode) {
    QString message = InternetErrorMessage(static_cast<quint32>(ACode));
    if (message.isEmpty())
        message = SystemErrorMessage(ACode).value_or(QString());
    return message.left(maxMessageLength);
}

std::optional<QString> lastServerText() {
    quint32 error = 0;
    quint32 length = 0;
    // This first call only asks for the length; the second fills the buffer, whose extra zero byte
    // ends the text.
    InternetGetLastResponseInfo(&error, nullptr, &length);
    if (length == 0)
        return std::nullopt;
    std::vector<char> buffer(length + 1, '\0');
    if (!InternetGetLastResponseInfo(&error, buffer.data(), &length))
        return std::nullopt;
    return QString::fromUtf8(buffer.data());
}

} // namespace

QString EclInternetError::GetLastErrorText(qint32 ACode) {
    // Reading the server's text must not disturb the thread's last error.
    const quint32 savedError = GetLastError();
    const std::optional<QString> serverText =
        ACode == static_cast<qint32>(ERROR_INTERNET_EXTENDED_ERROR) ? lastServerText() : std::nullopt;
    SetLastError(savedError);
    return ComposeErrorText(ACode, rawMessage(ACode), serverText);
}

QString ComposeErrorText(qint32 ACode, const QString &ARawMessage,
                         const std::optional<QString> &AServerText) {
    QString text = ARawMessage;
    qsizetype end = text.size();
    // Drops trailing blanks, controls and full stops, so "Timed out. " becomes "Timed out" and
    // more text can follow it.
    while (end > 0 && (text[end - 1].unicode() <= 32 || text[end - 1] == u'.'))
        --end;
    text.truncate(end);
    if (AServerText) {
        // The separator is needed only after a message; server text alone stands by itself.
        if (!text.isEmpty())
            text += QStringLiteral("; Additional info: ");
        text += *AServerText;
    }
    if (text.isEmpty())
        text = QStringLiteral("Unknown error, code = %1").arg(ACode);
    return text;
}
