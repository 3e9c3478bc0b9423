#pragma once
// The album listing of both commands, with its failures told on standard error.

#include "album/albumQuery.h"

#include <QList>
#include <QString>

struct TListedAlbum {
    bool listed = false;   // false: nothing could be listed (the reason was printed)
    bool complete = false; // false: pages failed and their tracks are missing (printed)
    QList<AlbumTrack> tracks;
};

TListedAlbum ListAlbumTracks(const QString &AAlbumId);
