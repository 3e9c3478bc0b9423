/*
 * Turns the sizes of finished, running and waiting downloads into bytes left, and those into
 * seconds. Finished downloads feed only a stored sum and count; BytesLeft works on copies of both,
 * so asking changes nothing.
 */
#include "queueEstimate.h"

#include <algorithm>

void TQueueEstimate::Finished(qint64 ASize) {
    if (ASize <= 0)
        return;
    FFinishedBytes += ASize;
    ++FFinishedCount;
}

void TQueueEstimate::Clear() {
    FFinishedBytes = 0;
    FFinishedCount = 0;
}

std::optional<qint64> TQueueEstimate::BytesLeft(const QList<TDownloadToCome> &ADownloads) const {
    qint64 knownBytes = FFinishedBytes;
    qint64 knownCount = FFinishedCount;
    qint64 left = 0;
    bool sizeMissing = false;
    for (const TDownloadToCome &download : ADownloads) {
        if (download.size <= 0) {
            sizeMissing = true;
            continue;
        }
        knownBytes += download.size;
        ++knownCount;
        left += std::max<qint64>(0, download.size - download.bytes);
    }
    if (!sizeMissing)
        return left;
    if (knownCount == 0)
        return std::nullopt;
    // Integer division, rounded down. With one finished download of 100 bytes, a listed one of 300
    // with 50 received and an unknown one with 20 received, the average is 400 / 2 = 200 and left
    // becomes 250 + 180 = 430.
    const qint64 average = knownBytes / knownCount;
    for (const TDownloadToCome &download : ADownloads)
        if (download.size <= 0)
            // Of a download without a size, what came already is taken off the average.
            left += std::max<qint64>(0, average - download.bytes);
    return left;
}

std::optional<double> TQueueEstimate::SecondsLeft(std::optional<qint64> ABytesLeft,
                                                  std::optional<double> ARate) {
    if (!ABytesLeft)
        return std::nullopt;
    if (*ABytesLeft <= 0)
        return 0.0;
    if (!ARate || *ARate <= 0)
        return std::nullopt;
    return std::max(1.0, static_cast<double>(*ABytesLeft) / *ARate);
}
