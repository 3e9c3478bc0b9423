#pragma once
// The listing of an album as both front ends run it: the first page gives the total, then pages 2..n, each
// request off the calling thread while that thread keeps serving its events. A later page that fails is
// tried again; one that still fails is left out and counted, so a partial list is never taken for whole.

#include "album/albumQuery.h"

#include <QList>
#include <QString>

#include <functional>

class TclHttp;

struct TAlbumListingResult {
    enum TOutcome {
        lsListed,  // every page was read, or the later pages that failed are counted below
        lsNoData,  // the first page could not be had
        lsBadReply // a reply of the wrong shape ended the listing; the pages before it were given
    };
    TOutcome outcome = lsListed;
    // Pages (from 1) that failed every try, in order, and the tracks they held.
    QList<int> failedPages;
    qint32 missingTracks = 0;
    // Why the first page could not be had, or what was wrong with a reply.
    QString error;
    // The HTTP status that refused the first page; 0 when no answer came.
    long status = 0;
};

class TAlbumListing {
public:
    // A later page is asked for this many times in all before it is given up.
    static constexpr int pageTries = 3;
    static constexpr int retryPauseMilliseconds = 300;

    explicit TAlbumListing(TclHttp &AHttp) : FHttp(AHttp) {}

    // Lists AAlbumId from AHost (empty: no valid host is known, nothing is asked). AOnPage receives the
    // tracks of each page that have a title and a play URL, a page at a time, in order.
    TAlbumListingResult List(const QString &AHost, const QString &AAlbumId,
                             const std::function<void(const QList<AlbumTrack> &)> &AOnPage);

private:
    // The reply's text; empty on failure.
    QString GetPage(const QString &AURL);
    // Tries a later page up to pageTries times, pausing (events served) between tries.
    QString GetLaterPage(const QString &AURL);

    TclHttp &FHttp;
};

// The tracks of page APage (from 1) of an album of ATotalCount tracks.
qint32 albumPageTrackCount(qint32 ATotalCount, int APage);
