#include "downloadClosing.h"

#include "download/clMultiDownLoader.h"

#include <QFile>

void CloseDownloads(TclMultiDownLoader &AControl,
                    const std::function<void(const std::function<bool()> &)> &AWaitDispatching) {
    if (AControl.IsBusy()) {
        AControl.Stop();
        AWaitDispatching([&AControl] { return !AControl.IsBusy(); });
    }
    RemoveUnfinishedDownloadFiles(AControl.DownLoadList());
}

void RemoveUnfinishedDownloadFiles(const TclDownLoadList &AList) {
    for (int index = 0; index < AList.Count(); ++index) {
        const TclDownLoadItem *item = AList.Items(index);
        if (item->ResourceState().LastStatus() == psSuccess)
            continue;
        // A failed removal leaves a file behind, nothing worse: the session ends all the same.
        for (const QString &file :
             {item->LocalFile(), TclDownLoadItem::CompressedFileName(item->LocalFile())})
            (void)QFile::remove(file);
    }
}
