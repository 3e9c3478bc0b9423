#pragma once
// The download controller the application owns: the list of file download items, a default folder for
// their files, the check made before an existing file is written, and the preview settings.

#include "download/clDownLoadItem.h"
#include "download/clInternetControl.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TclMultiDownLoader;

enum TclFileExistsAction { faReplace, faRename, faSkip, faStop };
enum TclGrabOption {
    gaGrabAll,
    gaGrabImages,
    gaGrabData,
    gaGrabAudioVideo,
    gaMakeBrowsable,
    gaGrabFrames,
    gaReplaceExisting
};
// A set of TclGrabOption, one bit each.
using TclGrabOptions = quint32;
constexpr TclGrabOptions GrabOptionBit(TclGrabOption AOption) {
    return 1u << static_cast<unsigned>(AOption);
}

using TclFileExistsEvent = std::function<void(TclMultiDownLoader *Sender, const QString &AFileName,
                                              QString &ANewName, TclFileExistsAction &Action)>;
using TclDataTextProceedEvent =
    std::function<void(TclMultiDownLoader *Sender, TclDownLoadItem *Item, const QStringList &Text)>;

// The controller's items, in order. Items are deleted while still listed: a busy one is stopped and waited
// for first, and the events of that wait find it in the list.
class TclDownLoadList {
public:
    explicit TclDownLoadList(TclMultiDownLoader *ADownLoader) : FDownLoader(ADownLoader) {}
    ~TclDownLoadList() { Clear(); }
    TclDownLoadList(const TclDownLoadList &) = delete;
    TclDownLoadList &operator=(const TclDownLoadList &) = delete;

    // A new item whose LocalFile is derived from the downloader's folder.
    TclDownLoadItem *Add();
    int Count() const { return static_cast<int>(FItems.size()); }
    TclDownLoadItem *Items(int AIndex) const { return FItems.at(AIndex).get(); }
    // -1 when the item is not listed.
    int IndexOf(const TclInternetItem *AItem) const;
    void Delete(int AIndex);
    // Deleting an item that is already being deleted (from inside the wait for its threads) does nothing.
    void Delete(TclDownLoadItem *AItem);
    void Clear();
    // Replaces the items by copies of ASource's.
    void Assign(const TclDownLoadList &ASource);
    TclMultiDownLoader *DownLoader() const { return FDownLoader; }

private:
    TclMultiDownLoader *const FDownLoader;
    std::vector<std::unique_ptr<TclDownLoadItem>> FItems;
    std::vector<const TclDownLoadItem *> FBeingDeleted;
};

class TclMultiDownLoader : public TclMultiInternetControl {
public:
    TclMultiDownLoader();
    // Frees the items first, each stopped and waited for.
    ~TclMultiDownLoader() override;

    TclDownLoadList &DownLoadList() { return FDownLoadList; }
    const TclDownLoadList &DownLoadList() const { return FDownLoadList; }
    void SetDownLoadList(const TclDownLoadList &AValue);
    const QString &LocalFolder() const { return FLocalFolder; }
    // Re-derives every item's LocalFile from the new folder.
    void SetLocalFolder(const QString &AValue);
    // 0: the whole data.
    qint32 PreviewCharCount() const { return FPreviewCharCount; }
    void SetPreviewCharCount(qint32 AValue);
    bool CorrectResourceTime() const { return FCorrectResourceTime; }
    void SetCorrectResourceTime(bool AValue) { FCorrectResourceTime = AValue; }
    TclGrabOptions GrabOptions() const { return FGrabOptions; }
    void SetGrabOptions(TclGrabOptions AValue) { FGrabOptions = AValue; }
    bool IsGrabbing() const { return FIsGrabbing; }

    // AFileName in LocalFolder: the folder and a "/" before the file-name part of AFileName (just that part
    // when the folder is empty).
    QString FolderFileName(const QString &AFileName) const;

    int GetItemCount() const override { return FDownLoadList.Count(); }
    TclInternetItem *GetInternetItem(int AIndex) const override { return FDownLoadList.Items(AIndex); }
    bool CanProcessItem(TclInternetItem *AItem) override;
    void DoIsBusyChanged() override;
    virtual void DoDataTextProceed(TclDownLoadItem *AItem, const QStringList &AText);

    TclDataTextProceedEvent OnDataTextProceed;
    TclFileExistsEvent OnFileExists;

protected:
    void StopItems(TclInternetItem *AItem) override;
    void StoreOptions(QVariantMap &AOptions) const override;
    void LoadOptions(const QVariantMap &AOptions) override;

private:
    TclDownLoadList FDownLoadList{this};
    QString FLocalFolder;
    qint32 FPreviewCharCount = 256;
    bool FCorrectResourceTime = true;
    TclGrabOptions FGrabOptions = GrabOptionBit(gaGrabImages);
    bool FIsGrabbing = false;
};
