#include "inet/clInternetConnection.h"

#include "inet/clDCUtils.h"
#include "inet/clInternetActions.h"

#include <QScopeGuard>

#include <algorithm>

TclInternetConnection::TclInternetConnection() : FSynchronizer(std::make_unique<TclThreadSynchronizer>()) {}

TclInternetConnection::~TclInternetConnection() {
    FDestroying = true;
    Close();
}

void TclInternetConnection::Close() {
    Terminate();
    while (!FActionList.empty())
        delete FActionList.front();
    if (!FWorkerStarted.load(std::memory_order_acquire))
        return;
    FEndEvent.Set();
    FThread.join();
    {
        // A Terminate from another thread lands either before the reset, which clears it, or after the
        // worker is marked gone, where it does nothing: never as a stop latched for the next worker.
        std::lock_guard lock(FTerminateLock);
        FWorkerStarted.store(false, std::memory_order_release);
        FTerminateEvent.Reset();
    }
    // The new worker of a later firing starts from clear events.
    FBeginEvent.Reset();
    FWaitEvent.Reset();
    FEndEvent.Reset();
}

void TclInternetConnection::Terminate() {
    std::lock_guard lock(FTerminateLock);
    if (FWorkerStarted.load(std::memory_order_acquire))
        FTerminateEvent.Set();
}

TclInternetResourceAction *TclInternetConnection::FindActionByResource(HINTERNET AResource) const {
    if (FDestroying)
        return nullptr;
    for (TclInternetAction *action : FActionList)
        if (auto *resourceAction = dynamic_cast<TclInternetResourceAction *>(action);
            resourceAction && resourceAction->hResource() == AResource)
            return resourceAction;
    return nullptr;
}

void TclInternetConnection::Fire(TclInternetAction *AAction, qint32 ATimeOut) {
    if (FDestroying)
        return;
    FInternetAction = AAction;
    const auto clearAction = qScopeGuard([this] { FInternetAction = nullptr; });
    DoBeforeFireAction(AAction);
    StartWorker();
    FBeginEvent.Set();
    const int signalled = WaitForFirst({&FWaitEvent, &FTerminateEvent}, ATimeOut);
    if (signalled != 0) {
        // The closed handle makes the call return soon; the action's buffers stay in use until it has.
        AAction->Abort();
        FWaitEvent.Wait(-1);
        if (signalled == clWaitTimeout)
            throw EclTimeoutInternetError(QStringLiteral("Request timeout"), 258);
        return;
    }
    DoAfterFireAction(AAction);
    // Checked in this order so that the firing of every data block skips the type test.
    if (!OnStatusCallback || FDestroying)
        return;
    if (auto *openAction = dynamic_cast<TclInternetOpenAction *>(AAction))
        InternetSetStatusCallback(openAction->hResource(), &TclInternetConnection::StatusCallback);
}

void TclInternetConnection::StartWorker() {
    if (FWorkerStarted.load(std::memory_order_relaxed))
        return;
    FThread = std::thread(&TclInternetConnection::RunWorker, this);
    FWorkerStarted.store(true, std::memory_order_release);
}

void TclInternetConnection::RunWorker() {
    while (WaitForFirst({&FBeginEvent, &FEndEvent}, -1) == 0) {
        if (FInternetAction) {
            try {
                FInternetAction->Execute();
            } catch (...) {
                // The call counts as done; whatever it recorded before stands.
            }
        }
        FWaitEvent.Set();
    }
}

void TclInternetConnection::AddAction(TclInternetAction *AAction) {
    FActionList.push_back(AAction);
    DoActionAdded(AAction);
}

void TclInternetConnection::RemoveAction(TclInternetAction *AAction) {
    if (const auto found = std::find(FActionList.begin(), FActionList.end(), AAction);
        found != FActionList.end())
        FActionList.erase(found);
    DoActionRemoved(AAction);
}

void TclInternetConnection::NotifyHandleClosed(HINTERNET AHandle) {
    if (FDestroying)
        return;
    for (TclInternetAction *action : FActionList)
        if (action != FInternetAction)
            action->HandleClosed(AHandle);
}

void TclInternetConnection::DoActionAdded(TclInternetAction *AAction) {
    RaiseActionEvent(OnActionAdded, AAction);
}

void TclInternetConnection::DoActionRemoved(TclInternetAction *AAction) {
    RaiseActionEvent(OnActionRemoved, AAction);
}

void TclInternetConnection::DoBeforeFireAction(TclInternetAction *AAction) {
    RaiseActionEvent(OnBeforeFireAction, AAction);
}

void TclInternetConnection::DoAfterFireAction(TclInternetAction *AAction) {
    RaiseActionEvent(OnAfterFireAction, AAction);
}

void TclInternetConnection::DoStatusCallback(TclInternetAction *AAction, qint32 AInternetStatus,
                                             void *AStatusInformation, qint32 AStatusInformationLength) {
    if (!OnStatusCallback || FDestroying)
        return;
    // The worker (inside a library call) and the firing thread (closing a handle) may raise this at the
    // same time: the arguments travel with each call, never through the connection.
    const struct {
        TclInternetAction *action;
        qint32 status;
        void *information;
        qint32 length;
    } event{AAction, AInternetStatus, AStatusInformation, AStatusInformationLength};
    FSynchronizer->Synchronize([this, &event] {
        OnStatusCallback(this, event.action, event.status, event.information, event.length);
    });
}

void TclInternetConnection::RaiseActionEvent(const TclActionEvent &AHandler, TclInternetAction *AAction) {
    if (!AHandler || FDestroying)
        return;
    const struct {
        const TclActionEvent &handler;
        TclInternetAction *action;
    } event{AHandler, AAction};
    FSynchronizer->Synchronize([this, &event] { event.handler(this, event.action); });
}

void TclInternetConnection::StatusCallback(HINTERNET hInternet, quintptr dwContext, quint32 dwInternetStatus,
                                           void *lpvStatusInformation, quint32 dwStatusInformationLength) {
    if (dwContext == 0)
        return;
    auto *connection = reinterpret_cast<TclInternetConnection *>(dwContext);
    connection->DoStatusCallback(connection->FindActionByResource(hInternet),
                                 static_cast<qint32>(dwInternetStatus), lpvStatusInformation,
                                 static_cast<qint32>(dwStatusInformationLength));
}
