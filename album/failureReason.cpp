#include "failureReason.h"

#include "inet/clWinInet.h"

#include <QRegularExpression>

#include <cerrno>

namespace {

// The codes come from three sources that do not overlap where they are read here: HTTP statuses of failed
// answers (400 to 599), the internet layer's codes (12000 and above, and 258 for the connection's own
// time-out) and the system's errno values of the local file.
constexpr qint32 connectionTimeout = 258;

bool isHttpStatus(qint32 ACode) {
    return ACode >= 400 && ACode <= 599;
}

TFailureCause httpCause(qint32 ACode) {
    switch (ACode) {
    case 404:
    case 410:
        return TFailureCause::Missing;
    case 401:
    case 403:
        return TFailureCause::Refused;
    default:
        return ACode >= 500 ? TFailureCause::ServerError : TFailureCause::RequestRefused;
    }
}

// Whether AText already names ACode as a number of its own.
bool namesCode(const QString &AText, qint32 ACode) {
    return AText.contains(QRegularExpression(QStringLiteral("(^|[^0-9])%1($|[^0-9])").arg(ACode)));
}

TFailureCause causeOf(qint32 ACode) {
    if (isHttpStatus(ACode))
        return httpCause(ACode);
    switch (static_cast<quint32>(ACode)) {
    case ERROR_INTERNET_CANNOT_CONNECT:
        return TFailureCause::CannotConnect;
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
        return TFailureCause::ConnectionLost;
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return TFailureCause::ServerNotFound;
    case ERROR_INTERNET_TIMEOUT:
    case connectionTimeout:
        return TFailureCause::TimedOut;
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return TFailureCause::BadCertificate;
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        return TFailureCause::NoSecureChannel;
    case ENOSPC:
    case EDQUOT:
        return TFailureCause::DiskFull;
    case EEXIST:
        return TFailureCause::NameTaken;
    default:
        return TFailureCause::Unknown;
    }
}

} // namespace

QString DescribeFailure(const QString &AEngineText, qint32 ACode, const TFailureWords &AWords) {
    if (ACode == 0)
        return AEngineText.isEmpty() ? AWords.failed : AEngineText;
    const TFailureCause cause = causeOf(ACode);
    const QString code = QString::number(ACode);
    if (isHttpStatus(ACode))
        return AWords.httpForm.arg(AWords.reason(cause), code);
    if (cause != TFailureCause::Unknown)
        return AWords.codeForm.arg(AWords.reason(cause), code);
    if (AEngineText.isEmpty())
        return AWords.codeForm.arg(AWords.failed, code);
    if (namesCode(AEngineText, ACode))
        return AEngineText;
    // In one pass: a "%2" in the engine's text stays as it is.
    return AWords.codeForm.arg(AEngineText, code);
}
