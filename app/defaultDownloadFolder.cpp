#include "defaultDownloadFolder.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace {

// Tried, not judged from the permission bits: a read-only mount or a missing folder refuses, whoever asks.
bool canCreateFilesIn(const QString &AFolder) {
    QTemporaryFile probe(QDir(AFolder).filePath(QStringLiteral(".vortlane-probe-XXXXXX")));
    return probe.open();
}

QString withSlash(const QString &AFolder) {
    return AFolder.endsWith(u'/') ? AFolder : AFolder + u'/';
}

} // namespace

QString DefaultDownloadFolder(const QString &AExecutableFolder) {
    if (canCreateFilesIn(AExecutableFolder))
        return withSlash(AExecutableFolder);
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QDir().mkpath(music))
        return withSlash(music);
    return withSlash(AExecutableFolder);
}
