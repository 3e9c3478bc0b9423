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
    const QString override = qEnvironmentVariable("VORTLANE_API_BASE");
    if (override.isEmpty())
        return QString::fromLatin1(defaultAlbumApiHost);
    const QUrl url(override, QUrl::StrictMode);
    if (!isHostBase(url)) {
        qWarning("VORTLANE_API_BASE=\"%s\" is not scheme://host[:port]; using %s", qUtf8Printable(override),
                 defaultAlbumApiHost);
        return QString::fromLatin1(defaultAlbumApiHost);
    }
    return url.adjusted(QUrl::RemovePath).toString();
}
