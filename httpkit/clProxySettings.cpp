/*
 * Keeps proxy ports in range and builds the proxy text for one scheme.
 */
#include "clProxySettings.h"

void TclProxySettings::SetPort(int AValue) {
    if (AValue >= 0 && AValue <= 65535)
        FPort = AValue;
}

QString ProxyEntry(const QString &AScheme, const TclProxySettings &ASettings) {
    QString server = ASettings.Server();
    if (server.isEmpty())
        return QString();
    const QString lowerServer = server.toLower();
    if (!lowerServer.startsWith(QStringLiteral("http")) && !lowerServer.startsWith(QStringLiteral("ftp")))
        server = AScheme + QStringLiteral("://") + server;
    return QStringLiteral("%1=%2:%3").arg(AScheme, server).arg(ASettings.Port());
}
