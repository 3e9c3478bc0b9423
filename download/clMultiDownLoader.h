#pragma once
// The download controller the application owns: the list of file download items, a default folder for
// their files, the check made before an existing file is written, the preview settings, and a website grab
// that copies a page and what it links to, down to a depth, into the folder (clWebsiteGrab.cpp).

#include "download/clDownLoadItem.h"
#include "download/clGrabFiles.h"
#include "download/clInternetControl.h"
#include "download/clUrlList.h"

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
using TclGrabItemEvent =
    std::function<void(TclMultiDownLoader *Sender, TclDownLoadItem *Item, bool &CanProcess, bool &Handled)>;
using TclExtractUrlsEvent = std::function<void(TclMultiDownLoader *Sender, TclDownLoadItem *Item,
                                               QStringList &AHtml, TclUrlList &AUrlList, bool &Handled)>;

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
    // Items keep a resume record beside each file they make, so that a later run (of this process or
    // another) continues the file; off by default.
    bool KeepResumeRecords() const { return FKeepResumeRecords; }
    void SetKeepResumeRecords(bool AValue) { FKeepResumeRecords = AValue; }
    TclGrabOptions GrabOptions() const { return FGrabOptions; }
    void SetGrabOptions(TclGrabOptions AValue) { FGrabOptions = AValue; }
    bool IsGrabbing() const { return FIsGrabbing; }

    // Deletes every item and fetches ARootUrl, then, as each HTML page arrives, the frames, links and
    // images it names on the root's host (and the frames' hosts with gaGrabFrames), down to ANestLevel
    // levels (0: no limit), each into LocalFolder under the path of its URL. Throws EclInternetError
    // "Operation is in progress" (-1) while busy or grabbing, and a clear error for a root URL that is not
    // absolute or when LocalFolder is not set.
    void GrabWebsite(const QString &ARootUrl, qint32 ANestLevel);

    // AFileName in LocalFolder: the folder and a "/" before the file-name part of AFileName (just that part
    // when the folder is empty).
    QString FolderFileName(const QString &AFileName) const;

    int GetItemCount() const override { return FDownLoadList.Count(); }
    TclInternetItem *GetInternetItem(int AIndex) const override { return FDownLoadList.Items(AIndex); }
    bool CanProcessItem(TclInternetItem *AItem) override;
    void ItemFinished(TclInternetItem *AItem) override;
    void DoIsBusyChanged() override;
    virtual void DoDataTextProceed(TclDownLoadItem *AItem, const QStringList &AText);
    virtual void DoCanProcessGrabbedUrl(TclDownLoadItem *AItem, bool &CanProcess, bool &Handled);
    virtual void DoExtractUrls(TclDownLoadItem *AItem, QStringList &AHtml, TclUrlList &AUrlList,
                               bool &Handled);
    virtual void DoProcessNextUrl(TclDownLoadItem *AItem, bool &CanProcess, bool &Handled);

    TclDataTextProceedEvent OnDataTextProceed;
    TclFileExistsEvent OnFileExists;
    // May the links of this finished page be followed.
    TclGrabItemEvent OnCanProcessGrabbedUrl;
    // A handler that sets Handled fills the URL list itself.
    TclExtractUrlsEvent OnExtractUrls;
    // May this new item of a link be fetched; Handled is not consulted.
    TclGrabItemEvent OnProcessNextUrl;

protected:
    void StopItems(TclInternetItem *AItem) override;
    void StoreOptions(QVariantMap &AOptions) const override;
    void LoadOptions(const QVariantMap &AOptions) override;

private:
    // The grab (clWebsiteGrab.cpp).
    // Creates the item of a link of AParent (none for the root) and starts it when it may be fetched; the
    // result is the local file the link leads to, empty when none was or will be written.
    QString ProcessUrl(const QString &AUrl, TclDownLoadItem *AParent);
    QString GrabLocalFile(const QString &AUrlPath);
    bool IsGrabbedHost(const QString &AHost) const;
    // The grab's filter of an answer: its status, the host that gave it (after redirects) and its type.
    bool IsGrabbedContent(const TclResourceInfo &AInfo) const;
    void FollowGrabbedPage(TclDownLoadItem *APage);
    bool CanFollow(TclDownLoadItem *APage);
    void ExtractUrls(const QString &AHtml, TclUrlList &AUrlList);
    bool HasGrabOption(TclGrabOption AOption) const { return (FGrabOptions & GrabOptionBit(AOption)) != 0; }

    TclDownLoadList FDownLoadList{this};
    QString FLocalFolder;
    qint32 FPreviewCharCount = 256;
    bool FCorrectResourceTime = true;
    bool FKeepResumeRecords = false;
    TclGrabOptions FGrabOptions = GrabOptionBit(gaGrabImages);
    bool FIsGrabbing = false;
    QString FRootUrl;
    QString FRootHost;
    qint32 FMaxNestLevel = 0;
    // Hosts (lower case) besides the root's whose URLs may be fetched.
    QStringList FAllowedUrls;
    // The local files of the grab's items that were started.
    TclGrabFileNames FGrabFileNames;
};
