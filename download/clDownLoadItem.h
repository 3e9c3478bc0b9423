#pragma once
// The file download item: every run is an information request followed, when the resource may be fetched,
// by the parallel transfer of its parts into one file sized to the resource at the start. At the end the
// file is closed, a compressed body unpacked and the file stamped with the server's date.

#include "download/clInternetItem.h"

#include <QString>
#include <QStringList>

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

protected:
    bool CanStartTransfer() override;
    void AssignThreaderOptions(TclCustomThreader *AThreader) override;
    TclStream *OpenDataStream() override;
    TclCustomThreader *CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) override;
    void FinishProcess(TclCustomThreader *AThreader) override;
    void SetLastStatus(TclProcessStatus AStatus) override;
    void ResourceInfoReceived(TclResourceInfo *AResourceInfo) override;
    void CommitData() override;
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

    bool FAllowCompression = true;
    QStringList FPreview;
    qint32 FNestLevel = 0;
    bool FIsDownloadMode = false;
    bool FIsDownloadProceed = false;
    // The parts of this item hold it around each positioning and write of the shared stream.
    std::mutex FDataAccessor;
    QString FCompressedFile;
    // Identifies the version of the resource that the parts belong to (entity tag, else date and size), so
    // that a resume never mixes two versions.
    QString FPartsVersion;
};
