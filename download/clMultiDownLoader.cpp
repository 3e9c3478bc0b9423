/*
 * Owns the download items, keeps their local files in one folder and decides whether an item may
 * go on when its target file already exists. Removing an item first waits for its run to end, and
 * that wait serves events which may change the list again, so items under deletion are marked and
 * looked up afresh. The grabbing state filters items by content and is dropped on a stop or once
 * nothing is busy.
 */
#include "download/clMultiDownLoader.h"

#include <QFileInfo>

#include <algorithm>

TclDownLoadItem *TclDownLoadList::Add() {
    FItems.push_back(std::make_unique<TclDownLoadItem>(FDownLoader));
    TclDownLoadItem *item = FItems.back().get();
    // The item is already listed here, so IndexOf finds it while ItemCreated runs.
    item->SetLocalFile(FDownLoader->FolderFileName(item->LocalFile()));
    FDownLoader->ItemCreated(item);
    return item;
}

int TclDownLoadList::IndexOf(const TclInternetItem *AItem) const {
    const auto found = std::find_if(FItems.begin(), FItems.end(),
                                    [AItem](const auto &AListed) { return AListed.get() == AItem; });
    return found == FItems.end() ? -1 : static_cast<int>(found - FItems.begin());
}

void TclDownLoadList::Delete(int AIndex) {
    Delete(Items(AIndex));
}

void TclDownLoadList::Delete(TclDownLoadItem *AItem) {
    // A handler served during the wait below may ask to delete the same item again; the outer call
    // finishes the job.
    if (std::find(FBeingDeleted.begin(), FBeingDeleted.end(), AItem) != FBeingDeleted.end())
        return;
    FBeingDeleted.push_back(AItem);
    // The wait serves events, which may delete other items: the item is looked up again afterwards.
    static_cast<TclInternetItem *>(AItem)->EndRunBeforeDestruction();
    std::erase(FBeingDeleted, AItem);
    const int index = IndexOf(AItem);
    if (index < 0)
        return;
    // Taken out of the list before it is destroyed, which happens on return, so its destructor
    // never runs while it is still listed.
    std::unique_ptr<TclDownLoadItem> item = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
}

void TclDownLoadList::Clear() {
    for (;;) {
        // The search starts over after each deletion, because the wait may have changed the list
        // and made iterators invalid.
        const auto next = std::find_if(FItems.begin(), FItems.end(), [this](const auto &AItem) {
            return std::find(FBeingDeleted.begin(), FBeingDeleted.end(), AItem.get()) == FBeingDeleted.end();
        });
        // Items still listed are being deleted by a caller further up, which removes them itself.
        if (next == FItems.end())
            return;
        Delete(next->get());
    }
}

void TclDownLoadList::Assign(const TclDownLoadList &ASource) {
    // Clearing first would empty the source if it were this same list.
    if (&ASource == this)
        return;
    Clear();
    for (const auto &source : ASource.FItems)
        Add()->Assign(*source);
}

TclMultiDownLoader::TclMultiDownLoader() = default;

TclMultiDownLoader::~TclMultiDownLoader() {
    // Done in the destructor's body, while the members that ending runs may still reach exist.
    FDownLoadList.Clear();
}

void TclMultiDownLoader::SetDownLoadList(const TclDownLoadList &AValue) {
    FDownLoadList.Assign(AValue);
    for (int i = 0; i < FDownLoadList.Count(); ++i)
        FDownLoadList.Items(i)->SetLocalFile(FolderFileName(FDownLoadList.Items(i)->LocalFile()));
}

// Keeps only the last part of the name: "/old/a.zip" becomes "/new/a.zip" for the folder "/new" as
// well as "/new/". An empty name gives the folder itself.
QString TclMultiDownLoader::FolderFileName(const QString &AFileName) const {
    const QString name = QFileInfo(AFileName).fileName();
    if (FLocalFolder.isEmpty())
        return name;
    return FLocalFolder.endsWith(QLatin1Char('/')) ? FLocalFolder + name
                                                   : FLocalFolder + QLatin1Char('/') + name;
}

void TclMultiDownLoader::SetLocalFolder(const QString &AValue) {
    if (AValue == FLocalFolder)
        return;
    FLocalFolder = AValue;
    for (int i = 0; i < FDownLoadList.Count(); ++i)
        FDownLoadList.Items(i)->SetLocalFile(FolderFileName(FDownLoadList.Items(i)->LocalFile()));
}

void TclMultiDownLoader::SetPreviewCharCount(qint32 AValue) {
    if (AValue >= 0)
        FPreviewCharCount = AValue;
}

bool TclMultiDownLoader::CanProcessItem(TclInternetItem *AItem) {
    // An item whose resource information is not there yet passes, as its content cannot be judged.
    if (FIsGrabbing && AItem->ResourceInfo() && !IsGrabbedContent(*AItem->ResourceInfo()))
        return false;
    if (AItem->IsCommit())
        return true;
    // Permission to overwrite is withdrawn on each check, so an earlier answer does not carry over
    // to another run.
    AItem->SetMayReplaceLocalFile(false);
    const QFileInfo file(AItem->LocalFile());
    if (AItem->LocalFile().isEmpty() || !file.exists() || file.isDir())
        return true;
    QString newName;
    TclFileExistsAction action = faReplace;
    // Only an answer given for this file replaces it; without one, the item's run fails on the file rather
    // than destroy what another download or the user keeps there.
    bool replaceAnswered = FIsGrabbing && HasGrabOption(gaReplaceExisting);
    if (OnFileExists) {
        OnFileExists(this, AItem->LocalFile(), newName, action);
        // A handler that leaves the action unchanged has thereby answered faReplace.
        replaceAnswered = true;
    }
    switch (action) {
    case faReplace:
        AItem->SetMayReplaceLocalFile(replaceAnswered);
        return true;
    case faRename:
        // The overwrite permission stays off for the new name.
        AItem->ReplaceLocalFile(newName);
        return true;
    case faSkip:
        return false;
    case faStop:
        Stop(nullptr);
        return false;
    }
    return true;
}

void TclMultiDownLoader::StopItems(TclInternetItem *AItem) {
    // Cleared before the items are stopped, so code run by the stop no longer sees a grab in
    // progress.
    FIsGrabbing = false;
    TclMultiInternetControl::StopItems(AItem);
}

void TclMultiDownLoader::DoIsBusyChanged() {
    if (!IsBusy())
        FIsGrabbing = false;
    TclMultiInternetControl::DoIsBusyChanged();
}

void TclMultiDownLoader::DoDataTextProceed(TclDownLoadItem *AItem, const QStringList &AText) {
    if (OnDataTextProceed)
        OnDataTextProceed(this, AItem, AText);
}
