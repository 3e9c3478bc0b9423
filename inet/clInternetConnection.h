#pragma once
// Runs internet-library calls, each wrapped in an action, on a worker thread of the connection and waits
// for them with a time-out; a call that runs too long or is told to stop is cut short by closing the
// internet handle it depends on. Events are raised on the thread that created the connection.
//
// Several threads may fire at once: each firing thread has a worker of its own, taken from a pool on its
// first firing and kept until it detaches, so that a stop meant for one thread never cuts another's call.
// Actions belong to whoever created them until Close (or the connection's destruction), which deletes every
// action still registered. A thread lends an action to the connection for reuse with ReturnAction, under
// a key that names what the action was made for; TakeActionByClass hands it to one thread again.

#include "inet/clSyncUtils.h"
#include "inet/clWinInet.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TclFiringWorker;
class TclInternetAction;
class TclInternetResourceAction;
class TclInternetConnection;

using TclActionEvent = std::function<void(TclInternetConnection *Sender, TclInternetAction *Action)>;
using TclStatusCallbackEvent =
    std::function<void(TclInternetConnection *Sender, TclInternetAction *Action, qint32 AInternetStatus,
                       void *AStatusInformation, qint32 AStatusInformationLength)>;

class TclInternetConnection {
public:
    // The calling thread becomes the thread on which the events run.
    TclInternetConnection();
    virtual ~TclInternetConnection();
    TclInternetConnection(const TclInternetConnection &) = delete;
    TclInternetConnection &operator=(const TclInternetConnection &) = delete;

    // Ends all work: deletes the registered actions and lets every worker go, to wait asleep for another
    // connection (a few are kept process-wide) or to end. A later firing takes a worker again.
    // Not while an action is being fired.
    void Close();
    // Any thread: cuts the action being fired short, or else the next one fired, on every firing thread;
    // nothing on a thread before its first firing.
    void Terminate();
    // Any thread: the same for the firing thread AFiringThread only, once it has a worker.
    void Terminate(std::thread::id AFiringThread);

    // The calling thread gets its worker now: a Terminate for it latches from here on, before its first
    // firing. A firing attaches by itself.
    void AttachFiringThread();
    // The calling thread fires no more for now: its worker goes back to the pool, its latched stop with it.
    void DetachFiringThread();

    // The first registered action of class AClass or derived from it, whoever uses it: for a connection
    // that one thread uses.
    template <class AClass> AClass *GetActionByClass() const {
        std::lock_guard lock(FListLock);
        if (FDestroying)
            return nullptr;
        for (const TclActionEntry &entry : FActionList)
            if (auto *found = dynamic_cast<AClass *>(entry.FAction))
                return found;
        return nullptr;
    }
    // The first action of class AClass that a thread returned under AReuseKey; it is the caller's until it
    // returns or deletes it, and no other thread is handed it meanwhile.
    template <class AClass> AClass *TakeActionByClass(const QString &AReuseKey) {
        std::lock_guard lock(FListLock);
        if (FDestroying)
            return nullptr;
        for (TclActionEntry &entry : FActionList) {
            // Only a returned action is cast: one in use may be in its destruction on another thread.
            if (!entry.FReturned || entry.FReuseKey != AReuseKey)
                continue;
            if (auto *found = dynamic_cast<AClass *>(entry.FAction)) {
                entry.FReturned = false;
                return found;
            }
        }
        return nullptr;
    }
    // Lends AAction, which the caller created or took, to the connection for reuse under AReuseKey: the
    // key names all that makes the action fit (server, user, the handles it depends on, path, flags).
    void ReturnAction(TclInternetAction *AAction, const QString &AReuseKey);
    TclInternetResourceAction *FindActionByResource(HINTERNET AResource) const;

    // Tells AOwner, which keeps a reference to this connection, when the connection is being destroyed.
    // One notice per owner; the creating thread's, like the events.
    void AddRemovalNotice(const void *AOwner, std::function<void(TclInternetConnection *)> ANotice);
    void RemoveRemovalNotice(const void *AOwner);

    TclActionEvent OnActionAdded;
    TclActionEvent OnActionRemoved;
    TclActionEvent OnAfterFireAction;
    TclActionEvent OnBeforeFireAction;
    // Raised from inside a library call on the worker: assign it only when the events' thread is not the
    // firing thread, which waits for the worker.
    TclStatusCallbackEvent OnStatusCallback;

protected:
    virtual void DoActionAdded(TclInternetAction *AAction);
    virtual void DoActionRemoved(TclInternetAction *AAction);
    virtual void DoBeforeFireAction(TclInternetAction *AAction);
    virtual void DoAfterFireAction(TclInternetAction *AAction);
    virtual void DoStatusCallback(TclInternetAction *AAction, qint32 AInternetStatus,
                                  void *AStatusInformation, qint32 AStatusInformationLength);

private:
    friend class TclInternetAction;

    struct TclActionEntry {
        TclInternetAction *FAction;
        // Lent to the connection by ReturnAction and not taken since.
        bool FReturned = false;
        QString FReuseKey;
    };

    void Fire(TclInternetAction *AAction, qint32 ATimeOut);
    // Makes the call on the firing thread when it can finish at once; false leaves it to Fire.
    bool FireWithoutWaiting(TclInternetAction *AAction);
    // The worker of the calling thread, bound to it from the pool (or started) when it has none.
    TclFiringWorker *WorkerOfThisThread();
    void AddAction(TclInternetAction *AAction);
    void RemoveAction(TclInternetAction *AAction);
    // AClosing is about to close AHandle.
    void NotifyHandleClosed(TclInternetAction *AClosing, HINTERNET AHandle);
    void RaiseActionEvent(const TclActionEvent &AHandler, TclInternetAction *AAction);
    static void StatusCallback(HINTERNET hInternet, quintptr dwContext, quint32 dwInternetStatus,
                               void *lpvStatusInformation, quint32 dwStatusInformationLength);

    // Guards the action list and the workers' pool against the threads that share the connection. Never
    // held while an action is fired or an event is raised; the per-block firing does not take it.
    mutable std::mutex FListLock;
    std::vector<TclActionEntry> FActionList;
    std::vector<std::unique_ptr<TclFiringWorker>> FWorkers;
    // A Terminate for every thread, not yet taken by a thread that had no worker when it came.
    bool FTerminateLatched = false;
    std::vector<std::pair<const void *, std::function<void(TclInternetConnection *)>>> FRemovalNotices;
    std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
    bool FDestroying = false;
};
