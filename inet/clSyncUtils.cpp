#include "inet/clSyncUtils.h"

#include "inet/clThreadLatency_linux.h"
#include "inet/clWaitPause.h"
#include "inet/clWakeupFd.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace {

const char *const missingSyncInfoText = "Cannot find SyncInfo for the specified thread synchronizer";

const QEvent::Type releaseEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TclReleaseEvent : public QEvent {
public:
    // The record is handed to the base thread through Qt's event queue, whose lock ThreadSanitizer cannot
    // see: the atomic makes the hand-over visible to it.
    explicit TclReleaseEvent(TclSyncInfo *AInfo) : QEvent(releaseEventType) {
        FInfo.store(AInfo, std::memory_order_release);
    }
    TclSyncInfo *Info() const { return FInfo.load(std::memory_order_acquire); }

private:
    std::atomic<TclSyncInfo *> FInfo;
};

} // namespace

// Lives in its base thread and serves the calls queued for that thread from the thread's event loop.
class TclSyncWindow : public QObject {
public:
    TclSyncWindow() : FNotifier(FWakeup.Handle(), QSocketNotifier::Read) {
        // The base thread serves every block's call of the transfer threads.
        RequestShortTimeSlice();
        connect(&FNotifier, &QSocketNotifier::activated, this, [this] { ServePending(); });
    }

    // Another thread: queue the call and wait until it has run.
    void Call(TclSyncCall &ACall) {
        Enqueue(ACall, ACall);
        ACall.FCallDone.Wait(-1);
    }

    // Another thread: queue the calls AFirst to ALast, and wake the base thread only when the queue was empty
    // (it serves the whole queue per wake-up).
    void Enqueue(TclSyncCall &AFirst, TclSyncCall &ALast) {
        bool wake = false;
        {
            // Held for a few pointer moves only.
            std::lock_guard lock(FPendingLock);
            const bool wasEmpty = FFirstPending == nullptr;
            if (wasEmpty)
                FFirstPending = &AFirst;
            else
                FLastPending->FNextPending = &AFirst;
            FLastPending = &ALast;
            FHasPending.store(true, std::memory_order_release);
            wake = wasEmpty && !FLingering;
        }
        if (wake)
            FWakeup.Signal();
    }

    static void Serve(TclSyncCall &ACall) {
        ACall.FSynchronizeException = nullptr;
        try {
            ACall.FMethod();
        } catch (...) {
            ACall.FSynchronizeException = std::current_exception();
        }
    }

protected:
    // Qt tells the event's type apart and calls this for the release, the only event of ours; the record is
    // read through the event's atomic, which makes the hand-over from the posting thread visible.
    void customEvent(QEvent *AEvent) override {
        TclSynchronizerManager::Instance().ReleaseSyncInfo(static_cast<TclReleaseEvent *>(AEvent)->Info());
    }

private:
    // Calls are taken one at a time from the shared queue: a method may run a nested event loop (a wait
    // for the very thread of a call queued behind it), and that loop must find and serve the rest.
    // A thousand transfer threads keep the queue from ever running dry: after a slice of serving, the
    // base thread goes back to its event loop, so its timers and input are never starved; the wake-up
    // stays signalled and brings it back once those have run.
    void ServePending() {
        const auto sliceEnd = std::chrono::steady_clock::now() + serveSlice;
        for (;;) {
            // Cleared before the queue is looked at: a caller that queues after this look signals again.
            FWakeup.Clear();
            FSignalled = false;
            bool moreQueued = false;
            TclSyncCall *call = TakeFirst(moreQueued);
            if (!call)
                return;
            while (call) {
                // The queue no longer announces itself to a nested loop: the signal does, once per batch
                // unless a nested loop took it.
                if (moreQueued && !FSignalled) {
                    FWakeup.Signal();
                    FSignalled = true;
                }
                Serve(*call);
                call->FCallDone.Set(); // the caller's node is gone from here on
                if (std::chrono::steady_clock::now() >= sliceEnd) {
                    ResumeAfterEventLoop();
                    return;
                }
                call = TakeFirst(moreQueued);
                // A call caught while lingering was not signalled: there is no wake-up to clear.
                if (!call && LingerForACall())
                    call = TakeFirst(moreQueued);
            }
        }
    }

    // Leaves the wake-up signalled while calls are queued. A caller that queues after the look finds the
    // queue empty and signals itself.
    void ResumeAfterEventLoop() {
        bool queued = false;
        {
            std::lock_guard lock(FPendingLock);
            queued = FFirstPending != nullptr;
        }
        if (queued && !FSignalled) {
            FWakeup.Signal();
            FSignalled = true;
        }
    }

    TclSyncCall *TakeFirst(bool &AMoreQueued) {
        std::lock_guard lock(FPendingLock);
        TclSyncCall *first = FFirstPending;
        if (first) {
            FFirstPending = first->FNextPending;
            if (!FFirstPending) {
                FLastPending = nullptr;
                FHasPending.store(false, std::memory_order_relaxed);
            }
        }
        AMoreQueued = FFirstPending != nullptr;
        return first;
    }

    // Transfer threads call again within microseconds while data flows: the base thread stays a moment
    // for the next call, which then needs no wake-up through the event loop. True when one came.
    bool LingerForACall() {
        {
            std::lock_guard lock(FPendingLock);
            if (FFirstPending)
                return true;
            FLingering = true;
        }
        const auto deadline = std::chrono::steady_clock::now() + lingerTime;
        while (std::chrono::steady_clock::now() < deadline) {
            if (FHasPending.load(std::memory_order_acquire))
                break;
            PauseWhileWaiting();
        }
        // Decided under the lock: a caller that queues after this sees no lingering and wakes the loop.
        std::lock_guard lock(FPendingLock);
        FLingering = false;
        return FFirstPending != nullptr;
    }

    // About the time a transfer thread takes from one block's call to its next at full speed.
    static constexpr std::chrono::microseconds lingerTime{20};
    // Long enough that going back to the event loop costs nothing measurable, short enough that a timer or a
    // click waits no longer than a frame.
    static constexpr std::chrono::milliseconds serveSlice{5};

    TclWakeupFd FWakeup;
    QSocketNotifier FNotifier;
    // Guards the queue, first in first out.
    std::mutex FPendingLock;
    TclSyncCall *FFirstPending = nullptr;
    TclSyncCall *FLastPending = nullptr;
    // The base thread's: it signalled the wake-up for the calls still queued.
    bool FSignalled = false;
    // Under FPendingLock: the base thread is waiting for a call outside its event loop.
    bool FLingering = false;
    // Whether calls are queued, for the lingering base thread to look at without the lock.
    std::atomic<bool> FHasPending{false};
};

const QObject *TclSyncInfo::ThreadWindow() const {
    return FThreadWindow;
}

TclThreadSynchronizer::TclThreadSynchronizer() : FSyncBaseThreadID(QThread::currentThreadId()) {
    TclSynchronizerManager::Instance().AddThread(this);
}

TclThreadSynchronizer::~TclThreadSynchronizer() {
    (void)TclSynchronizerManager::Instance().TryRemoveThread(this);
}

void TclThreadSynchronizer::Synchronize(const std::function<void()> &AMethod) {
    TclSyncCall call(AMethod);
    TclSynchronizerManager::Instance().Synchronize(this, call);
    if (call.FSynchronizeException)
        std::rethrow_exception(call.FSynchronizeException);
}

void TclThreadSynchronizer::Post(TclSyncCall &AFirst, TclSyncCall &ALast) {
    TclSynchronizerManager::Instance().Post(this, AFirst, ALast);
}

TclSynchronizerManager &TclSynchronizerManager::Instance() {
    static TclSynchronizerManager *instance = [] {
        qAddPostRoutine([] { Instance().FreeRecords(); });
        return new TclSynchronizerManager();
    }();
    return *instance;
}

void TclSynchronizerManager::FreeRecords() {
    std::lock_guard lock(FThreadLock);
    while (!FList.empty()) {
        TclSyncInfo *info = FList.back();
        FList.pop_back();
        if (info->FThreadWindow && info->FThreadWindow->thread() == QThread::currentThread())
            delete info->FThreadWindow;
        else if (info->FThreadWindow)
            info->FThreadWindow->deleteLater();
        delete info;
    }
}

void TclSynchronizerManager::AddThread(TclThreadSynchronizer *ASynchronizer) {
    std::lock_guard lock(FThreadLock);
    TclSyncInfo *info = FindSyncInfo(ASynchronizer->SyncBaseThreadID());
    if (!info) {
        info = new TclSyncInfo(ASynchronizer->SyncBaseThreadID());
        FList.push_back(info);
    }
    // Only a thread with an event loop can serve calls; elsewhere calls find no window and return at once.
    if (info->FThreadCount == 0 && QAbstractEventDispatcher::instance() != nullptr)
        info->FThreadWindow = new TclSyncWindow();
    ++info->FThreadCount;
}

void TclSynchronizerManager::RemoveThread(TclThreadSynchronizer *ASynchronizer) {
    if (!TryRemoveThread(ASynchronizer))
        throw std::logic_error(missingSyncInfoText);
}

bool TclSynchronizerManager::TryRemoveThread(TclThreadSynchronizer *ASynchronizer) {
    std::lock_guard lock(FThreadLock);
    TclSyncInfo *info = FindSyncInfo(ASynchronizer->SyncBaseThreadID());
    if (!info)
        return false;
    if (info->FThreadWindow)
        QCoreApplication::postEvent(info->FThreadWindow, new TclReleaseEvent(info));
    else
        CountOut(info);
    return true;
}

void TclSynchronizerManager::Synchronize(TclThreadSynchronizer *ASynchronizer, TclSyncCall &ACall) {
    // The base thread needs no window to reach itself.
    if (ASynchronizer->SyncBaseThreadID() == QThread::currentThreadId()) {
        TclSyncWindow::Serve(ACall);
        return;
    }
    if (TclSyncWindow *window = WindowOf(ASynchronizer))
        window->Call(ACall);
}

void TclSynchronizerManager::Post(TclThreadSynchronizer *ASynchronizer, TclSyncCall &AFirst, TclSyncCall &ALast) {
    TclSyncWindow *window = nullptr;
    const bool onBaseThread = ASynchronizer->SyncBaseThreadID() == QThread::currentThreadId();
    if (!onBaseThread && (window = WindowOf(ASynchronizer))) {
        window->Enqueue(AFirst, ALast);
        return;
    }
    // Run here on the base thread, and not at all where no loop would ever serve them, as Synchronize does.
    for (TclSyncCall *call = &AFirst;;) {
        TclSyncCall *next = call->FNextPending;
        const bool last = call == &ALast;
        if (onBaseThread)
            TclSyncWindow::Serve(*call);
        call->FCallDone.Set();
        if (last)
            break;
        call = next;
    }
}

TclSyncWindow *TclSynchronizerManager::WindowOf(TclThreadSynchronizer *ASynchronizer) const {
    // The window stays while the synchronizer lives: the synchronizer's own count keeps it.
    std::lock_guard lock(FThreadLock);
    return RequireSyncInfo(ASynchronizer->SyncBaseThreadID()).FThreadWindow;
}

std::optional<TclSyncInfo> TclSynchronizerManager::SyncInfoOf(Qt::HANDLE AThreadID) const {
    std::lock_guard lock(FThreadLock);
    if (const TclSyncInfo *info = FindSyncInfo(AThreadID))
        return *info;
    return std::nullopt;
}

TclSyncInfo *TclSynchronizerManager::FindSyncInfo(Qt::HANDLE AThreadID) const {
    const auto found = std::find_if(FList.begin(), FList.end(), [AThreadID](const TclSyncInfo *AInfo) {
        return AInfo->FSyncBaseThreadID == AThreadID;
    });
    return found == FList.end() ? nullptr : *found;
}

TclSyncInfo &TclSynchronizerManager::RequireSyncInfo(Qt::HANDLE AThreadID) const {
    TclSyncInfo *info = FindSyncInfo(AThreadID);
    if (!info)
        throw std::logic_error(missingSyncInfoText);
    return *info;
}

void TclSynchronizerManager::ReleaseSyncInfo(TclSyncInfo *AInfo) {
    std::lock_guard lock(FThreadLock);
    CountOut(AInfo);
}

void TclSynchronizerManager::CountOut(TclSyncInfo *AInfo) {
    if (--AInfo->FThreadCount > 0)
        return;
    // Runs inside the window's own event handler, so the window goes once that handler has returned.
    if (AInfo->FThreadWindow)
        AInfo->FThreadWindow->deleteLater();
    FList.erase(std::find(FList.begin(), FList.end(), AInfo));
    delete AInfo;
}
