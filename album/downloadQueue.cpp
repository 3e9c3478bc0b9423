#include "downloadQueue.h"

#include "album/fileNameLimit.h"
#include "download/clMultiDownLoader.h"

#include <QFileInfo>

namespace {

QString folderOf(const QString &APath) {
    return APath.left(APath.lastIndexOf(u'/') + 1);
}

std::function<bool(const QString &)> takenTest(const TclDownLoadList &AList, const TclDownLoadItem *AExcept) {
    return [&AList, AExcept](const QString &APath) { return IsDownloadNameTaken(AList, AExcept, APath); };
}

} // namespace

bool IsPathOnDisk(const QString &APath) {
    // A dangling link counts: writing or renaming onto it would follow or replace it.
    const QFileInfo info(APath);
    return info.exists() || info.isSymLink();
}

bool IsDownloadNameTaken(const TclDownLoadList &AList, const TclDownLoadItem *AExcept, const QString &APath) {
    if (IsPathOnDisk(APath) || IsPathOnDisk(TclDownLoadItem::CompressedFileName(APath)))
        return true;
    for (int index = 0; index < AList.Count(); ++index) {
        const TclDownLoadItem *item = AList.Items(index);
        if (item != AExcept &&
            (item->LocalFile() == APath || WithoutFileNameExtension(item->LocalFile()) == APath))
            return true;
    }
    return false;
}

TclDownLoadItem *QueueDownload(TclDownLoadList &AList, const QString &AFolder, const QString &APrefix,
                               const QString &ATitle, const QString &APlayUrl, QString &AShownName) {
    const int maxNameBytes = MaxFileNameBytes(AFolder);
    const TDownloadFileName name = DownloadFileName(AFolder, APrefix, ATitle, APlayUrl, maxNameBytes);
    const TDownloadFileName free =
        FreeDownloadFileName(name.localFile, maxNameBytes, takenTest(AList, nullptr));
    AShownName = free.shownName.isEmpty() ? name.shownName : free.shownName;
    TclDownLoadItem *item = AList.Add();
    item->SetLocalFile(free.localFile);
    item->SetURL(APlayUrl);
    return item;
}

QString MoveToFreeDownloadName(TclDownLoadItem *AItem) {
    const QString localFile = AItem->LocalFile();
    const TDownloadFileName free = FreeDownloadFileName(localFile, MaxFileNameBytes(folderOf(localFile)),
                                                        takenTest(AItem->Control()->DownLoadList(), AItem));
    if (free.localFile == localFile)
        return QString();
    AItem->SetLocalFile(free.localFile);
    return free.shownName;
}
