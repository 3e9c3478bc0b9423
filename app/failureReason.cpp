/*
 * Supplies the Chinese wording for the shared DescribeFailure: a function that gives a phrase for
 * each cause, two patterns with places for a text and a code, and a general phrase.
 */
#include "failureReason.h"

#include "album/failureReason.h"

namespace {

QString chineseReason(TFailureCause ACause) {
    // There is no default label, so that compilers which check enum switches can warn when a new
    // cause has no phrase here. Unknown, like a value outside the enumeration, ends at the general
    // phrase below.
    switch (ACause) {
    case TFailureCause::Missing:
        return QStringLiteral("服务器上没有这个文件");
    case TFailureCause::Refused:
        return QStringLiteral("服务器拒绝访问");
    case TFailureCause::ServerError:
        return QStringLiteral("服务器出错");
    case TFailureCause::RequestRefused:
        return QStringLiteral("服务器拒绝了请求");
    case TFailureCause::CannotConnect:
        return QStringLiteral("无法连接到服务器");
    case TFailureCause::ConnectionLost:
        return QStringLiteral("与服务器的连接中断");
    case TFailureCause::ServerNotFound:
        return QStringLiteral("找不到服务器");
    case TFailureCause::TimedOut:
        return QStringLiteral("连接超时");
    case TFailureCause::BadCertificate:
        return QStringLiteral("服务器的安全证书无效");
    case TFailureCause::NoSecureChannel:
        return QStringLiteral("无法建立安全连接（TLS）");
    case TFailureCause::DiskFull:
        return QStringLiteral("磁盘空间不足");
    case TFailureCause::NameTaken:
        return QStringLiteral("同名文件已存在");
    case TFailureCause::Unknown:
        break;
    }
    return QStringLiteral("下载失败");
}

} // namespace

QString DownloadFailureReason(const QString &AEngineText, qint32 ACode) {
    // Built on the first call and reused afterwards. The last text repeats what chineseReason
    // returns for Unknown; change both together, or the general failure will read differently
    // depending on which one is used.
    static const TFailureWords words{chineseReason, QStringLiteral("%1（HTTP %2）"),
                                     QStringLiteral("%1（错误代码 %2）"), QStringLiteral("下载失败")};
    return DescribeFailure(AEngineText, ACode, words);
}
