#pragma once
// Runs an operation on the thread that created a synchronizer (its base thread) while the calling thread
// waits. The base thread serves such calls whenever its Qt event loop runs, also inside a DispatchingWait;
// a call made on the base thread itself runs inline.

#include "inet/clEvents.h"

#include <QThread>

#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class TclSyncWindow;
struct TclSyncCall;

class TclThreadSynchronizer {
public:
    // Call on the thread that is to serve the calls.
    TclThreadSynchronizer();
    // Any thread.
    ~TclThreadSynchronizer();
    TclThreadSynchronizer(const TclThreadSynchronizer &) = delete;
    TclThreadSynchronizer &operator=(const TclThreadSynchronizer &) = delete;

    // Runs AMethod on the base thread and returns when it has ended; an exception it throws is thrown
    // again here. Several threads may call at once: each call travels on its own.
    void Synchronize(const std::function<void()> &AMethod);
    // Queues the calls AFirst to ALast (linked through FNextPending) for the base thread and returns at once;
    // each call's FCallDone is set once it has run, or at once when the base thread has no event loop. The
    // calls must stay alive until then.
    void Post(TclSyncCall &AFirst, TclSyncCall &ALast);
    void BeginWork() { FAccessor.lock(); }
    void EndWork() { FAccessor.unlock(); }

    Qt::HANDLE SyncBaseThreadID() const { return FSyncBaseThreadID; }

private:
    const Qt::HANDLE FSyncBaseThreadID;
    std::mutex FAccessor;
};

// One call on its way to a base thread. It lives on the caller's stack for the time of the call, so a call
// allocates nothing, and two threads calling through one synchronizer never share a node.
struct TclSyncCall {
    explicit TclSyncCall(const std::function<void()> &AMethod) : FMethod(AMethod) {}

    const std::function<void()> &FMethod;
    std::exception_ptr FSynchronizeException;
    TclSyncCall *FNextPending = nullptr;
    // Setting it costs one atomic operation unless the caller already sleeps (a semaphore's release always
    // enters the kernel), and the caller waits a moment before it sleeps.
    TclAutoResetEvent FCallDone;
};

// The record of one base thread.
class TclSyncInfo {
public:
    explicit TclSyncInfo(Qt::HANDLE ASyncBaseThreadID) : FSyncBaseThreadID(ASyncBaseThreadID) {}

    Qt::HANDLE SyncBaseThreadID() const { return FSyncBaseThreadID; }
    // The hidden object of the base thread that serves the calls; null while the count is 0, and on a
    // thread without an event loop.
    const QObject *ThreadWindow() const;
    qint32 ThreadCount() const { return FThreadCount; }

private:
    friend class TclSynchronizerManager;

    Qt::HANDLE FSyncBaseThreadID;
    TclSyncWindow *FThreadWindow = nullptr;
    qint32 FThreadCount = 0;
};

class TclSynchronizerManager {
public:
    // Created on first use, freed when the application object ends.
    static TclSynchronizerManager &Instance();
    TclSynchronizerManager(const TclSynchronizerManager &) = delete;
    TclSynchronizerManager &operator=(const TclSynchronizerManager &) = delete;

    void AddThread(TclThreadSynchronizer *ASynchronizer);
    // The count drops when the base thread dispatches the release; on a thread without an event loop,
    // which never would, it drops at once. Throws when the base thread has no record.
    void RemoveThread(TclThreadSynchronizer *ASynchronizer);
    // Runs the call on the synchronizer's base thread: inline when that is the calling thread.
    void Synchronize(TclThreadSynchronizer *ASynchronizer, TclSyncCall &ACall);
    void Post(TclThreadSynchronizer *ASynchronizer, TclSyncCall &AFirst, TclSyncCall &ALast);
    // A copy of the record of a base thread.
    std::optional<TclSyncInfo> SyncInfoOf(Qt::HANDLE AThreadID) const;

private:
    friend class TclSyncWindow;
    friend class TclThreadSynchronizer;

    TclSynchronizerManager() = default;
    // Frees every record and its window when the application object ends; the manager itself stays, so
    // a late lookup finds no record instead of a freed manager.
    void FreeRecords();

    TclSyncInfo *FindSyncInfo(Qt::HANDLE AThreadID) const;
    TclSyncInfo &RequireSyncInfo(Qt::HANDLE AThreadID) const;
    // False when the base thread has no record: after the application object has gone, a synchronizer
    // that ends late finds nothing left to count out, which is no failure of its own.
    bool TryRemoveThread(TclThreadSynchronizer *ASynchronizer);
    void ReleaseSyncInfo(TclSyncInfo *AInfo);
    // Caller holds FThreadLock.
    void CountOut(TclSyncInfo *AInfo);
    // The window that serves the synchronizer's base thread; null on a thread without an event loop.
    TclSyncWindow *WindowOf(TclThreadSynchronizer *ASynchronizer) const;

    // Guards FList and the records; never held while a call is carried over.
    mutable std::mutex FThreadLock;
    std::vector<TclSyncInfo *> FList;
};
