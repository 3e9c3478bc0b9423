#pragma once
// The album page API: request URLs, page arithmetic, row numbering and the reading of a reply.

#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>

inline constexpr int albumPageSize = 20;

struct AlbumTrack {
    QString title;
    QString playUrl;
};

// A reply that is not JSON of the album page's shape.
class EAlbumReplyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The page request of AAlbumId (percent-encoded, so typed text can never add query keys) on AHost.
QString albumPageUrl(const QString &AHost, const QString &AAlbumId, int APage);
// One page for 20 tracks or fewer, else the ceiling of ATotalCount / 20.
int albumPageCount(qint32 ATotalCount);
// The number of row AIndex (from 0) of ARowCount rows, zero-padded to the digits of ARowCount.
QString trackNumberText(int AIndex, int ARowCount);

// "totalCount" inside "data": an integer, or a text holding one.
qint32 readAlbumTotalCount(const QString &AReply);
// Gives every element of "trackDetailInfos" inside "data" to AOnTrack, in order. A missing or null title or
// play path reads as empty text (a track that is not free); a number reads as its text. An element of the
// wrong shape throws once the elements before it have been given.
void readAlbumTracks(const QString &AReply, const std::function<void(const AlbumTrack &)> &AOnTrack);
