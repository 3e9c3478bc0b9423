/*
 * Runs a modal folder dialog and turns the choice into an absolute, cleaned path with one closing
 * slash, or into an empty string.
 */
#include "MySelectFolder.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

QString SelectFolder(const QString &ACurrentFolder, QWidget *AParent) {
    QFileDialog dialog(AParent);
    dialog.setObjectName(QStringLiteral("folderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own dialog speaks the window's language through Qt's translations on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (QFileInfo(ACurrentFolder).isDir())
        dialog.setDirectory(ACurrentFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    QString folder = QDir::cleanPath(QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath());
    // cleanPath drops a trailing slash except from a root, so "/a/b/" becomes "/a/b" and gets its
    // slash back, while "/" stays as it is.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}
