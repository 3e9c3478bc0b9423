/*
 * Prints a listed album either as a JSON array or as one line per track with number, title and URL
 * between tabs. Both forms number the tracks from 1 in the order listed.
 */
#include "listCommand.h"

#include "albumTracks.h"
#include "cliText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

void printJson(const QList<AlbumTrack> &ATracks) {
    QJsonArray array;
    for (int index = 0; index < ATracks.size(); ++index)
        array.append(QJsonObject{{QStringLiteral("number"), index + 1},
                                 {QStringLiteral("title"), ATracks[index].title},
                                 {QStringLiteral("url"), ATracks[index].playUrl}});
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
    // The JSON is UTF-8 already, so its bytes go out as they are, with their length.
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fflush(stdout);
}

// Tabs and line breaks inside a title would break the columns: they print as spaces.
QString column(QString AText) {
    for (QChar &character : AText)
        if (character == u'\t' || character == u'\n' || character == u'\r')
            character = u' ';
    return AText;
}

} // namespace

// Tracks that did arrive are printed even when a page of the listing failed; status 1 then tells a
// script that the list has gaps, while 2 means there was no list at all.
int RunListCommand(const TCliOptions &AOptions) {
    const TListedAlbum album = ListAlbumTracks(AOptions.albumId);
    if (!album.listed)
        return 2;
    if (AOptions.json) {
        printJson(album.tracks);
    } else {
        for (int index = 0; index < album.tracks.size(); ++index)
            PrintLine(trackNumberText(index, static_cast<int>(album.tracks.size())) + u'\t' +
                      column(album.tracks[index].title) + u'\t' + column(album.tracks[index].playUrl));
    }
    return album.failedPages.isEmpty() ? 0 : 1;
}
