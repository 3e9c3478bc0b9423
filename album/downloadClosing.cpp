/*
 * Ends a download session in a fixed order: request the stop, wait until the controller is no
 * longer busy, then delete what unfinished items left behind.
 */
#include "downloadClosing.h"

#include "download/clMultiDownLoader.h"

void StopDownloads(TclMultiDownLoader &AControl,
                   const std::function<void(const std::function<bool()> &)> &AWaitDispatching) {
    if (AControl.IsBusy()) {
        AControl.Stop();
        AWaitDispatching([&AControl] { return !AControl.IsBusy(); });
    }
}

void CloseDownloads(TclMultiDownLoader &AControl,
                    const std::function<void(const std::function<bool()> &)> &AWaitDispatching) {
    // Removal has to follow the wait, since a download still running could be writing to the very
    // files being deleted.
    StopDownloads(AControl, AWaitDispatching);
    RemoveUnfinishedDownloadFiles(AControl.DownLoadList());
}

void RemoveUnfinishedDownloadFiles(const TclDownLoadList &AList) {
    for (int index = 0; index < AList.Count(); ++index) {
        TclDownLoadItem *item = AList.Items(index);
        // A failed removal leaves a file behind, nothing worse: the session ends all the same.
        if (item->ResourceState().LastStatus() != psSuccess)
            item->RemoveOwnFiles();
    }
}
