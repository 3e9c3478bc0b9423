/*
 * Chooses local names for downloads and adds items to the controller's list under them. A
 * candidate name is tested against the disk and against the names of listed items, and queueing
 * relaxes that test for a leftover that belongs to the same track. As disk contents can change
 * between the test and the use of a name, the leftover is claimed afterwards and the item moves to
 * another name if the claim fails.
 */
#include "downloadQueue.h"

#include "album/fileNameLimit.h"
#include "download/clMultiDownLoader.h"
#include "download/clResumeRecord.h"

#include <QFileInfo>

namespace {

QString folderOf(const QString &APath) {
    return APath.left(APath.lastIndexOf(u'/') + 1);
}

// The returned test refers to the list rather than copying it, so it must not outlive the list.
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
    return IsPathOnDisk(APath) || IsPathOnDisk(TclDownLoadItem::CompressedFileName(APath)) ||
           IsDownloadNameListed(AList, AExcept, APath);
}

bool IsDownloadNameListed(const TclDownLoadList &AList, const TclDownLoadItem *AExcept,
                          const QString &APath) {
    for (int index = 0; index < AList.Count(); ++index) {
        const TclDownLoadItem *item = AList.Items(index);
        // An item claims both forms, because its finished name may not exist on disk until the
        // download ends.
        if (item != AExcept &&
            (item->LocalFile() == APath || WithoutFileNameExtension(item->LocalFile()) == APath))
            return true;
    }
    return false;
}

TQueuedDownload QueueDownload(TclDownLoadList &AList, const QString &AFolder, const QString &APrefix,
                              const QString &ATitle, const QString &APlayUrl, TLeftoverUse AUse) {
    const int maxNameBytes = MaxFileNameBytes(AFolder);
    const TDownloadFileName name = DownloadFileName(AFolder, APrefix, ATitle, APlayUrl, maxNameBytes);
    TQueuedDownload queued;
    const auto taken = [&](const QString &APath) {
        if (!IsDownloadNameTaken(AList, nullptr, APath))
            return false;
        // Only a temporary name that no item lists and that has no compressed copy beside it can
        // be a leftover to take over; any other taken name stays taken.
        if (!APath.endsWith(incompleteSuffix) || IsDownloadNameListed(AList, nullptr, APath) ||
            IsPathOnDisk(TclDownLoadItem::CompressedFileName(APath)))
            return true;
        switch (InspectLeftover(APath, APlayUrl)) {
        case lsOwn:
            return false;
        case lsHeldElsewhere:
            // The flag stays set while the search goes on to another name, so the caller learns of
            // the other download even though this one gets a name of its own.
            queued.heldElsewhere = true;
            return true;
        case lsNone:
            break;
        }
        return true;
    };
    // The search tests the temporary and the finished form, so a leftover is reused only if its
    // finished name is free as well.
    const TDownloadFileName free = FreeDownloadFileName(name.localFile, maxNameBytes, taken);
    // An empty shown name means the first choice was kept.
    queued.shownName = free.shownName.isEmpty() ? name.shownName : free.shownName;
    // The item is added only after the search, whose test excepts no item and would otherwise have
    // to deal with this one too.
    queued.item = AList.Add();
    queued.item->SetLocalFile(free.localFile);
    queued.item->SetURL(APlayUrl);
    // The name was chosen although a file lies there: the track's own leftover.
    if (IsPathOnDisk(free.localFile)) {
        switch (queued.item->ContinueLeftover(AUse == luContinue)) {
        case lsOwn:
            // Also set under luStartOver: it tells that the file was taken over, not that its
            // bytes are kept.
            queued.continued = true;
            break;
        case lsHeldElsewhere:
            queued.heldElsewhere = true;
            [[fallthrough]];
        case lsNone: {
            // Another process took the file a moment ago.
            const QString shownName = MoveToFreeDownloadName(queued.item);
            if (!shownName.isEmpty())
                queued.shownName = shownName;
            break;
        }
        }
    }
    return queued;
}

QString MoveToFreeDownloadName(TclDownLoadItem *AItem) {
    // A file the item owns lies at its name on disk and would count as taken, so without this
    // check the item would move away from its own file.
    if (AItem->OwnsLocalFile())
        return QString();
    const QString localFile = AItem->LocalFile();
    // AItem is excepted, or its own entry in the list would make its present name look taken.
    const TDownloadFileName free = FreeDownloadFileName(localFile, MaxFileNameBytes(folderOf(localFile)),
                                                        takenTest(AItem->Control()->DownLoadList(), AItem));
    if (free.localFile == localFile)
        return QString();
    AItem->SetLocalFile(free.localFile);
    return free.shownName;
}
