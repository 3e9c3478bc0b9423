#pragma once
// The album listing of both commands, with its failures told on standard error.

#include "album/albumQuery.h"

#include <QList>
#include <QString>

struct TListedAlbum {
    bool listed = false; // false: nothing could be listed (the reason was printed)
    // Pages (from 1) that failed, so their tracks are missing (printed).
    QList<int> failedPages;
    QList<AlbumTrack> tracks;

    // "2, 5"
    QString FailedPagesText() const;
};

TListedAlbum ListAlbumTracks(const QString &AAlbumId);
