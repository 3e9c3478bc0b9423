#include "transfer/clCustomThreader.h"

#include "transfer/clKeptThreads.h"
#include "transfer/clThreadPriority_linux.h"

#include "inet/clDispatchingWait.h"
#include "inet/clThreadLatency_linux.h"
#include "inet/clWinInet.h"

#include <QDateTime>
#include <QThread>

#include <condition_variable>

namespace {

const QString defaultInternetAgent = QStringLiteral("Mozilla/4.0 (compatible; Vortlane download engine)");

int priorityLevel(TclProcessPriority APriority) {
    switch (APriority) {
    case ppLower:
        return -1;
    case ppHigher:
        return 1;
    case ppNormal:
        break;
    }
    return 0;
}

// FILETIME counts 100 ns since 1601-01-01 UTC; 0 when it does not make a date.
TDateTime localDateTimeFromFileTime(const FILETIME &AFileTime) {
    const qint64 ticks = (static_cast<qint64>(AFileTime.dwHighDateTime) << 32) | AFileTime.dwLowDateTime;
    if (ticks <= 0)
        return 0;
    const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    const QDateTime utc = epoch.addMSecs(ticks / 10000);
    if (!utc.isValid())
        return 0;
    return DateTimeFromQDateTime(utc.toLocalTime());
}

} // namespace

struct TclCustomThreader::TclEndState {
    // The creating thread: a Wait there runs its event loop and must be told to look again.
    QThread *const FBaseThread = QThread::currentThread();
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEnded = false;
    // Waits on the base thread in progress. Only they need its event loop woken; without one, the ending
    // thread must not touch that loop, which may be gone with the application by then.
    int FDispatchingWaiters = 0;

    void MarkEnded() {
        std::lock_guard<std::mutex> lock(FLock);
        FEnded = true;
        FChanged.notify_all();
        // Under the lock: a waiter leaves its wait only through the lock, so the loop it runs outlives this.
        if (FDispatchingWaiters > 0)
            WakeDispatchingWait(FBaseThread);
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(FLock);
        return FEnded;
    }
    void WaitDispatching() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            ++FDispatchingWaiters;
        }
        DispatchingWait([this] { return Ended(); });
        std::lock_guard<std::mutex> lock(FLock);
        --FDispatchingWaiters;
    }
};

TclCustomThreader::TclCustomThreader(const QString &AURL, TclStream *ADataStream)
    : FDataStream(ADataStream), FURL(AURL), FInternetAgent(defaultInternetAgent),
      FSynchronizer(std::make_unique<TclThreadSynchronizer>()), FEndState(std::make_shared<TclEndState>()) {}

TclCustomThreader::~TclCustomThreader() {
    // Too late to stop the thread here: it may be inside an override whose part is already destroyed.
    if (FStarted && !FEndState->Ended())
        qFatal("A running threader was destroyed without being stopped: delete it, or make it a "
               "TclThreaderInstance");
    EndThreadBeforeDestruction();
    SetConnection(nullptr);
}

void TclCustomThreader::operator delete(TclCustomThreader *AThreader, std::destroying_delete_t) {
    AThreader->EndThreadBeforeDestruction();
    AThreader->~TclCustomThreader();
    ::operator delete(AThreader);
}

void TclCustomThreader::EndThreadBeforeDestruction() {
    // An owner that frees a running threader stops it first. Once ended, the thread touches nothing of the
    // object any more: it goes on to its next job.
    if (FStarted && !FEndState->Ended()) {
        Stop();
        Wait();
    }
}

void TclCustomThreader::SetURLParser(const TclUrlParser &AValue) {
    FURLParser.Assign(AValue);
}

TclResourceInfo *TclCustomThreader::ResourceInfo() const {
    return FResourceInfo ? FResourceInfo : FSelfResourceInfo.get();
}

void TclCustomThreader::SetResourceInfo(TclResourceInfo *AValue) {
    if (AValue == FResourceInfo)
        return;
    FSelfResourceInfo.reset();
    FResourceInfo = AValue;
}

TclInternetConnection *TclCustomThreader::Connection() {
    std::lock_guard<std::mutex> lock(FConnectionAccessor);
    if (FConnection)
        return FConnection;
    if (!FSelfConnection)
        FSelfConnection = std::make_unique<TclInternetConnection>();
    return FSelfConnection.get();
}

void TclCustomThreader::SetConnection(TclInternetConnection *AValue) {
    std::unique_ptr<TclInternetConnection> released;
    {
        std::lock_guard<std::mutex> lock(FConnectionAccessor);
        FConnection = AValue;
        released = std::move(FSelfConnection);
    }
    // Freed outside the lock: closing ends the connection's worker, and Stop must not wait on that.
}

void TclCustomThreader::SetBatchSize(qint32 AValue) {
    if (AValue > 0)
        FBatchSize = AValue;
}

void TclCustomThreader::Perform() {
    if (FResourceInfo) {
        FGivenResourceInfo = std::make_unique<TclResourceInfo>();
        FGivenResourceInfo->Assign(FResourceInfo);
    }
    // Read before the start: with FreeOnTerminate the object may be gone as soon as the thread runs.
    const bool freeOnEnd = FFreeOnTerminate;
    FStarted = !freeOnEnd;
    RunOnKeptThread([this, freeOnEnd, endState = FEndState] {
        ThreadBody();
        if (freeOnEnd)
            delete this;
        endState->MarkEnded();
    });
}

void TclCustomThreader::ThreadBody() {
    {
        // Set by the job itself: a threader that frees itself may be gone once Perform has handed it over. A
        // stop before this finds no call to end yet; the job looks at Terminated between its steps.
        std::lock_guard<std::mutex> lock(FConnectionAccessor);
        FRunThread = std::this_thread::get_id();
    }
    SetCurrentThreadPriorityLevel(priorityLevel(FPriority));
    RequestShortTimeSlice();
    Execute();
    DetachFromConnection();
    try {
        DoTerminate();
    } catch (...) {
        // The end notification has no one left to report a failure to.
    }
}

void TclCustomThreader::Execute() {
    try {
        FResponseHeader.clear();
        qint32 triesLeft = FTryCount;
        ChangeStatus(psProcess);
        ParseUrl();
        for (;;) {
            try {
                RunJob();
                break;
            } catch (const EclInternetError &) {
                if (--triesLeft < 1)
                    throw;
                (void)FSleepEvent.Wait(AdjustTimeOut(FReconnectAfter));
            }
        }
        if (Terminated())
            ChangeStatus(psTerminated);
        else if (!FLastError.isEmpty())
            ChangeStatus(psErrors);
        else
            ChangeStatus(psSuccess);
        return;
    } catch (const EclInternetError &error) {
        RecordAndFail(QString::fromUtf8(error.what()), error.ErrorCode());
    } catch (const std::exception &error) {
        RecordAndFail(QString::fromUtf8(error.what()), 0);
    } catch (...) {
        RecordAndFail(QStringLiteral("Unknown error"), 0);
    }
}

void TclCustomThreader::RecordAndFail(const QString &AError, qint32 ACode) {
    // An event handler may throw again here; no exception leaves the thread.
    try {
        RecordError(AError, QString(), ACode);
    } catch (...) {
    }
    try {
        ChangeStatus(psFailed);
    } catch (...) {
    }
}

void TclCustomThreader::DoTerminate() {
    if (OnTerminate)
        Synchronize([this] { OnTerminate(this); });
}

void TclCustomThreader::Synchronize(const std::function<void()> &AMethod) {
    FSynchronizer->Synchronize(AMethod);
}

void TclCustomThreader::Stop() {
    FTerminated.store(true, std::memory_order_release);
    FSleepEvent.Set();
    AbortConnection();
}

void TclCustomThreader::AbortConnection() {
    // Only a connection that exists can have a call in progress; none is made here for the purpose. Only
    // this threader's call: the connection may serve other threaders too.
    std::lock_guard<std::mutex> lock(FConnectionAccessor);
    TclInternetConnection *connection = FConnection ? FConnection : FSelfConnection.get();
    if (connection && FRunThread != std::thread::id())
        connection->Terminate(FRunThread);
}

void TclCustomThreader::DetachFromConnection() {
    std::lock_guard<std::mutex> lock(FConnectionAccessor);
    if (TclInternetConnection *connection = FConnection ? FConnection : FSelfConnection.get())
        connection->DetachFiringThread();
    // The thread goes on to other threaders' jobs: a later stop of this one must not reach them.
    FRunThread = std::thread::id();
}

void TclCustomThreader::Wait() {
    const std::shared_ptr<TclEndState> endState = FEndState;
    if (FSynchronizer->SyncBaseThreadID() == QThread::currentThreadId()) {
        endState->WaitDispatching();
    } else {
        std::unique_lock<std::mutex> lock(endState->FLock);
        endState->FChanged.wait(lock, [&endState] { return endState->FEnded; });
    }
}

bool TclCustomThreader::WaitFor(std::chrono::milliseconds ATimeout) {
    const std::shared_ptr<TclEndState> endState = FEndState;
    std::unique_lock<std::mutex> lock(endState->FLock);
    return endState->FChanged.wait_for(lock, ATimeout, [&endState] { return endState->FEnded; });
}

void TclCustomThreader::ParseUrl() {
    if (!FURLParser.AbsoluteUri().isEmpty())
        return;
    FURLParser.Parse(FURL);
    if (OnUrlParsing)
        Synchronize([this] { OnUrlParsing(this, FURLParser); });
    if (FURLParser.AbsoluteUri().isEmpty()) {
        // The parser sets no error code of its own; a bad URL gets a clear one.
        SetLastError(ERROR_INTERNET_INVALID_URL);
        throw EclInternetError::CreateByLastError();
    }
    // A job for a scheme that is not fetched would do nothing and end as if it had succeeded.
    const TclUrlType type = FURLParser.UrlType();
    if (type != utHTTP && type != utHTTPS && type != utFTP) {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        throw EclInternetError::CreateByLastError();
    }
    FURL = FURLParser.AbsoluteUri();
}

void TclCustomThreader::RecordError(const QString &AError, const QString &AAddition, qint32 ACode) {
    if (Terminated())
        return;
    FLastError = AError;
    FLastErrorCode = ACode;
    if (FLastError.isEmpty()) {
        FLastErrorCode = static_cast<qint32>(GetLastError());
        FLastError = EclInternetError::GetLastErrorText(FLastErrorCode);
    }
    if (!AAddition.isEmpty())
        FLastError += QStringLiteral(": ") + AAddition;
    if (OnError)
        Synchronize([this] { OnError(this, FLastError, FLastErrorCode); });
}

void TclCustomThreader::ChangeStatus(TclProcessStatus AStatus) {
    if (AStatus == Status())
        return;
    FStatus.store(AStatus, std::memory_order_release);
    if (OnStatusChanged)
        Synchronize([this] { OnStatusChanged(this, Status()); });
}

QString TclCustomThreader::FtpFileName() const {
    return QString::fromUtf8(QByteArray::fromPercentEncoding(FURLParser.Path().toUtf8()));
}

QString TclCustomThreader::ProxyText() const {
    switch (FURLParser.UrlType()) {
    case utFTP:
        return ProxyEntry(QStringLiteral("ftp"), FFtpProxySettings);
    case utHTTP:
        return ProxyEntry(QStringLiteral("http"), FHttpProxySettings);
    case utHTTPS:
        return ProxyEntry(QStringLiteral("https"), FHttpProxySettings);
    default:
        return QString();
    }
}

void TclCustomThreader::RunJob() {
    // From here on a stop meant for this thread latches on its worker, also before its first firing.
    Connection()->AttachFiringThread();
    const QString proxy = ProxyText();
    const quint32 accessType = proxy.isEmpty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY;
    const QString openKey =
        ReuseKey(nullptr, {FInternetAgent, QString::number(accessType), proxy, FProxyBypass});
    TclInternetOpenAction *open = Connection()->TakeActionByClass<TclInternetOpenAction>(openKey);
    TclConnectAction *connect = nullptr;
    QString connectKey;
    try {
        if (!open) {
            open =
                new TclInternetOpenAction(Connection(), FInternetAgent, accessType, proxy, FProxyBypass, 0);
            open->FireAction(-1, false);
        }
        if (!Terminated()) {
            const bool isFtp = FURLParser.UrlType() == utFTP;
            const QString userName = isFtp ? FURLParser.UserName() : QString();
            const QString password = isFtp ? FURLParser.Password() : QString();
            const quint32 service = isFtp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP;
            const quint32 flags = isFtp && FPassiveFTPMode ? INTERNET_FLAG_PASSIVE : 0;
            const auto port = static_cast<INTERNET_PORT>(FURLParser.Port());
            connectKey =
                ReuseKey(open->hResource(), {FURLParser.Host(), QString::number(port), userName, password,
                                             QString::number(service), QString::number(flags)});
            connect = Connection()->TakeActionByClass<TclConnectAction>(connectKey);
            if (!connect) {
                connect = new TclConnectAction(Connection(), open->hResource(), FURLParser.Host(), port,
                                               userName, password, service, flags);
                connect->FireAction(AdjustTimeOut(FTimeOut), false);
            }
            if (!Terminated()) {
                switch (FURLParser.UrlType()) {
                case utFTP:
                    TransferFtp(connect);
                    break;
                case utHTTP:
                case utHTTPS:
                    TransferHttp(connect);
                    break;
                default:
                    break;
                }
            }
        }
    } catch (...) {
        ReleaseAction(connect, connectKey, true);
        ReleaseAction(open, openKey, true);
        throw;
    }
    ReleaseAction(connect, connectKey);
    ReleaseAction(open, openKey);
}

void TclCustomThreader::ReleaseAction(TclInternetAction *AAction, const QString &AReuseKey, bool ARunFailed) {
    if (!AAction)
        return;
    if (!FKeepConnection || ARunFailed || Terminated())
        delete AAction;
    else
        Connection()->ReturnAction(AAction, AReuseKey);
}

QString TclCustomThreader::ReuseKey(HINTERNET AHandle, const QStringList &AValues) {
    // A separator that none of the values holds.
    return QString::number(reinterpret_cast<quintptr>(AHandle), 16) + QChar(0x1f) + AValues.join(QChar(0x1f));
}

QString TclCustomThreader::FtpFileKey(TclConnectAction *AConnect) const {
    return ReuseKey(AConnect->hResource(), {FURLParser.Path()});
}

void TclCustomThreader::TransferHttp(TclConnectAction *AConnect) {
    GetResourceInfoStep(AConnect);
}

void TclCustomThreader::TransferFtp(TclConnectAction *AConnect) {
    GetResourceInfoStep(AConnect);
}

void TclCustomThreader::GetResourceInfoStep(TclConnectAction *AConnect) {
    if (Terminated())
        return;
    FSelfResourceInfo.reset();
    if (FGivenResourceInfo) {
        FSelfResourceInfo = std::make_unique<TclResourceInfo>();
        FSelfResourceInfo->Assign(FGivenResourceInfo.get());
    }
    if (FDoNotGetResourceInfo) {
        EnsureResourceInfo();
        return;
    }
    if (FGivenResourceInfo)
        return;
    switch (FURLParser.UrlType()) {
    case utFTP:
        QueryFtpInfo(AConnect);
        break;
    case utHTTP:
    case utHTTPS:
        QueryHttpInfo(AConnect);
        break;
    default:
        break;
    }
    if (!Terminated())
        RaiseGetResourceInfo();
}

void TclCustomThreader::RaiseGetResourceInfo() {
    if (OnGetResourceInfo)
        Synchronize([this] { OnGetResourceInfo(this, JobResourceInfo()); });
}

void TclCustomThreader::EnsureResourceInfo() {
    if (!FSelfResourceInfo)
        FSelfResourceInfo = std::make_unique<TclResourceInfo>();
    FSelfResourceInfo->SetName(FURLParser.Path());
}

void TclCustomThreader::QueryFtpInfo(TclConnectAction *AConnect) {
    const QString fileKey = FtpFileKey(AConnect);
    TclFtpOpenFileAction *openFile = Connection()->TakeActionByClass<TclFtpOpenFileAction>(fileKey);
    if (!openFile) {
        openFile = new TclFtpOpenFileAction(Connection(), AConnect->Internet(), AConnect->hResource(),
                                            FtpFileName(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
        try {
            openFile->FireAction(AdjustTimeOut(FTimeOut), false);
        } catch (...) {
            ReleaseAction(openFile, fileKey, true);
            throw;
        }
    }
    if (Terminated()) {
        ReleaseAction(openFile, fileKey);
        return;
    }
    try {
        TclFtpGetFileSizeAction size(Connection(), openFile->Internet(), openFile->hResource());
        size.FireAction(AdjustTimeOut(FTimeOut), false);
        EnsureResourceInfo();
        JobResourceInfo()->SetSize(size.FileSize());
    } catch (...) {
        ReleaseAction(openFile, fileKey, true);
        throw;
    }
    ReleaseAction(openFile, fileKey);
    if (Terminated())
        return;
    try {
        TclFtpFindFirstFileAction find(Connection(), AConnect->Internet(), AConnect->hResource(),
                                       FtpFileName(), INTERNET_FLAG_RELOAD);
        find.FireAction(AdjustTimeOut(FTimeOut), false);
        EnsureResourceInfo();
        const TDateTime date = localDateTimeFromFileTime(find.lpFindFileData().ftLastWriteTime);
        if (date > 0)
            JobResourceInfo()->SetDate(date);
    } catch (const EclInternetError &) {
        // The date is optional: a server that cannot list the file keeps the date as it was.
    }
}
