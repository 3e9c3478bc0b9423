#include "failureReason.h"

#include "inet/clWinInet.h"

#include <QRegularExpression>

#include <cerrno>

namespace {

// The codes come from three sources that do not overlap where they are read here: HTTP statuses of failed
// answers (400 to 599), the internet layer's codes (12000 and above, and 258 for the connection's own
// time-out) and the system's errno values of the local file.
constexpr qint32 connectionTimeout = 258;

QString httpReason(qint32 ACode) {
    switch (ACode) {
    case 404:
    case 410:
        return QStringLiteral("服务器上没有这个文件");
    case 401:
    case 403:
        return QStringLiteral("服务器拒绝访问");
    default:
        return ACode >= 500 ? QStringLiteral("服务器出错") : QStringLiteral("服务器拒绝了请求");
    }
}

QString knownReason(qint32 ACode) {
    switch (static_cast<quint32>(ACode)) {
    case ERROR_INTERNET_CANNOT_CONNECT:
        return QStringLiteral("无法连接到服务器");
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
        return QStringLiteral("与服务器的连接中断");
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return QStringLiteral("找不到服务器");
    case ERROR_INTERNET_TIMEOUT:
    case connectionTimeout:
        return QStringLiteral("连接超时");
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
        return QStringLiteral("服务器的安全证书无效");
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
        return QStringLiteral("无法建立安全连接（TLS）");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足");
    case EEXIST:
        return QStringLiteral("同名文件已存在");
    default:
        return QString();
    }
}

// Whether AText already names ACode as a number of its own.
bool namesCode(const QString &AText, qint32 ACode) {
    return AText.contains(QRegularExpression(QStringLiteral("(^|[^0-9])%1($|[^0-9])").arg(ACode)));
}

} // namespace

QString DownloadFailureReason(const QString &AEngineText, qint32 ACode) {
    if (ACode >= 400 && ACode <= 599)
        return QStringLiteral("%1（HTTP %2）").arg(httpReason(ACode)).arg(ACode);
    const QString reason = knownReason(ACode);
    if (!reason.isEmpty())
        return QStringLiteral("%1（错误代码 %2）").arg(reason).arg(ACode);
    if (AEngineText.isEmpty())
        return QStringLiteral("下载失败（错误代码 %1）").arg(ACode);
    if (namesCode(AEngineText, ACode))
        return AEngineText;
    return QStringLiteral("%1（错误代码 %2）").arg(AEngineText).arg(ACode);
}
