#pragma once
// The worker thread of the transfer layer: one job against one URL, with the retry policy of the whole job,
// its status and error reporting, and every event carried to the thread that created it.

#include "transfer/clProcessStatus.h"

#include "httpkit/clCertificate.h"
#include "httpkit/clProxySettings.h"
#include "httpkit/clUrlParser.h"
#include "inet/clDCUtils.h"
#include "inet/clEvents.h"
#include "inet/clInternetActions.h"
#include "inet/clInternetConnection.h"
#include "inet/clSyncUtils.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

class TclStream;

enum TclProcessPriority : quint8 { ppLower, ppNormal, ppHigher };

class TclCustomThreader;

using TclOnStatusChanged = std::function<void(TclCustomThreader *Sender, TclProcessStatus Status)>;
using TclOnError = std::function<void(TclCustomThreader *Sender, const QString &Error, qint32 ErrorCode)>;
using TclOnGetResourceInfo = std::function<void(TclCustomThreader *Sender, TclResourceInfo *ResourceInfo)>;
using TclOnUrlParsing = std::function<void(TclCustomThreader *Sender, TclUrlParser &AURLComponents)>;
using TclOnDataItemProceed =
    std::function<void(TclCustomThreader *Sender, TclResourceInfo *ResourceInfo, qint64 BytesProceed,
                       const char *CurrentData, qint32 CurrentDataSize)>;
using TclOnThreaderTerminate = std::function<void(TclCustomThreader *Sender)>;

class TclCustomThreader {
public:
    // Created suspended: nothing runs before Perform.
    TclCustomThreader(const QString &AURL, TclStream *ADataStream);
    // A threader whose thread still runs must not reach here: see operator delete and TclThreaderInstance.
    virtual ~TclCustomThreader();
    // Every delete of a threader stops its thread and waits for it before any destructor runs: the thread
    // runs the overrides of the most-derived class, which must not outlive their part of the object.
    void operator delete(TclCustomThreader *AThreader, std::destroying_delete_t);
    TclCustomThreader(const TclCustomThreader &) = delete;
    TclCustomThreader &operator=(const TclCustomThreader &) = delete;

    // Starts the thread. With FreeOnTerminate the object deletes itself once OnTerminate was delivered: the
    // caller must not touch it after its end event, except through a Wait begun before.
    virtual void Perform();
    // Any thread, any time: the pause and the internet call in progress end at once.
    void Stop();
    // Returns when the thread has ended. On the synchronizer's base thread the wait keeps serving the
    // events the ending thread still hands over.
    void Wait();
    // Off the synchronizer's base thread: waits at most ATimeout; true once the thread has ended.
    bool WaitFor(std::chrono::milliseconds ATimeout);
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    const QStringList &RequestHeader() const { return FRequestHeader; }
    void SetRequestHeader(const QStringList &AValue) { FRequestHeader = AValue; }
    const QStringList &ResponseHeader() const { return FResponseHeader; }
    TclProcessStatus Status() const { return FStatus.load(std::memory_order_acquire); }
    const QString &LastError() const { return FLastError; }
    qint32 LastErrorCode() const { return FLastErrorCode; }
    bool DoNotGetResourceInfo() const { return FDoNotGetResourceInfo; }
    void SetDoNotGetResourceInfo(bool AValue) { FDoNotGetResourceInfo = AValue; }
    bool PassiveFTPMode() const { return FPassiveFTPMode; }
    void SetPassiveFTPMode(bool AValue) { FPassiveFTPMode = AValue; }
    qint64 BytesToProceed() const { return FBytesToProceed; }
    void SetBytesToProceed(qint64 AValue) { FBytesToProceed = AValue; }
    qint64 ResourcePos() const { return FResourcePos; }
    void SetResourcePos(qint64 AValue) { FResourcePos = AValue; }
    TclUrlParser &URLParser() { return FURLParser; }
    void SetURLParser(const TclUrlParser &AValue);
    // The owner's record when it gave one, else the record this threader made. The thread never writes the
    // owner's record: it works on a copy taken at Perform, which its events hand over (see JobResourceInfo).
    TclResourceInfo *ResourceInfo() const;
    void SetResourceInfo(TclResourceInfo *AValue);
    // The lock of the owner around the data stream, held for one positioning and one write.
    std::mutex *DataAccessor() const { return FDataAccessor; }
    void SetDataAccessor(std::mutex *AValue) { FDataAccessor = AValue; }
    TclInternetConnection *Connection();
    void SetConnection(TclInternetConnection *AValue);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool AValue) { FKeepConnection = AValue; }
    qint32 BatchSize() const { return FBatchSize; }
    void SetBatchSize(qint32 AValue);
    qint32 TryCount() const { return FTryCount; }
    void SetTryCount(qint32 AValue) { FTryCount = AValue; }
    qint32 TimeOut() const { return FTimeOut; }
    void SetTimeOut(qint32 AValue) { FTimeOut = AValue; }
    qint32 ReconnectAfter() const { return FReconnectAfter; }
    void SetReconnectAfter(qint32 AValue) { FReconnectAfter = AValue; }
    TclCertificateVerifyFlags CertificateFlags() const { return FCertificateFlags; }
    void SetCertificateFlags(TclCertificateVerifyFlags AValue) { FCertificateFlags = AValue; }
    bool UseInternetErrorDialog() const { return FUseInternetErrorDialog; }
    void SetUseInternetErrorDialog(bool AValue) { FUseInternetErrorDialog = AValue; }
    const QString &ProxyBypass() const { return FProxyBypass; }
    void SetProxyBypass(const QString &AValue) { FProxyBypass = AValue; }
    const TclHttpProxySettings &HttpProxySettings() const { return FHttpProxySettings; }
    void SetHttpProxySettings(const TclHttpProxySettings &AValue) { FHttpProxySettings = AValue; }
    const TclFtpProxySettings &FtpProxySettings() const { return FFtpProxySettings; }
    void SetFtpProxySettings(const TclFtpProxySettings &AValue) { FFtpProxySettings = AValue; }
    const QString &InternetAgent() const { return FInternetAgent; }
    void SetInternetAgent(const QString &AValue) { FInternetAgent = AValue; }
    bool AllowCompression() const { return FAllowCompression; }
    void SetAllowCompression(bool AValue) { FAllowCompression = AValue; }
    TclProcessPriority Priority() const { return FPriority; }
    void SetPriority(TclProcessPriority AValue) { FPriority = AValue; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate = AValue; }
    const QString &URL() const { return FURL; }

    // The proxy entry given to the internet open for the URL type of the parser ("scheme=server:port"),
    // empty when no proxy serves that type.
    QString ProxyText() const;

    TclOnDataItemProceed OnDataItemProceed;
    TclOnError OnError;
    TclGetCertificateEvent OnGetCertificate;
    TclOnGetResourceInfo OnGetResourceInfo;
    TclOnStatusChanged OnStatusChanged;
    TclOnUrlParsing OnUrlParsing;
    TclOnThreaderTerminate OnTerminate;

protected:
    virtual void QueryHttpInfo(TclConnectAction *AConnect);
    virtual void QueryFtpInfo(TclConnectAction *AConnect);
    virtual void TransferHttp(TclConnectAction *AConnect);
    virtual void TransferFtp(TclConnectAction *AConnect);
    virtual void RunJob();
    virtual void AbortConnection();
    virtual qint32 AdjustTimeOut(qint32 ATimeOut) { return ATimeOut; }

    // The step shared by both transfers of this class: ask the server about the resource unless the owner
    // already knows it.
    void GetResourceInfoStep(TclConnectAction *AConnect);
    // The record of this job, written by this thread only: a copy of the owner's record, or the one made
    // from this job's answers; none until something is known. The events carry it, so a handler reads it
    // while this thread waits, and no two part threads of one owner ever write one record.
    TclResourceInfo *JobResourceInfo() const { return FSelfResourceInfo.get(); }
    void EnsureResourceInfo();
    void RaiseGetResourceInfo();
    void ParseUrl();
    void RecordError(const QString &AError, const QString &AAddition, qint32 ACode);
    void ChangeStatus(TclProcessStatus AStatus);
    // On a kept connection returns the action, which this thread created or took, for the next run (of this
    // or another thread) that asks for AReuseKey, unless this run failed or was stopped: an aborted call
    // closes the handles the kept actions hold, so a failed run's actions are freed and the next run opens
    // fresh ones.
    void ReleaseAction(TclInternetAction *AAction, const QString &AReuseKey, bool ARunFailed = false);
    // The key under which a kept action is reused: the handle it works on and the values it was made with,
    // so that only an action made for the same session, server, user and path is handed out again.
    static QString ReuseKey(HINTERNET AHandle, const QStringList &AValues);
    QString FtpFileKey(TclConnectAction *AConnect) const;
    // Stops a thread still running and waits for it.
    void EndThreadBeforeDestruction();
    // Runs AMethod on the base thread and waits for it; an exception it throws comes back here.
    void Synchronize(const std::function<void()> &AMethod);
    // What carries the events to the base thread, for reports that do not wait.
    TclThreadSynchronizer &Synchronizer() { return *FSynchronizer; }

    // The file name the FTP calls take: the URL's path without its percent-encoding, which the internet
    // layer applies itself.
    QString FtpFileName() const;

    // The HTTP exchange.
    quint32 RequestFlags() const;
    // A new request for the parser's path on AConnect, opened with RequestFlags.
    std::unique_ptr<TclHttpOpenRequestAction> OpenRequest(TclConnectAction *AConnect, const QString &AVerb);
    // The status code of this threader's own last answer; AKnown false when it cannot be read.
    qint32 QueryStatusCode(TclHttpOpenRequestAction *ARequest, bool &AKnown) const;
    void AddRequestHeaders(TclHttpOpenRequestAction *ARequest);
    void SendWithAuthentication(TclHttpOpenRequestAction *ARequest);
    void SendRequest(TclHttpOpenRequestAction *ARequest, TclHttpSendRequestAction *ASend);
    bool HandleSendError(TclHttpOpenRequestAction *ARequest, qint32 ACode);
    void ApplyCertificateFlags(TclHttpOpenRequestAction *ARequest);
    void SupplyClientCertificate(TclHttpOpenRequestAction *ARequest);
    void CheckResponse(TclHttpOpenRequestAction *ARequest);
    void ReadResponseHeaders(TclHttpOpenRequestAction *ARequest);
    // The answer is a 206: the server takes byte ranges, whatever Accept-Ranges says.
    bool AnswersRange(TclHttpOpenRequestAction *ARequest) const;
    void ParseResponseHeaders(TclHttpOpenRequestAction *ARequest);
    void SetServerCredentials(TclHttpOpenRequestAction *ARequest);
    void SetProxyCredentials(TclHttpOpenRequestAction *ARequest);

    TclStream *FDataStream;
    qint32 FBatchSize = 8192;
    qint32 FTimeOut = 5000;
    qint64 FBytesToProceed = -1;
    qint64 FResourcePos = 0;
    QStringList FRequestHeader;
    TclUrlParser FURLParser;

private:
    struct TclEndState;

    void ThreadBody();
    void Execute();
    // The thread's last step on the connection: its worker goes back to the connection's pool.
    void DetachFromConnection();
    void DoTerminate();
    void RecordAndFail(const QString &AError, qint32 ACode);

    QString FURL;
    QString FLastError;
    qint32 FLastErrorCode = 0;
    qint32 FTryCount = 5;
    std::unique_ptr<TclInternetConnection> FSelfConnection;
    TclInternetConnection *FConnection = nullptr;
    std::atomic<TclProcessStatus> FStatus{psUnknown};
    TclCertificateVerifyFlags FCertificateFlags{};
    bool FUseInternetErrorDialog = false;
    TclCertificate *FCertificate = nullptr;
    bool FCertificateHandled = false;
    QString FProxyBypass;
    QString FInternetAgent;
    std::unique_ptr<TclResourceInfo> FSelfResourceInfo;
    // What the owner's record held when the thread started; read by the thread only.
    std::unique_ptr<TclResourceInfo> FGivenResourceInfo;
    std::mutex *FDataAccessor = nullptr;
    std::mutex FConnectionAccessor;
    // The thread running this threader's job, for a stop of its calls only; under FConnectionAccessor.
    std::thread::id FRunThread;
    bool FKeepConnection = false;
    bool FPassiveFTPMode = false;
    qint32 FReconnectAfter = 5000;
    TclAutoResetEvent FSleepEvent;
    bool FAllowCompression = false;
    std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
    bool FDoNotGetResourceInfo = false;
    TclFtpProxySettings FFtpProxySettings;
    TclHttpProxySettings FHttpProxySettings;
    QStringList FResponseHeader;
    TclResourceInfo *FResourceInfo = nullptr;

    TclProcessPriority FPriority = ppNormal;
    bool FFreeOnTerminate = false;
    std::atomic<bool> FTerminated{false};
    // Perform ran the thread, which then ends before the object: not for a threader that frees itself.
    bool FStarted = false;
    // Outlives the object, so that a Wait begun before a self-freeing end stays valid.
    std::shared_ptr<TclEndState> FEndState;
};

// A threader on the stack or as a member: its destruction stops the thread first, as every delete does.
template <class AThreader> class TclThreaderInstance final : public AThreader {
public:
    using AThreader::AThreader;
    ~TclThreaderInstance() override { this->EndThreadBeforeDestruction(); }
};
