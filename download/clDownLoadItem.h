#pragma once
// The file download item: every run is an information request followed, when the resource may be fetched,
// by the parallel transfer of its parts into one file sized to the resource at the start. At the end the
// file is closed, a compressed body unpacked and the file stamped with the server's date.

#include "download/clInternetItem.h"
#include "download/clResumeRecordKeeper.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <mutex>

class TclMultiDownLoader;

class TclDownLoadItem : public TclInternetItem {
public:
    explicit TclDownLoadItem(TclMultiDownLoader *ADownLoader);
    ~TclDownLoadItem() override;

    void Assign(const TclInternetItem &ASource) override;

    bool AllowCompression() const { return FAllowCompression; }
    void SetAllowCompression(bool AValue) { FAllowCompression = AValue; }
    // The first characters of the downloaded data as text, made after every data phase.
    const QStringList &Preview() const { return FPreview; }
    // The depth of the item in a website grab; the root is 0.
    qint32 NestLevel() const { return FNestLevel; }
    void SetNestLevel(qint32 AValue) { FNestLevel = AValue; }

    // Where a compressed body of ALocalFile is received before it is unpacked into ALocalFile.
    static QString CompressedFileName(const QString &ALocalFile) { return ALocalFile + QLatin1Char('~'); }

    // Hides the generic reader: the controller of a file download item is always a downloader.
    TclMultiDownLoader *Control() const;
    void SetURL(const QString &AValue) override;
    void StartProcess(bool AIsGetResourceInfo) override;
    // Sends the information request of a download that starts afresh over connections of its own; the
    // internet layer keeps its answer, unread, for the run's own information request and first part.
    bool PrepareStart() override;

    // A file left at LocalFile() by an earlier download of URL(): claims it and, with AKeepParts, takes the
    // parts its record shows on disk, so that the next run fetches only the rest; without, or when the record
    // cannot be continued, the next run starts over in the same file. Any other answer than lsOwn leaves the
    // item as it was.
    TclLeftoverState ContinueLeftover(bool AKeepParts);
    // The file at LocalFile() (or its compressed copy) is one this item made or took over.
    bool OwnsLocalFile() const;
    // The finished file has taken its final name: its resume record goes.
    void DiscardResumeRecord();
    // Removes the files this item made or took over, and their resume record; any other file stays. Does
    // nothing while the item is busy.
    void RemoveOwnFiles();

protected:
    bool CanStartTransfer() override;
    void AssignThreaderOptions(TclCustomThreader *AThreader) override;
    TclStream *OpenDataStream() override;
    TclCustomThreader *CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) override;
    void FinishProcess(TclCustomThreader *AThreader) override;
    void SetLastStatus(TclProcessStatus AStatus) override;
    void ResourceInfoReceived(TclResourceInfo *AResourceInfo) override;
    void CommitData() override;
    void DataProceeded() override;
    virtual void DataTextProceed(const QStringList &AText);
    virtual void MakePreview();

private:
    bool CanCommit();
    bool CanResume() const;
    bool IsCompressed() const;
    // Opens the file, splits the resource and starts a thread per part. AResponseHeader is the answer of
    // the information request, which tells the version of the resource.
    void StartDataPhase(const TclUrlParser &AURLParser, const QStringList &AResponseHeader);
    qint32 GetEffectiveThreadCount() const;
    // What the parts of the data phase add up to when their combined status reads psSuccess: psSuccess when
    // every part ended with all of its bytes, psProcess while a part is still to come, else psFailed.
    TclProcessStatus PartsOutcome() const;
    void UnpackCompressedFile();
    void CorrectFileTime();
    TclResumeRecord CurrentResumeRecord() const;
    // When the controller keeps records (of an uncompressed file this item made): the first record of a new
    // file; else, with ANow, the file synced and the record replaced before this returns; else the same on
    // the record thread.
    void SaveResumeRecord(bool ANow);

    bool FAllowCompression = true;
    QStringList FPreview;
    qint32 FNestLevel = 0;
    bool FIsDownloadMode = false;
    bool FIsDownloadProceed = false;
    // The parts of this item hold it around each positioning and write of the shared stream.
    std::mutex FDataAccessor;
    QString FCompressedFile;
    // The file this item last made (the received file, or the one unpacked from it): a later run may replace
    // it.
    QString FCreatedFile;
    // Identifies the version of the resource that the parts belong to (entity tag, else date and size), so
    // that a resume never mixes two versions.
    QString FPartsVersion;
    // What every part request sends as If-Range, so that a change after the information request shows.
    QString FPartsValidator;
    TclResumeRecordKeeper FResumeRecord;
    std::chrono::steady_clock::time_point FResumeRecordSaved;
    // The information request sent ahead, with no events; it names FDataAccessor, so it goes first.
    std::unique_ptr<TclCustomThreader> FPreparedStart;
};
