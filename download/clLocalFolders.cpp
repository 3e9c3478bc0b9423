#include "download/clLocalFolders.h"

#include "transfer/clStream.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

void CreateFolderPath(const QString &ABaseFolder, const QString &AFolder) {
    const QString folder = QDir::cleanPath(QFileInfo(AFolder).absoluteFilePath());
    const QString base =
        ABaseFolder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(ABaseFolder).absoluteFilePath());
    const bool inside = !base.isEmpty() && (folder + QLatin1Char('/')).startsWith(base + QLatin1Char('/'));
    // A folder that cannot be made shows as the file's own failure to open, with the system's text.
    (void)QDir().mkpath(inside ? base : folder);
    if (!inside)
        return;
    QString path = base;
    for (const QStringView name :
         QStringView(folder).mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/');
        path += name;
        // mkdir never follows a link; the look after it sees what the name holds, made now or before.
        (void)QDir().mkdir(path);
        const QFileInfo found(path);
        if (found.isSymLink())
            throw EclStreamError(
                QStringLiteral(
                    "Cannot create the folder \"%1\": it is a symbolic link, which is never followed")
                    .arg(path),
                ELOOP);
        if (!found.isDir())
            return;
    }
}
