#include "fileNaming.h"

#include "httpkit/clUtf8Text.h"

#include <algorithm>

namespace {

// Longer "extensions" are taken to be text of the URL rather than a file type; they are cut so that the
// title keeps its room in the name.
constexpr int maxExtensionBytes = 32;

// Stands in for a title with no visible character, so that the file is neither hidden nor nameless.
const QString untitled = QStringLiteral("未命名");

bool isRemovedFromNames(QChar ACharacter) {
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    return forbidden.contains(ACharacter) || ACharacter.category() == QChar::Other_Control;
}

bool hasVisibleCharacter(const QString &AName) {
    return std::any_of(AName.begin(), AName.end(),
                       [](QChar ACharacter) { return ACharacter != u'.' && ACharacter != u' '; });
}

// The length of the name as the file system sees it (file names are UTF-8 here).
qsizetype utf8Length(const QString &AText) {
    return AText.toUtf8().size();
}

// AStem shortened so that AStem + ATail fits AMaxNameBytes.
QString fittedStem(const QString &AStem, const QString &ATail, int AMaxNameBytes) {
    return Utf8Prefix(AStem, AMaxNameBytes - utf8Length(ATail));
}

qsizetype fileNameStart(const QString &APath) {
    return APath.lastIndexOf(u'/') + 1;
}

} // namespace

QString CleanFileName(const QString &ATitle) {
    QString cleaned;
    cleaned.reserve(ATitle.size());
    for (const QChar character : ATitle)
        if (!isRemovedFromNames(character))
            cleaned.append(character);
    return cleaned;
}

QString PlayUrlExtension(const QString &AURL) {
    const QString path = AURL.left(AURL.indexOf(u'?'));
    const QString segment = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = segment.lastIndexOf(u'.');
    return dot < 0 ? QString() : segment.mid(dot);
}

QString FileNameExtension(const QString &AName) {
    for (qsizetype i = AName.size() - 1; i >= 0; --i) {
        const QChar character = AName[i];
        if (character == u'.')
            return AName.mid(i);
        if (character == u'/' || character == u'\\' || character == u':')
            break;
    }
    return QString();
}

QString WithoutFileNameExtension(const QString &AName) {
    return AName.left(AName.size() - FileNameExtension(AName).size());
}

TDownloadFileName DownloadFileName(const QString &AFolder, const QString &APrefix, const QString &ATitle,
                                   const QString &APlayUrl, int AMaxNameBytes) {
    QString title = CleanFileName(ATitle);
    if (!hasVisibleCharacter(title))
        title = untitled;
    const QString extension = Utf8Prefix(CleanFileName(PlayUrlExtension(APlayUrl)), maxExtensionBytes);
    const QString shownName = fittedStem(APrefix + title, extension + incompleteSuffix, AMaxNameBytes);
    return {shownName, AFolder + shownName + extension + incompleteSuffix};
}

TDownloadFileName FreeDownloadFileName(const QString &ALocalFile, int AMaxNameBytes,
                                       const std::function<bool(const QString &)> &AIsTaken) {
    const QString finished = WithoutFileNameExtension(ALocalFile);
    if (!AIsTaken(ALocalFile) && !AIsTaken(finished))
        return {QString(), ALocalFile};
    const QString temporaryExtension = FileNameExtension(ALocalFile);
    const QString extension = FileNameExtension(finished);
    const QString base = WithoutFileNameExtension(finished);
    const QString folder = base.left(fileNameStart(base));
    const QString baseName = base.mid(fileNameStart(base));
    for (qint64 n = 1;; ++n) {
        const QString suffix = QStringLiteral("（%1）").arg(n);
        // A title with a dot of its own makes the rest of it the "extension": it gives way too if need be.
        const QString fittedExtension =
            Utf8Prefix(extension, AMaxNameBytes - utf8Length(suffix + temporaryExtension));
        const QString shownName =
            fittedStem(baseName, suffix + fittedExtension + temporaryExtension, AMaxNameBytes) + suffix;
        const QString candidateFinished = folder + shownName + fittedExtension;
        const QString candidate = candidateFinished + temporaryExtension;
        if (!AIsTaken(candidate) && !AIsTaken(candidateFinished))
            return {shownName, candidate};
    }
}
