#pragma once
// One task of the download manager: one URL, one target, one set of transfer options, the transfer threads
// of its current run (each paired with a part of ResourceState) and the handling of their events. Every run
// ends when its last thread has ended. All methods and handlers run on the main thread; the threads reach
// the item only through their events, which the main thread runs while the thread waits.

#include "download/clResourceState.h"
#include "transfer/clCustomThreader.h"

#include "httpkit/clCertificate.h"
#include "httpkit/clErrorList.h"
#include "httpkit/clHttpRequest.h"
#include "inet/clDCUtils.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TclCustomInternetControl;
class TclInternetConnection;
class TclStream;

// A running thread and the part it works on (none for the information request of a resource without
// parts, or after the parts were cleared).
struct TclThreaderHolder {
    TclCustomThreader *FThreader;
    TclResourceStateItem *FStateItem;
};

class TclInternetItem {
public:
    explicit TclInternetItem(TclCustomInternetControl *AControl);
    // A busy item is stopped and waited for first; its run then ends as usual, OnProcessCompleted
    // included. Descendants call EndRunBeforeDestruction first, as their parts are gone by the time this
    // runs.
    virtual ~TclInternetItem();
    TclInternetItem(const TclInternetItem &) = delete;
    TclInternetItem &operator=(const TclInternetItem &) = delete;

    virtual void Assign(const TclInternetItem &ASource);

    // Throws EclInternetError "Operation is in progress" (-1) when busy. With AIsAsynch false it returns
    // when the run has ended (serving events meanwhile).
    void Start(bool AIsAsynch = true);
    // Leaves the waiting queue; a running item stops its threads and ends its run as usual.
    void Stop();
    TclResourceInfo *GetResourceInfo(bool AIsAsynch = true);
    void CloseConnection();
    // Deletes the resource on the server; throws the delete's failure.
    void DeleteRemoteFile();

    qint32 ThreadCount() const { return FThreadCount; }
    void SetThreadCount(qint32 AValue);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool AValue) { FKeepConnection = AValue; }
    const QString &URL() const { return FURL; }
    virtual void SetURL(const QString &AValue);
    const QString &LocalFile() const { return FLocalFile; }
    virtual void SetLocalFile(const QString &AValue);
    // The controller's answer to an existing file: the new name, without the setter's ItemChanged.
    void ReplaceLocalFile(const QString &AValue);
    // The controller's answer to an existing file: true when it was told to overwrite it. Without that
    // answer a run never truncates a file it did not make itself.
    bool MayReplaceLocalFile() const { return FMayReplaceLocalFile; }
    void SetMayReplaceLocalFile(bool AValue) { FMayReplaceLocalFile = AValue; }
    const QString &UserName() const { return FUserName; }
    virtual void SetUserName(const QString &AValue);
    const QString &Password() const { return FPassword; }
    virtual void SetPassword(const QString &AValue);
    qint32 Port() const { return FPort; }
    virtual void SetPort(qint32 AValue);
    TclProcessPriority Priority() const { return FPriority; }
    void SetPriority(TclProcessPriority AValue) { FPriority = AValue; }
    TclCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
    void SetCertificateFlags(TclCertificateVerifyFlags AValue) { FCertificateFlags = AValue; }
    // Not owned; becomes none when the request object is freed.
    TclHttpRequest *HttpRequest() const { return FHttpRequest; }
    void SetHttpRequest(TclHttpRequest *AValue);
    bool UseHttpRequest() const { return FUseHttpRequest; }
    virtual void SetUseHttpRequest(bool AValue) { FUseHttpRequest = AValue; }
    const QStringList &HttpResponseHeader() const { return FHttpResponseHeader; }

    // The supplied stream, else the item's own one (none outside a run).
    TclStream *DataStream() const;
    void SetDataStream(TclStream *AValue);
    bool IsBusy() const { return !FThreaders.empty(); }
    TclCustomInternetControl *Control() const { return FControl; }
    const TclErrorList &Errors() const { return FErrors; }
    TclResourceInfo *ResourceInfo() const { return FResourceInfo.get(); }
    TclResourceStateList &ResourceState() { return FResourceState; }
    const TclResourceStateList &ResourceState() const { return FResourceState; }
    int ResourceConnectionCount() const { return static_cast<int>(FThreaders.size()); }
    // The shared connection the thread at AIndex uses; none for a thread on a connection of its own, which
    // belongs to that thread.
    TclInternetConnection *ResourceConnections(int AIndex) const;
    TclCustomThreader *GetThreader(int AIndex) const { return FThreaders.at(AIndex).FThreader; }
    void *Data() const { return FData; }
    void SetData(void *AValue) { FData = AValue; }
    // The last status reported to the controller.
    TclProcessStatus LastStatus() const { return FLastStatus; }
    // True only while the end of a run works on the data.
    bool IsCommit() const { return FIsCommit; }

    // The controller's admission: starts a run, information only or not.
    virtual void StartProcess(bool AIsGetResourceInfo);
    // While the item waits for a slot: sends ahead the request its next run begins with, so that the answer
    // is at hand when the run starts. False when nothing was sent now.
    virtual bool PrepareStart() { return false; }
    // The controller already knows how a run would end: the run reports psProcess, then fails with the
    // error without a thread, and ends as every run does, but takes no slot of the controller.
    void FailProcess(const QString &AError, qint32 AErrorCode);
    // Adds the error to Errors and raises the controller's OnError.
    void ReportError(const QString &AError, qint32 AErrorCode);

protected:
    // Stops a busy item and waits for its threads; the first step of every destructor down the line.
    void EndRunBeforeDestruction();
    virtual bool CanStartTransfer();
    virtual void AssignThreaderEvents(TclCustomThreader *AThreader);
    virtual void AssignThreaderOptions(TclCustomThreader *AThreader);
    virtual TclStream *OpenDataStream() = 0;
    virtual TclCustomThreader *CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) = 0;
    virtual void ThreaderTerminated(TclCustomThreader *AThreader);
    virtual void FinishProcess(TclCustomThreader *AThreader);
    virtual void SetLastStatus(TclProcessStatus AStatus);
    virtual void ResourceInfoReceived(TclResourceInfo *AResourceInfo);
    virtual void ItemChanged();
    virtual void CommitData();
    // After a part's count of written bytes went up.
    virtual void DataProceeded() {}

    // A new thread for APart (none: without a part), configured, not started.
    TclCustomThreader *AddThreader(TclResourceStateItem *APart, bool AIsGetResourceInfo);
    void ResetState();
    // The start of every run; an admitted run holds a slot of the controller until it ends.
    void BeginRun(bool AAdmitted);
    // Ends a run that has no thread (none could start, or none was needed) as failed.
    void EndRunFailed(const QString &AError, qint32 AErrorCode);
    // Serves events until the run has ended, or the item is gone: false then, and nothing may touch it.
    bool WaitForThreaders();
    // Stop was called during the run.
    bool StopRequested() const { return FStopRequested; }
    bool UsesSharedConnection() const;
    TclStream *OwnStream() const { return FOwnStream.get(); }
    void SetOwnStream(std::unique_ptr<TclStream> AStream);

private:
    friend class TclDownLoadList; // stops and waits for an item while it is still listed

    TclResourceStateItem *FindStateItem(TclCustomThreader *AThreader) const;
    // A thread of this run other than the one that failed works on APart.
    bool IsPartRestarted(const TclResourceStateItem *APart) const;
    void OnThreaderStatusChanged(TclCustomThreader *AThreader, TclProcessStatus AStatus);
    void OnThreaderDataItemProceed(TclCustomThreader *AThreader, TclResourceInfo *AResourceInfo,
                                   qint64 ABytesProceed, const char *ACurrentData, qint32 ACurrentDataSize);
    void OnThreaderUrlParsing(TclUrlParser &AURLComponents);
    void StoreChanged(QString &AField, const QString &AValue);

    TclCustomInternetControl *const FControl;
    qint32 FThreadCount = 1;
    bool FKeepConnection = false;
    QString FURL;
    QString FLocalFile;
    bool FMayReplaceLocalFile = false;
    QString FUserName;
    QString FPassword;
    qint32 FPort = 0;
    TclProcessPriority FPriority = ppNormal;
    TclCertificateVerifyFlags FCertificateFlags;
    QPointer<TclHttpRequest> FHttpRequest;
    bool FUseHttpRequest = false;
    QStringList FHttpResponseHeader;
    TclStream *FDataStream = nullptr;
    std::unique_ptr<TclStream> FOwnStream;
    TclErrorList FErrors;
    std::unique_ptr<TclResourceInfo> FResourceInfo;
    TclResourceStateList FResourceState;
    std::vector<TclThreaderHolder> FThreaders;
    TclProcessStatus FLastStatus = psUnknown;
    bool FRunReportedProcess = false;
    bool FRunAdmitted = false;
    bool FStopRequested = false;
    std::unique_ptr<TclInternetConnection> FOwnConnection;
    bool FIsCommit = false;
    void *FData = nullptr;
    // Expires with the item: a wait that serves events learns that a handler freed the item.
    std::shared_ptr<int> FLifeToken = std::make_shared<int>(0);
};
