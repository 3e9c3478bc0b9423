/*
 * Adds up the UTF-8 size of one character at a time and stops before the first that would exceed
 * the limit.
 */
#include "clUtf8Text.h"

#include <QStringView>

QString Utf8Prefix(const QString &AText, qsizetype AMaxBytes) {
    qsizetype bytes = 0;
    qsizetype end = 0;
    while (end < AText.size()) {
        const bool pair =
            AText[end].isHighSurrogate() && end + 1 < AText.size() && AText[end + 1].isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        bytes += QStringView(AText).mid(end, length).toUtf8().size();
        // With a limit of 2, "aé" counts 1, then 3, and yields "a".
        if (bytes > AMaxBytes)
            break;
        end += length;
    }
    return AText.left(end);
}
