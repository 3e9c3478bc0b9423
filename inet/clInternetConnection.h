#pragma once
// Runs internet-library calls, each wrapped in an action, on the connection's own worker thread and waits
// for them with a time-out; a call that runs too long or is told to stop is cut short by closing the
// internet handle it depends on. Events are raised on the thread that created the connection.
//
// One firing thread at a time. Actions belong to whoever created them until Close (or the connection's
// destruction), which deletes every action still registered: an action left on the connection for reuse
// belongs to the connection from then on.

#include "inet/clEvents.h"
#include "inet/clSyncUtils.h"
#include "inet/clWinInet.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

    // Ends all work: deletes the registered actions and ends the worker. A later firing starts a new one.
    // Not while an action is being fired.
    void Close();
    // Any thread: cuts the action being fired short, or else the next one fired; nothing before the first
    // firing.
    void Terminate();

    // The first registered action of class AClass or derived from it.
    template <class AClass> AClass *GetActionByClass() const {
        if (FDestroying)
            return nullptr;
        for (TclInternetAction *action : FActionList)
            if (auto *found = dynamic_cast<AClass *>(action))
                return found;
        return nullptr;
    }
    TclInternetResourceAction *FindActionByResource(HINTERNET AResource) const;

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

    void Fire(TclInternetAction *AAction, qint32 ATimeOut);
    void StartWorker();
    void RunWorker();
    void AddAction(TclInternetAction *AAction);
    void RemoveAction(TclInternetAction *AAction);
    void NotifyHandleClosed(HINTERNET AHandle);
    void RaiseActionEvent(const TclActionEvent &AHandler, TclInternetAction *AAction);
    static void StatusCallback(HINTERNET hInternet, quintptr dwContext, quint32 dwInternetStatus,
                               void *lpvStatusInformation, quint32 dwStatusInformationLength);

    std::vector<TclInternetAction *> FActionList;
    TclAutoResetEvent FBeginEvent;
    TclAutoResetEvent FTerminateEvent;
    TclAutoResetEvent FWaitEvent;
    TclAutoResetEvent FEndEvent;
    std::thread FThread;
    // Whether the worker and its events are in use; Terminate reads it on any thread.
    std::atomic<bool> FWorkerStarted{false};
    // Makes Terminate's look at the worker and its signal one step against Close's end of the worker.
    std::mutex FTerminateLock;
    // Set before the worker is started by FBeginEvent and cleared after it has set FWaitEvent: the events
    // order these accesses.
    TclInternetAction *FInternetAction = nullptr;
    std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
    bool FDestroying = false;
};
