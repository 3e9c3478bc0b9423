#include "inet/clSyncUtils.h"

#include "inet/clWakeupFd.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QSocketNotifier>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

const QEvent::Type releaseEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class TclReleaseEvent : public QEvent {
public:
    explicit TclReleaseEvent(TclSyncInfo *AInfo) : QEvent(releaseEventType), FInfo(AInfo) {}
    TclSyncInfo *Info() const { return FInfo; }

private:
    TclSyncInfo *FInfo;
};

} // namespace

// Lives in its base thread and serves the calls queued for that thread from the thread's event loop.
class TclSyncWindow : public QObject {
public:
    TclSyncWindow() : FNotifier(FWakeup.Handle(), QSocketNotifier::Read) {
        connect(&FNotifier, &QSocketNotifier::activated, this, [this] { ServePending(); });
    }

    // Another thread: queue the call, wake the base thread only when the queue was empty (it serves the
    // whole queue per wake-up), and wait until the call has run.
    void Call(TclThreadSynchronizer *ASynchronizer) {
        bool wasEmpty = false;
        {
            // Held for a pointer swap only.
            std::lock_guard lock(FPendingLock);
            ASynchronizer->FNextPending = FPending;
            wasEmpty = FPending == nullptr;
            FPending = ASynchronizer;
        }
        if (wasEmpty)
            FWakeup.Signal();
        ASynchronizer->FCallDone.acquire();
    }

    static void Serve(TclThreadSynchronizer *ASynchronizer) {
        ASynchronizer->FSynchronizeException = nullptr;
        try {
            ASynchronizer->FMethod();
        } catch (...) {
            ASynchronizer->FSynchronizeException = std::current_exception();
        }
    }

protected:
    bool event(QEvent *AEvent) override {
        if (AEvent->type() != releaseEventType)
            return QObject::event(AEvent);
        TclSynchronizerManager::Instance().ReleaseSyncInfo(static_cast<TclReleaseEvent *>(AEvent)->Info());
        return true;
    }

private:
    void ServePending() {
        // Cleared before the queue is taken: a caller that queues after the take signals again.
        FWakeup.Clear();
        TclThreadSynchronizer *stack = nullptr;
        {
            std::lock_guard lock(FPendingLock);
            std::swap(stack, FPending);
        }
        TclThreadSynchronizer *queue = nullptr;
        while (stack) {
            TclThreadSynchronizer *next = stack->FNextPending;
            stack->FNextPending = queue;
            queue = stack;
            stack = next;
        }
        // A method may run a nested event loop, which serves later calls re-entrantly from a fresh queue.
        while (queue) {
            TclThreadSynchronizer *next = queue->FNextPending;
            Serve(queue);
            queue->FCallDone.release(); // the caller may free the synchronizer from here on
            queue = next;
        }
    }

    TclWakeupFd FWakeup;
    QSocketNotifier FNotifier;
    std::mutex FPendingLock;
    TclThreadSynchronizer *FPending = nullptr;
};

const QObject *TclSyncInfo::ThreadWindow() const {
    return FThreadWindow;
}

TclThreadSynchronizer::TclThreadSynchronizer() : FSyncBaseThreadID(QThread::currentThreadId()) {
    TclSynchronizerManager::Instance().AddThread(this);
}

TclThreadSynchronizer::~TclThreadSynchronizer() {
    TclSynchronizerManager::Instance().RemoveThread(this);
}

void TclThreadSynchronizer::Synchronize(const std::function<void()> &AMethod) {
    FSynchronizeException = nullptr;
    FMethod = AMethod;
    TclSynchronizerManager::Instance().Synchronize(this);
    if (FSynchronizeException)
        std::rethrow_exception(std::exchange(FSynchronizeException, nullptr));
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
    std::lock_guard lock(FThreadLock);
    TclSyncInfo &info = RequireSyncInfo(ASynchronizer->SyncBaseThreadID());
    if (info.FThreadWindow)
        QCoreApplication::postEvent(info.FThreadWindow, new TclReleaseEvent(&info));
    else
        CountOut(&info);
}

void TclSynchronizerManager::Synchronize(TclThreadSynchronizer *ASynchronizer) {
    TclSyncWindow *window = nullptr;
    {
        std::lock_guard lock(FThreadLock);
        window = RequireSyncInfo(ASynchronizer->SyncBaseThreadID()).FThreadWindow;
    }
    // The window stays while the synchronizer lives: the synchronizer's own count keeps it.
    if (!window)
        return;
    if (ASynchronizer->SyncBaseThreadID() == QThread::currentThreadId())
        TclSyncWindow::Serve(ASynchronizer);
    else
        window->Call(ASynchronizer);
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
        throw std::logic_error("Cannot find SyncInfo for the specified thread synchronizer");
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
