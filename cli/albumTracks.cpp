#include "albumTracks.h"

#include "cliText.h"

#include "album/albumApiHost.h"
#include "album/albumListing.h"
#include "httpkit/clHttp.h"

#include <QStringList>

TListedAlbum ListAlbumTracks(const QString &AAlbumId) {
    TListedAlbum album;
    TclHttp http;
    http.SetUserAgent(QStringLiteral("vortlane-cli/" VORTLANE_VERSION));
    const TAlbumListingResult result = TAlbumListing(http).List(
        AlbumApiHost(), AAlbumId, [&album](const QList<AlbumTrack> &ATracks) { album.tracks += ATracks; });
    switch (result.outcome) {
    case TAlbumListingResult::lsNoData:
        PrintErrorLine(Cli::tr("album %1 could not be listed: %2").arg(AAlbumId, result.error));
        return album;
    case TAlbumListingResult::lsBadReply:
        PrintErrorLine(Cli::tr("album %1 could not be listed: the reply was not understood (%2)")
                           .arg(AAlbumId, result.error));
        return album;
    case TAlbumListingResult::lsListed:
        break;
    }
    album.listed = true;
    album.complete = result.failedPages.isEmpty();
    if (!album.complete) {
        QStringList pages;
        for (const int page : result.failedPages)
            pages << QString::number(page);
        PrintErrorLine(Cli::tr("album %1: page(s) %2 could not be listed; %n track(s) missing", nullptr,
                               result.missingTracks)
                           .arg(AAlbumId, pages.join(QStringLiteral(", "))));
    }
    return album;
}
