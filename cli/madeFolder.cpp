/*
 * Makes a folder by walking up to the nearest one that exists and then down again with mkdir.
 * FMade takes only folders for which mkdir itself succeeded, and RemoveEmpty works through it from
 * the end.
 */
#include "madeFolder.h"

#include "cliText.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool TMadeFolder::Make(const QString &APath) {
    QStringList missing; // outermost first
    QString path = QDir::cleanPath(APath);
    // With only /a present, /a/b/c leaves /a/b and /a/b/c in the list. The root is its own parent,
    // which ends the walk there.
    while (!QFileInfo::exists(path) && path != QDir::cleanPath(path + QStringLiteral("/.."))) {
        missing.prepend(path);
        path = QDir::cleanPath(path + QStringLiteral("/.."));
    }
    for (const QString &folder : missing) {
        // A folder that exists already was made by someone else, even when it was missing a moment ago.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0) {
            FMade << folder;
        } else if (const int error = errno; error != EEXIST) {
            FError = Cli::tr("cannot make the folder %1: %2").arg(folder, qt_error_string(error));
            return false;
        }
    }
    // EEXIST is also the answer when a file has the name, so only this test tells whether a folder
    // is there.
    if (!QFileInfo(APath).isDir()) {
        FError = Cli::tr("cannot make the folder %1: %2").arg(APath, qt_error_string(ENOTDIR));
        return false;
    }
    return true;
}

void TMadeFolder::RemoveEmpty() {
    // rmdir refuses a folder that holds anything, and those above it hold it in turn, so the first
    // refusal ends the loop.
    while (!FMade.isEmpty() && ::rmdir(QFile::encodeName(FMade.last()).constData()) == 0)
        FMade.removeLast();
    FMade.clear();
}
