/*
 * Settles the base address for album requests: the built-in host, or the environment's override
 * once it passes a strict check.
 */
#include "albumApiHost.h"

#include <QUrl>
#include <QtGlobal>

namespace {

bool isHostBase(const QUrl &AUrl) {
    return AUrl.isValid() && (AUrl.scheme() == "http" || AUrl.scheme() == "https") &&
           !AUrl.host().isEmpty() && AUrl.userInfo().isEmpty() &&
           (AUrl.path().isEmpty() || AUrl.path() == "/") && !AUrl.hasQuery() && !AUrl.hasFragment();
}

} // namespace

QString AlbumApiHost() {
    const QString override = qEnvironmentVariable(albumApiOverrideVariable);
    if (override.isEmpty())
        return QString::fromLatin1(defaultAlbumApiHost);
    const QUrl url(override, QUrl::StrictMode);
    return isHostBase(url) ? url.adjusted(QUrl::RemovePath).toString() : QString();
}
