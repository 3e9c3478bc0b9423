#include "download/clInternetItem.h"

#include "download/clInternetControl.h"
#include "transfer/clDeleteThreader.h"
#include "transfer/clStream.h"

#include "httpkit/clUrlParser.h"
#include "inet/clDispatchingWait.h"
#include "inet/clInternetConnection.h"
#include "inet/clWinInet.h"

#include <algorithm>

namespace {

constexpr quint32 minConnectionsPerServer = 10;

// The internet client's limits of connections per server are process-wide: each is raised to at least the
// largest ThreadCount, so that no part of an item waits for another's connection.
void raiseConnectionsPerServer() {
    for (const quint32 option :
         {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
        quint32 value = 0;
        quint32 length = sizeof(value);
        if (!InternetQueryOption(nullptr, option, &value, &length))
            value = 0;
        if (value < minConnectionsPerServer)
            (void)InternetSetOption(nullptr, option, &minConnectionsPerServer,
                                    sizeof(minConnectionsPerServer));
    }
}

} // namespace

TclInternetItem::TclInternetItem(TclCustomInternetControl *AControl) : FControl(AControl) {
    FResourceState.OnChanged = [this](TclResourceStateList *) { FControl->DoResourceStateChanged(this); };
}

TclInternetItem::~TclInternetItem() {
    EndRunBeforeDestruction();
    FControl->ItemDeleted(this);
}

void TclInternetItem::EndRunBeforeDestruction() {
    if (!IsBusy())
        return;
    Stop();
    (void)WaitForThreaders();
}

void TclInternetItem::Assign(const TclInternetItem &ASource) {
    SetDataStream(ASource.FDataStream);
    FThreadCount = ASource.FThreadCount;
    FKeepConnection = ASource.FKeepConnection;
    FURL = ASource.FURL;
    FUserName = ASource.FUserName;
    FLocalFile = ASource.FLocalFile;
    FPassword = ASource.FPassword;
    FPriority = ASource.FPriority;
    FCertificateFlags = ASource.FCertificateFlags;
    FUseHttpRequest = ASource.FUseHttpRequest;
    FData = ASource.FData;
    SetHttpRequest(ASource.FHttpRequest);
    ItemChanged();
}

void TclInternetItem::Start(bool AIsAsynch) {
    if (IsBusy())
        throw EclInternetError(QStringLiteral("Operation is in progress"), -1);
    if (FControl->RequestStart(this, false, AIsAsynch))
        StartProcess(false);
    if (!AIsAsynch)
        (void)WaitForThreaders();
}

void TclInternetItem::Stop() {
    // A thread that already ended well may still be about to hand the run on to new threads (the data
    // phase, a restarted part): the run remembers the stop, so that none is started.
    FStopRequested = FStopRequested || IsBusy();
    FControl->ItemStopped(this);
    for (const TclThreaderHolder &holder : FThreaders)
        holder.FThreader->Stop();
}

TclResourceInfo *TclInternetItem::GetResourceInfo(bool AIsAsynch) {
    if (IsBusy())
        return FResourceInfo.get();
    if (FResourceInfo) {
        FControl->DoGetResourceInfo(this, FResourceInfo.get());
        return FResourceInfo.get();
    }
    if (FControl->RequestStart(this, true, AIsAsynch))
        StartProcess(true);
    if (AIsAsynch || !WaitForThreaders())
        return nullptr;
    return FResourceInfo.get();
}

void TclInternetItem::CloseConnection() {
    // Closing deletes the connection's actions: never while a thread may be firing one.
    if (TclInternetConnection *shared = FControl->Connection()) {
        if (!FControl->IsBusy())
            shared->Close();
    } else if (FOwnConnection && !IsBusy()) {
        FOwnConnection->Close();
    }
}

void TclInternetItem::DeleteRemoteFile() {
    // Deleted by the unique_ptr in every case: a threader freed while it runs is stopped and waited for.
    auto threader = std::make_unique<TclDeleteThreader>(FURL);
    AssignThreaderOptions(threader.get());
    threader->SetFreeOnTerminate(false);
    // Of the item's handlers only the URL and certificate questions apply: the delete is no run of the item,
    // so its status, errors and end stay out of the item's parts, errors and events.
    AssignThreaderEvents(threader.get());
    threader->OnStatusChanged = nullptr;
    threader->OnDataItemProceed = nullptr;
    threader->OnGetResourceInfo = nullptr;
    threader->OnError = nullptr;
    threader->OnTerminate = nullptr;
    threader->Perform();
    // On the main thread the wait serves the threader's events.
    threader->Wait();
    if (threader->Status() != psSuccess)
        throw EclInternetError(threader->LastError(), threader->LastErrorCode());
}

void TclInternetItem::SetThreadCount(qint32 AValue) {
    if (AValue >= 1 && AValue <= 10)
        FThreadCount = AValue;
}

void TclInternetItem::StoreChanged(QString &AField, const QString &AValue) {
    if (AField == AValue)
        return;
    AField = AValue;
    ItemChanged();
}

void TclInternetItem::SetURL(const QString &AValue) {
    if (FURL == AValue)
        return;
    FURL = AValue;
    TclUrlParser parser;
    if (parser.Parse(AValue) && !parser.AbsoluteUri().isEmpty()) {
        FUserName = parser.UserName();
        FPassword = parser.Password();
    }
    ItemChanged();
}

void TclInternetItem::SetLocalFile(const QString &AValue) {
    StoreChanged(FLocalFile, AValue);
}

void TclInternetItem::ReplaceLocalFile(const QString &AValue) {
    FLocalFile = AValue;
}

void TclInternetItem::SetUserName(const QString &AValue) {
    StoreChanged(FUserName, AValue);
}

void TclInternetItem::SetPassword(const QString &AValue) {
    StoreChanged(FPassword, AValue);
}

void TclInternetItem::SetPort(qint32 AValue) {
    if (FPort == AValue)
        return;
    FPort = AValue;
    ItemChanged();
}

void TclInternetItem::SetHttpRequest(TclHttpRequest *AValue) {
    if (FHttpRequest == AValue)
        return;
    FHttpRequest = AValue;
    ItemChanged();
}

TclStream *TclInternetItem::DataStream() const {
    return FDataStream ? FDataStream : FOwnStream.get();
}

void TclInternetItem::SetDataStream(TclStream *AValue) {
    // The running threads write into the current stream until they end.
    if (AValue == FDataStream || IsBusy())
        return;
    FDataStream = AValue;
    FOwnStream.reset();
}

TclInternetConnection *TclInternetItem::ResourceConnections(int AIndex) const {
    (void)FThreaders.at(AIndex);
    if (!UsesSharedConnection())
        return nullptr;
    return FControl->Connection() ? FControl->Connection() : FOwnConnection.get();
}

void TclInternetItem::StartProcess(bool AIsGetResourceInfo) {
    raiseConnectionsPerServer();
    BeginRun(true);
    TclResourceStateItem *firstPart = FResourceState.Count() > 0 ? FResourceState.Items(0) : nullptr;
    try {
        AddThreader(firstPart, AIsGetResourceInfo)->Perform();
    } catch (const std::exception &error) {
        // Without a thread nothing would ever end the run: it ends here, failed.
        EndRunFailed(QString::fromUtf8(error.what()), 0);
    }
}

void TclInternetItem::FailProcess(const QString &AError, qint32 AErrorCode) {
    BeginRun(false);
    SetLastStatus(psProcess);
    EndRunFailed(AError, AErrorCode);
}

void TclInternetItem::BeginRun(bool AAdmitted) {
    FRunAdmitted = AAdmitted;
    FLastStatus = psUnknown;
    FRunReportedProcess = false;
    FStopRequested = false;
    FResourceInfo.reset();
    FHttpResponseHeader.clear();
    FErrors.Clear();
    FResourceState.InitStatistic();
    FControl->BeginBusy();
}

void TclInternetItem::EndRunFailed(const QString &AError, qint32 AErrorCode) {
    ReportError(AError, AErrorCode);
    FResourceState.UpdateStatus(nullptr, psFailed);
    SetLastStatus(FResourceState.LastStatus());
    TclInternetItem::FinishProcess(nullptr);
}

TclCustomThreader *TclInternetItem::AddThreader(TclResourceStateItem *APart, bool AIsGetResourceInfo) {
    TclStream *stream = AIsGetResourceInfo ? nullptr : OpenDataStream();
    TclCustomThreader *threader = CreateThreader(stream, AIsGetResourceInfo);
    FThreaders.push_back({threader, APart});
    AssignThreaderEvents(threader);
    AssignThreaderOptions(threader);
    if (APart) {
        threader->SetResourcePos(APart->ResourcePos() + APart->BytesProceed());
        if (APart->BytesToProceed() > 0)
            threader->SetBytesToProceed(APart->BytesToProceed() - APart->BytesProceed());
    }
    return threader;
}

void TclInternetItem::AssignThreaderOptions(TclCustomThreader *AThreader) {
    if (FHttpRequest)
        AThreader->SetRequestHeader(FHttpRequest->HeaderLines());
    AThreader->SetPriority(FPriority);
    AThreader->SetBatchSize(FControl->BatchSize());
    AThreader->SetTryCount(FControl->TryCount());
    AThreader->SetTimeOut(FControl->TimeOut());
    AThreader->SetReconnectAfter(FControl->ReconnectAfter());
    AThreader->SetUseInternetErrorDialog(FControl->UseInternetErrorDialog());
    AThreader->SetHttpProxySettings(FControl->HttpProxySettings());
    AThreader->SetFtpProxySettings(FControl->FtpProxySettings());
    AThreader->SetProxyBypass(
        FControl->ProxyBypass().join(QStringLiteral("\r\n")).trimmed().replace(QStringLiteral("\r\n"), " "));
    AThreader->SetInternetAgent(FControl->InternetAgent());
    AThreader->SetPassiveFTPMode(FControl->PassiveFTPMode());
    AThreader->SetDoNotGetResourceInfo(FControl->DoNotGetResourceInfo());
    AThreader->SetCertificateFlags(FCertificateFlags);
    AThreader->SetKeepConnection(FKeepConnection);
    AThreader->SetFreeOnTerminate(true);
    if (!UsesSharedConnection())
        return;
    if (TclInternetConnection *shared = FControl->Connection()) {
        // The item's own connection goes once no other thread of the item uses it.
        if (FThreaders.size() == 1)
            FOwnConnection.reset();
        AThreader->SetConnection(shared);
        return;
    }
    if (!FOwnConnection)
        FOwnConnection = std::make_unique<TclInternetConnection>();
    AThreader->SetConnection(FOwnConnection.get());
}

void TclInternetItem::AssignThreaderEvents(TclCustomThreader *AThreader) {
    AThreader->OnStatusChanged = [this](TclCustomThreader *ASender, TclProcessStatus AStatus) {
        OnThreaderStatusChanged(ASender, AStatus);
    };
    AThreader->OnDataItemProceed = [this](TclCustomThreader *ASender, TclResourceInfo *AResourceInfo,
                                          qint64 ABytesProceed, const char *ACurrentData,
                                          qint32 ACurrentDataSize) {
        OnThreaderDataItemProceed(ASender, AResourceInfo, ABytesProceed, ACurrentData, ACurrentDataSize);
    };
    AThreader->OnGetResourceInfo = [this](TclCustomThreader *, TclResourceInfo *AResourceInfo) {
        ResourceInfoReceived(AResourceInfo);
    };
    AThreader->OnError = [this](TclCustomThreader *, const QString &AError, qint32 AErrorCode) {
        ReportError(AError, AErrorCode);
    };
    AThreader->OnUrlParsing = [this](TclCustomThreader *, TclUrlParser &AURLComponents) {
        OnThreaderUrlParsing(AURLComponents);
    };
    AThreader->OnGetCertificate = [this](void *, TclCertificate *&ACertificate,
                                         TclCertificateList *AExtraCerts, bool &Handled) {
        FControl->DoGetCertificate(this, ACertificate, AExtraCerts, Handled);
    };
    AThreader->OnTerminate = [this](TclCustomThreader *ASender) { ThreaderTerminated(ASender); };
}

TclResourceStateItem *TclInternetItem::FindStateItem(TclCustomThreader *AThreader) const {
    for (const TclThreaderHolder &holder : FThreaders)
        if (holder.FThreader == AThreader)
            return holder.FStateItem;
    return nullptr;
}

bool TclInternetItem::IsPartRestarted(const TclResourceStateItem *APart) const {
    return std::any_of(FThreaders.begin(), FThreaders.end(), [APart](const TclThreaderHolder &AHolder) {
        return AHolder.FStateItem == APart && AHolder.FThreader->Status() != psFailed;
    });
}

void TclInternetItem::OnThreaderStatusChanged(TclCustomThreader *AThreader, TclProcessStatus AStatus) {
    FResourceState.UpdateStatus(FindStateItem(AThreader), AStatus);
    SetLastStatus(FResourceState.LastStatus());
}

void TclInternetItem::OnThreaderDataItemProceed(TclCustomThreader *AThreader, TclResourceInfo *AResourceInfo,
                                                qint64 ABytesProceed, const char *ACurrentData,
                                                qint32 ACurrentDataSize) {
    // A thread whose part was cleared still writes, but has nothing left to count its data against.
    TclResourceStateItem *part = FindStateItem(AThreader);
    if (!part)
        return;
    FResourceState.UpdateProceed(part, ABytesProceed - part->ResourcePos());
    DataProceeded();
    FControl->DoDataItemProceed(this, AResourceInfo, part, ACurrentData, ACurrentDataSize);
}

void TclInternetItem::OnThreaderUrlParsing(TclUrlParser &AURLComponents) {
    if (!FUserName.isEmpty())
        AURLComponents.SetUserName(FUserName);
    if (!FPassword.isEmpty())
        AURLComponents.SetPassword(FPassword);
    if (FPort != 0)
        AURLComponents.SetPort(FPort);
    FControl->DoUrlParsing(this, AURLComponents);
}

void TclInternetItem::ReportError(const QString &AError, qint32 AErrorCode) {
    FErrors.Add(AError, AErrorCode);
    FControl->DoError(this, AError, AErrorCode);
}

void TclInternetItem::ThreaderTerminated(TclCustomThreader *AThreader) {
    TclResourceStateItem *part = FindStateItem(AThreader);
    // A part that failed resumes from where it stopped when a sibling ends well; this happens before the
    // ended thread leaves the list, so the list never empties in between.
    if (part && !FStopRequested && AThreader->Status() != psFailed &&
        FResourceState.LastStatus() != psTerminated) {
        for (int i = 0; i < FResourceState.Count(); ++i) {
            TclResourceStateItem *failed = FResourceState.Items(i);
            // A part restarted by a sibling that ended just before still reads psFailed until its new
            // thread reports: one restart per failure, never two threads on one range. The failed thread
            // itself may not have ended yet; it does not count.
            if (failed->Status() != psFailed || IsPartRestarted(failed))
                continue;
            try {
                TclCustomThreader *restarted = AddThreader(failed, false);
                restarted->SetResourceInfo(FResourceInfo.get());
                restarted->SetURLParser(AThreader->URLParser());
                restarted->Perform();
            } catch (const std::exception &error) {
                ReportError(QString::fromUtf8(error.what()), 0);
            }
            break;
        }
    }
    const auto entry =
        std::find_if(FThreaders.begin(), FThreaders.end(), [AThreader](const TclThreaderHolder &AHolder) {
            return AHolder.FThreader == AThreader;
        });
    if (entry != FThreaders.end())
        FThreaders.erase(entry);
    if (FThreaders.empty())
        FinishProcess(AThreader);
}

void TclInternetItem::FinishProcess(TclCustomThreader *AThreader) {
    if (AThreader)
        FHttpResponseHeader = AThreader->ResponseHeader();
    FIsCommit = true;
    try {
        CommitData();
    } catch (const std::exception &error) {
        // The run still ends: its slot, its busy count and its completion event are owed.
        ReportError(QString::fromUtf8(error.what()), 0);
    }
    FIsCommit = false;
    // The receivers of the last three steps may free this item.
    TclCustomInternetControl *control = FControl;
    const std::weak_ptr<int> alive = FLifeToken;
    if (FRunAdmitted)
        control->ItemFinished(this);
    control->EndBusy();
    if (!alive.expired())
        control->DoProcessCompleted(this);
}

void TclInternetItem::SetLastStatus(TclProcessStatus AStatus) {
    if (AStatus == FLastStatus)
        return;
    FLastStatus = AStatus;
    // A failed part restarted after its siblings ended turns the run's status back to psProcess: the run
    // was reported running once already, and a listener that counts running runs must count it once.
    if (AStatus == psProcess && FRunReportedProcess)
        return;
    FRunReportedProcess = FRunReportedProcess || AStatus == psProcess;
    FControl->DoStatusChanged(this, AStatus);
}

void TclInternetItem::ResourceInfoReceived(TclResourceInfo *AResourceInfo) {
    FResourceInfo.reset();
    if (AResourceInfo) {
        FResourceInfo = std::make_unique<TclResourceInfo>();
        FResourceInfo->Assign(AResourceInfo);
    }
    FControl->DoGetResourceInfo(this, FResourceInfo.get());
}

void TclInternetItem::ItemChanged() {
    if (!IsBusy()) {
        FResourceInfo.reset();
        ResetState();
        CloseConnection();
    }
    FControl->DoItemChanged(this);
}

void TclInternetItem::ResetState() {
    FResourceState.Clear();
    for (TclThreaderHolder &holder : FThreaders)
        holder.FStateItem = nullptr;
}

void TclInternetItem::CommitData() {
    FOwnStream.reset();
}

bool TclInternetItem::CanStartTransfer() {
    return FControl->CanProcessItem(this);
}

bool TclInternetItem::WaitForThreaders() {
    const std::weak_ptr<int> alive = FLifeToken;
    DispatchingWait([this, &alive] { return alive.expired() || FThreaders.empty(); });
    return !alive.expired();
}

bool TclInternetItem::UsesSharedConnection() const {
    return FControl->Connection() != nullptr || FKeepConnection;
}

void TclInternetItem::SetOwnStream(std::unique_ptr<TclStream> AStream) {
    FOwnStream = std::move(AStream);
}
