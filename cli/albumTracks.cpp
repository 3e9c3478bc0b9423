/*
 * Fetches the track list of one album over HTTP and turns each way this can fail into a printed
 * message. Tracks are collected through a callback while the listing runs, and its outcome then
 * decides whether the album counts as listed. An album with some failed pages still does, with
 * those pages recorded and reported.
 */
#include "albumTracks.h"

#include "cliText.h"

#include "album/albumApiHost.h"
#include "album/albumListing.h"
#include "httpkit/clHttp.h"

#include <QStringList>

namespace {

constexpr long notFoundStatus = 404;
constexpr long firstErrorStatus = 400;

// Why the first page could not be had: our words, and the library's own text only where it has no others.
QString listingFailure(const QString &AAlbumId, const TAlbumListingResult &AResult) {
    // Has to come before the test for 400 and above, which a 404 would also pass.
    if (AResult.status == notFoundStatus)
        return Cli::tr("album %1 not found").arg(AAlbumId);
    if (AResult.status >= firstErrorStatus)
        return Cli::tr("album %1 could not be listed: the server answered with HTTP status %2")
            .arg(AAlbumId)
            .arg(AResult.status);
    return Cli::tr("album %1 could not be listed: %2").arg(AAlbumId, AResult.error);
}

} // namespace

QString TListedAlbum::FailedPagesText() const {
    QStringList pages;
    for (const int page : failedPages)
        pages << QString::number(page);
    return pages.join(QStringLiteral(", "));
}

TListedAlbum ListAlbumTracks(const QString &AAlbumId) {
    TListedAlbum album;
    TclHttp http;
    http.SetUserAgent(QStringLiteral("vortlane-cli/" VORTLANE_VERSION));
    // The callback appends to what is already there, so tracks handed over in several calls add up
    // in the order they arrive.
    const TAlbumListingResult result = TAlbumListing(http).List(
        AlbumApiHost(), AAlbumId, [&album](const QList<AlbumTrack> &ATracks) { album.tracks += ATracks; });
    switch (result.outcome) {
    case TAlbumListingResult::lsNoData:
        PrintErrorLine(listingFailure(AAlbumId, result));
        return album;
    case TAlbumListingResult::lsBadReply:
        PrintErrorLine(Cli::tr("album %1 could not be listed: the reply was not understood (%2)")
                           .arg(AAlbumId, result.error));
        return album;
    case TAlbumListingResult::lsListed:
        break;
    }
    // Reached only for lsListed; the other outcomes handled above return with the default, false.
    album.listed = true;
    album.failedPages = result.failedPages;
    if (!album.failedPages.isEmpty())
        PrintErrorLine(Cli::tr("album %1: page(s) %2 could not be listed; %n track(s) missing", nullptr,
                               result.missingTracks)
                           .arg(AAlbumId, album.FailedPagesText()));
    return album;
}
