/*
 * Walks an album page by page and hands the usable tracks to the caller's callback as each page
 * arrives. The first reply is both page 1 and the source of the total that sets how many more
 * pages are requested. A request that brings no text and a reply that cannot be parsed take
 * different paths: the first is recorded in the result, the second arrives as an exception and
 * ends the walk.
 */
#include "albumListing.h"

#include "album/offMainThread.h"
#include "httpkit/clHttp.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace {

QList<AlbumTrack> listedTracks(const QString &AReply) {
    QList<AlbumTrack> tracks;
    readAlbumTracks(AReply, [&tracks](const AlbumTrack &ATrack) {
        if (!ATrack.title.isEmpty() && !ATrack.playUrl.isEmpty())
            tracks.append(ATrack);
    });
    return tracks;
}

// Serves events meanwhile, so that a window stays responsive and a program sees its signals.
void pauseDispatching(int AMilliseconds) {
    QEventLoop loop;
    // With the loop as context object, the timer's quit runs in the loop's own thread and is
    // dropped if the loop is gone.
    QTimer::singleShot(AMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

qint32 albumPageTrackCount(qint32 ATotalCount, int APage) {
    // For 45 tracks, page 3 has 40 before it and holds 5; page 4 would give -15, which the clamp
    // turns into 0. The 64-bit product cannot overflow for a large page number.
    const qint64 before = static_cast<qint64>(APage - 1) * albumPageSize;
    return static_cast<qint32>(std::clamp<qint64>(ATotalCount - before, 0, albumPageSize));
}

TAlbumListingResult TAlbumListing::List(const QString &AHost, const QString &AAlbumId,
                                        const std::function<void(const QList<AlbumTrack> &)> &AOnPage) {
    TAlbumListingResult result;
    if (AHost.isEmpty()) {
        result.outcome = TAlbumListingResult::lsNoData;
        result.error = QStringLiteral("no album API host");
        return result;
    }
    const QString firstPage = GetPage(albumPageUrl(AHost, AAlbumId, 1));
    if (firstPage.isEmpty()) {
        result.outcome = TAlbumListingResult::lsNoData;
        result.error = FHttp.LastError();
        result.status = FHttp.LastStatus();
        return result;
    }
    try {
        // The total is read before any track is given, so a first reply without a valid total ends
        // the listing with nothing passed on.
        const qint32 total = readAlbumTotalCount(firstPage);
        AOnPage(listedTracks(firstPage));
        for (int page = 2, pages = albumPageCount(total); page <= pages; ++page) {
            const QString reply = GetLaterPage(albumPageUrl(AHost, AAlbumId, page));
            if (reply.isEmpty()) {
                result.failedPages.append(page);
                result.missingTracks += albumPageTrackCount(total, page);
                continue;
            }
            AOnPage(listedTracks(reply));
        }
    } catch (const EAlbumReplyError &AError) {
        // Pages already counted as failed stay in the result beside this outcome.
        result.outcome = TAlbumListingResult::lsBadReply;
        result.error = QString::fromUtf8(AError.what());
    }
    return result;
}

QString TAlbumListing::GetPage(const QString &AURL) {
    QByteArray body;
    bool received = false;
    // The work writes to body and received by reference, so both are valid to read only once it
    // has finished.
    RunOffMainThread(
        [&](const std::atomic_bool &ACancelled) { received = FHttp.Get(AURL, body, &ACancelled); });
    return received ? QString::fromUtf8(body) : QString();
}

QString TAlbumListing::GetLaterPage(const QString &AURL) {
    for (int attempt = 1;; ++attempt) {
        QString reply = GetPage(AURL);
        // Three tries mean at most two pauses, 600 ms in total; the last failure returns at once.
        // An empty body counts as a failure too.
        if (!reply.isEmpty() || attempt == pageTries)
            return reply;
        pauseDispatching(retryPauseMilliseconds);
    }
}
