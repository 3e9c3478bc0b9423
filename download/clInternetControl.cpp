/*
 * Decides when an item's run may begin and forwards what happens during it to the application's
 * handlers. A run first passes through RequestStart, which either counts it at once or queues it;
 * ItemFinished later gives the slot back, fails waiting items if their server refused, and starts
 * the next one. BeginBusy and EndBusy frame the same run but count separately, because a run
 * failed while waiting is busy without ever holding a slot. Handlers may start, stop or delete
 * items from inside these calls, so the order of bookkeeping and notification matters throughout.
 */
#include "download/clInternetControl.h"

#include "download/clInternetItem.h"

#include "inet/clInternetConnection.h"

#include <QSet>

#include <algorithm>

namespace {

const QString defaultInternetAgent = QStringLiteral("Mozilla/4.0 (compatible; Vortlane download manager)");

// The setters' rule: a value outside the option's range is ignored silently.
template <class T> void storeWhen(bool AAccepted, T &AField, T AValue) {
    if (AAccepted)
        AField = AValue;
}

} // namespace

TclCustomInternetControl::TclCustomInternetControl() : FInternetAgent(defaultInternetAgent) {}

TclCustomInternetControl::~TclCustomInternetControl() {
    // The removal notice captures this controller, so it must be withdrawn before the controller
    // goes; a connection freed later would otherwise write into a destroyed object.
    SetConnection(nullptr);
}

// Items read this and the next three options when they set up a thread, so a new value reaches
// only threads created afterwards.
void TclCustomInternetControl::SetTryCount(qint32 AValue) {
    storeWhen(AValue > 0, FTryCount, AValue);
}

void TclCustomInternetControl::SetBatchSize(qint32 AValue) {
    storeWhen(AValue > 0, FBatchSize, AValue);
}

void TclCustomInternetControl::SetTimeOut(qint32 AValue) {
    storeWhen(AValue > 0, FTimeOut, AValue);
}

void TclCustomInternetControl::SetReconnectAfter(qint32 AValue) {
    storeWhen(AValue > 0, FReconnectAfter, AValue);
}

void TclCustomInternetControl::SetMinResourceSize(qint64 AValue) {
    storeWhen(AValue >= 0, FMinResourceSize, AValue);
}

void TclCustomInternetControl::SetMaxResourceSize(qint64 AValue) {
    storeWhen(AValue >= 0, FMaxResourceSize, AValue);
}

void TclCustomInternetControl::SetDefaultChar(QChar AValue) {
    if (AValue.unicode() >= 32)
        FDefaultChar = AValue;
}

// The controller does not own the connection: the old one is neither closed nor freed here, only
// its notice is withdrawn.
void TclCustomInternetControl::SetConnection(TclInternetConnection *AValue) {
    if (AValue == FConnection)
        return;
    if (FConnection)
        FConnection->RemoveRemovalNotice(this);
    FConnection = AValue;
    if (FConnection)
        FConnection->AddRemovalNotice(this, [this](TclInternetConnection *) { FConnection = nullptr; });
}

void TclCustomInternetControl::ItemStopped(TclInternetItem *) {}

void TclCustomInternetControl::ItemCreated(TclInternetItem *) {}

void TclCustomInternetControl::ItemDeleted(TclInternetItem *) {}

// Asked by the item's CanStartTransfer; a derived controller overrides it to refuse single items.
bool TclCustomInternetControl::CanProcessItem(TclInternetItem *) {
    return true;
}

void TclCustomInternetControl::ItemFinished(TclInternetItem *) {}

// This layer has no queue, so each run is admitted at once.
bool TclCustomInternetControl::RequestStart(TclInternetItem *, bool, bool) {
    return true;
}

// Only the steps from 0 to 1 and from 1 to 0 notify: two overlapping runs count 1, 2, 1, 0 and
// give two notices. The count is changed before the handler runs, so IsBusy already gives the new
// answer there.
void TclCustomInternetControl::BeginBusy() {
    if (FBusyCount++ == 0)
        DoIsBusyChanged();
}

void TclCustomInternetControl::EndBusy() {
    const qint32 before = FBusyCount;
    // A surplus call leaves the count at 0 and notifies nobody. An ending item calls ItemFinished
    // before EndBusy, so when a waiting run follows, the count goes 1, 2, 1 and the controller
    // does not appear idle in between.
    FBusyCount = std::max(FBusyCount - 1, 0);
    if (before == 1)
        DoIsBusyChanged();
}

void TclCustomInternetControl::DoIsBusyChanged() {
    if (OnIsBusyChanged)
        OnIsBusyChanged(this);
}

void TclCustomInternetControl::DoItemChanged(TclInternetItem *) {}

void TclCustomInternetControl::DoResourceStateChanged(TclInternetItem *) {}

void TclCustomInternetControl::DoGetCertificate(TclInternetItem *, TclCertificate *&, TclCertificateList *,
                                                bool &) {}

void TclCustomInternetControl::DoUrlParsing(TclInternetItem *, TclUrlParser &) {}

void TclCustomInternetControl::DoGetResourceInfo(TclInternetItem *, TclResourceInfo *) {}

void TclCustomInternetControl::DoStatusChanged(TclInternetItem *, TclProcessStatus) {}

void TclCustomInternetControl::DoDataItemProceed(TclInternetItem *, TclResourceInfo *, TclResourceStateItem *,
                                                 const char *, qint32) {}

void TclCustomInternetControl::DoError(TclInternetItem *, const QString &, qint32) {}

void TclCustomInternetControl::DoProcessCompleted(TclInternetItem *) {}

void TclMultiInternetControl::SetMaxStartedItems(qint32 AValue) {
    // Storing the bound neither stops running items nor starts waiting ones; RequestStart applies
    // it to later requests.
    storeWhen(AValue >= 0, FMaxStartedItems, AValue);
}

void TclMultiInternetControl::Start(TclInternetItem *AItem, bool AIsAsynch) {
    if (AItem) {
        AItem->Start(AIsAsynch);
        return;
    }
    // The count is read again in each round because Start can run handlers that change the list.
    // With AIsAsynch false each Start waits for its run, so the items run one after another.
    for (int i = 0; i < GetItemCount(); ++i)
        GetInternetItem(i)->Start(AIsAsynch);
}

void TclMultiInternetControl::Stop(TclInternetItem *AItem) {
    StopItems(AItem);
}

// A waiting item leaves the queue through ItemStopped and gets no completion event, since its run
// never began.
void TclMultiInternetControl::StopItems(TclInternetItem *AItem) {
    if (AItem) {
        AItem->Stop();
        return;
    }
    for (int i = 0; i < GetItemCount(); ++i)
        GetInternetItem(i)->Stop();
}

TclResourceInfo *TclMultiInternetControl::GetResourceInfo(TclInternetItem *AItem, bool AIsAsynch) {
    if (AItem)
        return AItem->GetResourceInfo(AIsAsynch);
    // Several results cannot be returned at once, so they arrive through OnGetResourceInfo and the
    // return value is null even for synchronous calls.
    for (int i = 0; i < GetItemCount(); ++i)
        (void)GetInternetItem(i)->GetResourceInfo(AIsAsynch);
    return nullptr;
}

bool TclMultiInternetControl::IsWaiting(const TclInternetItem *AItem) const {
    return std::any_of(FDelayedItems.begin(), FDelayedItems.end(),
                       [AItem](const TclInternetItemInfo &AInfo) { return AInfo.FItem == AItem; });
}

void TclMultiInternetControl::RemoveDelayed(TclInternetItem *AItem) {
    const auto entry =
        std::find_if(FDelayedItems.begin(), FDelayedItems.end(),
                     [AItem](const TclInternetItemInfo &AInfo) { return AInfo.FItem == AItem; });
    if (entry != FDelayedItems.end())
        FDelayedItems.erase(entry);
}

bool TclMultiInternetControl::RequestStart(TclInternetItem *AItem, bool AIsGetResourceInfo, bool AIsAsynch) {
    // Only asynchronous runs are held back: a synchronous caller waits for the item's threads, and
    // a queued item has none, so the wait would end with nothing done. Synchronous runs still
    // count; with a bound of 5 and five running, one more makes six.
    if (AIsAsynch && FMaxStartedItems != 0 && FStartedItemCount >= FMaxStartedItems) {
        // A repeated request of a waiting item keeps its place: the queue holds an item once.
        if (!IsWaiting(AItem))
            FDelayedItems.push_back({AItem, AIsGetResourceInfo});
        return false;
    }
    // A synchronous start of a waiting item runs it now, so the queue must not start it again later.
    RemoveDelayed(AItem);
    CountRunStarted(AItem);
    return true;
}

void TclMultiInternetControl::ItemFinished(TclInternetItem *AItem) {
    // The slot is given back first, so a handler called further down that starts an item finds it
    // free.
    if (FStartedItemCount > 0)
        --FStartedItemCount;
    FStartAhead.RunEnded(AItem);
    // Comes before StartNextWaiting, so that the free slot is not spent on an item whose server
    // has just refused.
    if (const std::optional<TclHostRefusal> refusal = FHostAnswers.RunEnded(*AItem))
        FailWaitingItems(*refusal);
    StartNextWaiting();
}

void TclMultiInternetControl::FailWaitingItems(const TclHostRefusal &ARefusal) {
    QSet<const TclInternetItem *> refused;
    for (const TclInternetItemInfo &entry : FDelayedItems)
        if (TclHostAnswers::HostOf(*entry.FItem) == ARefusal.Host)
            refused.insert(entry.FItem);
    // The handlers of each failure may start, stop or delete items: the queue is searched afresh for the
    // next one, and what left the queue meanwhile is not failed.
    while (!refused.isEmpty()) {
        const auto entry = std::find_if(
            FDelayedItems.begin(), FDelayedItems.end(),
            [&refused](const TclInternetItemInfo &AInfo) { return refused.contains(AInfo.FItem); });
        if (entry == FDelayedItems.end())
            return;
        TclInternetItem *item = entry->FItem;
        FDelayedItems.erase(entry);
        // An item that its own failure handler queues again is no longer in the set, so it is not
        // failed a second time and the loop ends.
        refused.remove(item);
        if (TclHostAnswers::HostOf(*item) != ARefusal.Host)
            continue;
        item->FailProcess(ARefusal.Error, ARefusal.ErrorCode);
        // FailProcess reports psProcess, which DoStatusChanged records as a started run. Such a
        // run was not admitted and gets no ItemFinished, so its record is dropped here.
        FHostAnswers.Forget(item);
    }
}

void TclMultiInternetControl::StartNextWaiting() {
    if (FDelayedItems.empty())
        return;
    const TclInternetItemInfo next = FDelayedItems.front();
    FDelayedItems.pop_front();
    // StartProcess may end the run before it returns, when no thread can be started, and that
    // calls ItemFinished. The entry must therefore be gone and the slot counted beforehand.
    CountRunStarted(next.FItem);
    next.FItem->StartProcess(next.FIsGetResourceInfo);
}

void TclMultiInternetControl::CountRunStarted(const TclInternetItem *AItem) {
    ++FStartedItemCount;
    // A resumed item does not begin at zero, so the bytes it already has are passed along with the
    // starting time.
    FStartAhead.RunStarted(AItem, AItem->ResourceState().BytesProceed(), TclStartAhead::Clock::now());
}

void TclMultiInternetControl::PrepareNextWaiting(TclInternetItem *AItem) {
    const TclResourceStateList &state = AItem->ResourceState();
    // The queue is tested first, so NextDue is not asked when there is nothing to prepare.
    if (FDelayedItems.empty() ||
        !FStartAhead.NextDue(AItem, state.BytesProceed(), state.ResourceSize(), TclStartAhead::Clock::now()))
        return;
    // Entries that wait only for resource information are passed over, and so are items whose
    // PrepareStart answers false. The prepared item keeps its place in the queue.
    for (const TclInternetItemInfo &entry : FDelayedItems)
        if (!entry.FIsGetResourceInfo && entry.FItem->PrepareStart())
            return;
}

void TclMultiInternetControl::ItemStopped(TclInternetItem *AItem) {
    RemoveDelayed(AItem);
}

void TclMultiInternetControl::ItemCreated(TclInternetItem *AItem) {
    if (OnItemCreated)
        OnItemCreated(this, AItem);
}

// Called from the item's base destructor: its derived parts are already gone, so handlers should
// treat AItem as little more than an identity. The queue holds plain pointers, so the entry must
// go now. No slot is released here, because the destructor first ends a running run, which passes
// through ItemFinished.
void TclMultiInternetControl::ItemDeleted(TclInternetItem *AItem) {
    RemoveDelayed(AItem);
    FStartAhead.RunEnded(AItem);
    FHostAnswers.Forget(AItem);
    if (OnItemDeleted)
        OnItemDeleted(this, AItem);
}

void TclMultiInternetControl::DoItemChanged(TclInternetItem *AItem) {
    if (OnChanged)
        OnChanged(this, AItem);
}

void TclMultiInternetControl::DoGetCertificate(TclInternetItem *AItem, TclCertificate *&ACertificate,
                                               TclCertificateList *AExtraCerts, bool &Handled) {
    if (OnGetCertificate)
        OnGetCertificate(this, AItem, ACertificate, AExtraCerts, Handled);
}

// The item has already filled in its own user name, password and port, so the handler has the last
// word on them.
void TclMultiInternetControl::DoUrlParsing(TclInternetItem *AItem, TclUrlParser &AURLComponents) {
    if (OnUrlParsing)
        OnUrlParsing(this, AItem, AURLComponents);
}

void TclMultiInternetControl::DoGetResourceInfo(TclInternetItem *AItem, TclResourceInfo *AResourceInfo) {
    // A null information object does not count as an answer from the server, but it is still
    // passed to the handler.
    if (AResourceInfo)
        FHostAnswers.Answered(*AItem);
    if (OnGetResourceInfo)
        OnGetResourceInfo(this, AItem, AResourceInfo);
}

void TclMultiInternetControl::DoStatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus) {
    // An item reports psProcess once a run, before its first thread connects.
    if (AStatus == psProcess)
        FHostAnswers.RunStarted(*AItem);
    if (OnStatusChanged)
        OnStatusChanged(this, AItem, AStatus);
}

void TclMultiInternetControl::DoDataItemProceed(TclInternetItem *AItem, TclResourceInfo *AResourceInfo,
                                                TclResourceStateItem *AStateItem, const char *ACurrentData,
                                                qint32 ACurrentDataSize) {
    // Done before the handler, which may stop or delete AItem.
    PrepareNextWaiting(AItem);
    if (OnDataItemProceed)
        OnDataItemProceed(this, AItem, AResourceInfo, AStateItem, ACurrentData, ACurrentDataSize);
}

void TclMultiInternetControl::DoError(TclInternetItem *AItem, const QString &AError, qint32 AErrorCode) {
    if (OnError)
        OnError(this, AItem, AError, AErrorCode);
}

// By now the run's slot and busy count are given back, so the handler may start the item again or
// free it; the item's FinishProcess does not touch it afterwards.
void TclMultiInternetControl::DoProcessCompleted(TclInternetItem *AItem) {
    if (OnProcessCompleted)
        OnProcessCompleted(this, AItem);
}
