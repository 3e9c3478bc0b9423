#pragma once
// How much of a queue of downloads is still to come, for its time left: the rest of every download whose
// size is known, and for those not asked yet (a waiting track's size is known only once it starts) the
// average size of the downloads known so far, the finished ones included.

#include <QList>
#include <QtGlobal>

#include <optional>

struct TDownloadToCome {
    qint64 size = 0; // 0 or less: not known yet
    qint64 bytes = 0;
};

class TQueueEstimate {
public:
    // A download of the queue finished with ASize bytes.
    void Finished(qint64 ASize);
    void Clear();
    // ADownloads: those running or waiting. None when some size is missing and none is known to stand in.
    std::optional<qint64> BytesLeft(const QList<TDownloadToCome> &ADownloads) const;
    // Seconds to get ABytesLeft at ARate bytes per second; none when either is missing or, with bytes left,
    // the rate is 0. At least a second while bytes are left, so that a queue with work to do never reads
    // "00:00".
    static std::optional<double> SecondsLeft(std::optional<qint64> ABytesLeft, std::optional<double> ARate);

private:
    qint64 FFinishedBytes = 0;
    qint64 FFinishedCount = 0;
};
