#include "inet/clInternetConnection.h"

#include "inet/clDCUtils.h"
#include "inet/clEvents.h"
#include "inet/clIdlePool.h"
#include "inet/clInternetActions.h"
#include "inet/clThreadLatency_linux.h"
#include "inet/clThreadName_linux.h"
#include "inet/clThreadNice_linux.h"

#include <QScopeGuard>

#include <algorithm>
#include <atomic>

// The worker of one firing thread: runs the calls that thread fires, one at a time.
class TclFiringWorker {
public:
    // Made by the thread it is to serve first, at whose nice value ANice it starts.
    explicit TclFiringWorker(int ANice) : FNice(ANice), FThread(&TclFiringWorker::Run, this) {
        // Until the thread has told its system id, which a change of its nice value names.
        FStarted.Wait(-1);
    }
    ~TclFiringWorker() {
        FEndEvent.Set();
        FThread.join();
    }
    TclFiringWorker(const TclFiringWorker &) = delete;
    TclFiringWorker &operator=(const TclFiringWorker &) = delete;

    // Makes the worker run at the nice value ANice, so that it serves each thread at that thread's priority,
    // whichever thread it served before; false when the system refuses (lowering a nice value needs a
    // privilege). Only by whoever holds the worker: its connection under the list lock, or its pool's taker.
    bool TakeNice(int ANice) {
        if (ANice == FNice)
            return true;
        if (!SetThreadNice(FSystemId, ANice))
            return false;
        FNice = ANice;
        return true;
    }
    int Nice() const { return FNice; }

    TclAutoResetEvent FBeginEvent;
    TclAutoResetEvent FTerminateEvent;
    TclAutoResetEvent FWaitEvent;
    // The thread this worker serves, none while it is in the pool. Written under the connection's list
    // lock; the served thread reads it without, since no other thread can bind it to that thread or take it
    // from that thread.
    std::atomic<std::thread::id> FFiringThread;
    // Set before FBeginEvent and cleared after FWaitEvent: the events order these accesses.
    TclInternetAction *FInternetAction = nullptr;

private:
    void Run() {
        FSystemId = CurrentThreadSystemId();
        FStarted.Set();
        NameCurrentThread("vortlane-conn");
        RequestShortTimeSlice();
        // Sleeps at once: most reads of a transfer take what already arrived without a hand-over, so the
        // next call seldom follows within the few yields a waiter spends before it sleeps.
        while (WaitForFirst({&FBeginEvent, &FEndEvent}, -1, false) == 0) {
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

    TclAutoResetEvent FEndEvent;
    TclAutoResetEvent FStarted;
    int FNice;
    // Written by the thread before FStarted, read after it.
    int FSystemId = 0;
    std::thread FThread; // last: started once the events exist
};

namespace {

// Workers of ended connections wait here for the next connection. A download makes a connection or two per
// file, and a new thread costs more than a small file's data here (its start, and the page faults of a stack
// whose pages the system took back when the last thread ended); a kept one is asleep and holds its stack.
// Never destroyed: its workers sleep until the process ends.
TclIdlePool<TclFiringWorker> &idleWorkers() {
    static auto *idle = new TclIdlePool<TclFiringWorker>(16);
    return *idle;
}

// AWorker runs no call: its connection has ended. It waits at the process's base priority, from which the
// next thread it serves can bring it to its own; one that the system will not bring back ends here.
void keepIdleWorker(std::unique_ptr<TclFiringWorker> AWorker) {
    if (!AWorker->TakeNice(ProcessBaseNice()))
        return;
    AWorker->FFiringThread.store(std::thread::id(), std::memory_order_relaxed);
    AWorker->FTerminateEvent.Reset();
    idleWorkers().Keep(std::move(AWorker));
}

// A worker at the nice value ANice of the calling thread: a kept one brought to it, else a new one, which
// starts at it.
std::unique_ptr<TclFiringWorker> workerAtNice(int ANice) {
    std::unique_ptr<TclFiringWorker> worker = idleWorkers().TakeKept();
    if (worker && worker->TakeNice(ANice))
        return worker;
    return std::make_unique<TclFiringWorker>(ANice);
}

} // namespace

TclInternetConnection::TclInternetConnection() : FSynchronizer(std::make_unique<TclThreadSynchronizer>()) {}

TclInternetConnection::~TclInternetConnection() {
    {
        std::lock_guard lock(FListLock);
        FDestroying = true;
    }
    Close();
    // Taken out first: a notice may remove its own entry.
    const auto notices = std::move(FRemovalNotices);
    for (const auto &[owner, notice] : notices)
        notice(this);
}

void TclInternetConnection::AddRemovalNotice(const void *AOwner,
                                             std::function<void(TclInternetConnection *)> ANotice) {
    RemoveRemovalNotice(AOwner);
    FRemovalNotices.emplace_back(AOwner, std::move(ANotice));
}

void TclInternetConnection::RemoveRemovalNotice(const void *AOwner) {
    std::erase_if(FRemovalNotices, [AOwner](const auto &AEntry) { return AEntry.first == AOwner; });
}

void TclInternetConnection::Close() {
    Terminate();
    for (;;) {
        TclInternetAction *first = nullptr;
        {
            std::lock_guard lock(FListLock);
            if (FActionList.empty())
                break;
            first = FActionList.front().FAction;
        }
        // Outside the lock: the destruction unregisters and raises its event.
        delete first;
    }
    std::vector<std::unique_ptr<TclFiringWorker>> workers;
    {
        // A Terminate from another thread finds either these workers, which end, or none: never a stop
        // latched for a worker of a later firing.
        std::lock_guard lock(FListLock);
        workers.swap(FWorkers);
        FTerminateLatched = false;
    }
    for (std::unique_ptr<TclFiringWorker> &worker : workers)
        keepIdleWorker(std::move(worker));
}

void TclInternetConnection::Terminate() {
    std::lock_guard lock(FListLock);
    for (const auto &worker : FWorkers)
        worker->FTerminateEvent.Set();
    // Once the connection has fired, the stop also waits for a thread that gets its worker later.
    FTerminateLatched = !FWorkers.empty();
}

void TclInternetConnection::Terminate(std::thread::id AFiringThread) {
    std::lock_guard lock(FListLock);
    for (const auto &worker : FWorkers)
        if (worker->FFiringThread.load(std::memory_order_relaxed) == AFiringThread)
            worker->FTerminateEvent.Set();
}

void TclInternetConnection::AttachFiringThread() {
    (void)WorkerOfThisThread();
}

void TclInternetConnection::DetachFiringThread() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard lock(FListLock);
    for (const auto &worker : FWorkers)
        if (worker->FFiringThread.load(std::memory_order_relaxed) == self)
            worker->FFiringThread.store(std::thread::id(), std::memory_order_relaxed);
}

TclFiringWorker *TclInternetConnection::WorkerOfThisThread() {
    const std::thread::id self = std::this_thread::get_id();
    // Read outside the lock: the thread's own, which only the thread itself changes.
    const int nice = ThreadNice(CurrentThreadSystemId()).value_or(ProcessBaseNice());
    std::lock_guard lock(FListLock);
    TclFiringWorker *idle = nullptr;
    TclFiringWorker *idleAtOtherNice = nullptr;
    for (const auto &worker : FWorkers) {
        const std::thread::id served = worker->FFiringThread.load(std::memory_order_relaxed);
        if (served == self)
            return worker.get();
        if (served != std::thread::id())
            continue;
        if (worker->Nice() != nice) {
            if (!idleAtOtherNice)
                idleAtOtherNice = worker.get();
        } else if (!idle) {
            idle = worker.get();
        }
    }
    if (!idle && idleAtOtherNice && idleAtOtherNice->TakeNice(nice))
        idle = idleAtOtherNice;
    if (!idle) {
        FWorkers.push_back(workerAtNice(nice));
        idle = FWorkers.back().get();
    }
    // A stop latched for the thread it served before is not this thread's; one for the whole connection
    // is, for the first thread that comes.
    if (std::exchange(FTerminateLatched, false))
        idle->FTerminateEvent.Set();
    else
        idle->FTerminateEvent.Reset();
    idle->FFiringThread.store(self, std::memory_order_relaxed);
    return idle;
}

void TclInternetConnection::ReturnAction(TclInternetAction *AAction, const QString &AReuseKey) {
    std::lock_guard lock(FListLock);
    const auto found =
        std::find_if(FActionList.begin(), FActionList.end(),
                     [AAction](const TclActionEntry &AEntry) { return AEntry.FAction == AAction; });
    if (found == FActionList.end())
        return;
    found->FReturned = true;
    found->FReuseKey = AReuseKey;
}

TclInternetResourceAction *TclInternetConnection::FindActionByResource(HINTERNET AResource) const {
    std::lock_guard lock(FListLock);
    if (FDestroying || !AResource)
        return nullptr;
    for (const TclActionEntry &entry : FActionList)
        if (entry.FAction->ResourceHandle() == AResource)
            return static_cast<TclInternetResourceAction *>(entry.FAction);
    return nullptr;
}

bool TclInternetConnection::FireWithoutWaiting(TclInternetAction *AAction) {
    if (FDestroying)
        return false;
    // The per-block path: the worker the action last ran on still serves this thread, so no lock is taken.
    TclFiringWorker *worker = AAction->FWorker;
    if (!worker || worker->FFiringThread.load(std::memory_order_relaxed) != std::this_thread::get_id())
        AAction->FWorker = worker = WorkerOfThisThread();
    // No hand-over, and nothing to time out. Not when a stop is latched for this thread, which the hand-over
    // in Fire consumes, nor when handlers watch the firings.
    return !OnBeforeFireAction && !OnAfterFireAction && !worker->FTerminateEvent.IsSet() &&
           AAction->ExecuteWithoutWaiting();
}

void TclInternetConnection::Fire(TclInternetAction *AAction, qint32 ATimeOut) {
    if (FDestroying || FireWithoutWaiting(AAction))
        return;
    TclFiringWorker *worker = AAction->FWorker;
    worker->FInternetAction = AAction;
    const auto clearAction = qScopeGuard([worker] { worker->FInternetAction = nullptr; });
    DoBeforeFireAction(AAction);
    worker->FBeginEvent.Set();
    const int signalled = WaitForFirst({&worker->FWaitEvent, &worker->FTerminateEvent}, ATimeOut);
    if (signalled != 0) {
        // The closed handle makes the call return soon; the action's buffers stay in use until it has.
        AAction->Abort();
        worker->FWaitEvent.Wait(-1);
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

void TclInternetConnection::AddAction(TclInternetAction *AAction) {
    {
        std::lock_guard lock(FListLock);
        FActionList.push_back({AAction, false, QString()});
    }
    DoActionAdded(AAction);
}

void TclInternetConnection::RemoveAction(TclInternetAction *AAction) {
    {
        std::lock_guard lock(FListLock);
        if (const auto found =
                std::find_if(FActionList.begin(), FActionList.end(),
                             [AAction](const TclActionEntry &AEntry) { return AEntry.FAction == AAction; });
            found != FActionList.end())
            FActionList.erase(found);
    }
    DoActionRemoved(AAction);
}

void TclInternetConnection::NotifyHandleClosed(TclInternetAction *AClosing, HINTERNET AHandle) {
    std::lock_guard lock(FListLock);
    if (FDestroying)
        return;
    // Only the action that made the handle holds it. Tested without a virtual call: an action of another
    // thread may be in its destruction right now, and is never that action.
    for (const TclActionEntry &entry : FActionList)
        if (entry.FAction != AClosing && entry.FAction->ResourceHandle() == AHandle)
            entry.FAction->HandleClosed(AHandle);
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
