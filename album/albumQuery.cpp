/*
 * Builds the album page requests and turns the JSON replies into a total and a series of tracks.
 * Both readers go through one helper that parses the whole text and unwraps "data", so each call
 * stands alone and no parsed state is kept between them. A reply of an unexpected shape surfaces
 * as EAlbumReplyError, which the listing catches to end its run.
 */
#include "albumQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

QJsonObject albumData(const QString &AReply) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(AReply.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw EAlbumReplyError("reply is not JSON: " + parseError.errorString().toStdString());
    if (!document.isObject())
        throw EAlbumReplyError("reply is not a JSON object");
    const QJsonValue data = document.object().value("data");
    if (!data.isObject())
        throw EAlbumReplyError("\"data\" is missing or not an object");
    return data.toObject();
}

// Absent, null and numeric values are tolerated, while a boolean, array or object throws, so a
// changed reply format is noticed rather than read as an empty title.
QString textValue(const QJsonObject &AObject, const char *AName) {
    const QJsonValue value = AObject.value(QLatin1String(AName));
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return value.toVariant().toString();
    if (value.isNull() || value.isUndefined())
        return QString();
    throw EAlbumReplyError(std::string("\"") + AName + "\" is neither text nor a number");
}

} // namespace

QString albumPageUrl(const QString &AHost, const QString &AAlbumId, int APage) {
    return AHost + "/m-revision/common/album/queryAlbumTrackRecordsByPage?albumId=" +
           QString::fromLatin1(QUrl::toPercentEncoding(AAlbumId)) + "&page=" + QString::number(APage) +
           "&pageSize=" + QString::number(albumPageSize);
}

int albumPageCount(qint32 ATotalCount) {
    // A total of zero or below also gives 1, matching the first page that has to be fetched to
    // learn the total.
    if (ATotalCount <= albumPageSize)
        return 1;
    // 41 tracks give (41 + 19) / 20 = 3 pages. The sum is made in 64 bits because a total near the
    // 32-bit maximum would overflow.
    return static_cast<int>((static_cast<qint64>(ATotalCount) + albumPageSize - 1) / albumPageSize);
}

QString trackNumberText(int AIndex, int ARowCount) {
    // Index 4 of 120 rows becomes "005", so names that start with the number sort in album order.
    return QString::number(AIndex + 1).rightJustified(QString::number(ARowCount).size(), QLatin1Char('0'));
}

qint32 readAlbumTotalCount(const QString &AReply) {
    const QJsonValue total = albumData(AReply).value("totalCount");
    if (total.isString()) {
        bool isInteger = false;
        // toInt also reports failure for a number beyond 32 bits, which then reaches the throw at
        // the end.
        const qint32 value = total.toString().trimmed().toInt(&isInteger);
        if (isInteger)
            return value;
    } else if (total.isDouble()) {
        const double value = total.toDouble();
        // 12.5 fails the truncation test, and the range is checked before the cast because
        // converting an out-of-range double is undefined.
        if (std::trunc(value) == value && value >= std::numeric_limits<qint32>::min() &&
            value <= std::numeric_limits<qint32>::max())
            return static_cast<qint32>(value);
    }
    throw EAlbumReplyError("\"totalCount\" is missing or not a 32-bit integer");
}

void readAlbumTracks(const QString &AReply, const std::function<void(const AlbumTrack &)> &AOnTrack) {
    const QJsonValue infos = albumData(AReply).value("trackDetailInfos");
    if (!infos.isArray())
        throw EAlbumReplyError("\"trackDetailInfos\" is missing or not an array");
    for (const QJsonValue &element : infos.toArray()) {
        // An element that is not an object converts to an empty one, so it fails the check below
        // like an element without "trackInfo".
        const QJsonValue trackInfo = element.toObject().value("trackInfo");
        if (!trackInfo.isObject())
            throw EAlbumReplyError("\"trackInfo\" is missing or not an object");
        AOnTrack({textValue(trackInfo.toObject(), "title"), textValue(trackInfo.toObject(), "playPath")});
    }
}
