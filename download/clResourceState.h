#pragma once
// The parts (byte ranges) of one download: where each starts, how long it is, how much of it is written and
// what state its thread is in, and the statistics derived from them. Lives on the main thread only, so it
// takes no lock; the parts outlive the transfer threads so that a restarted download resumes each part.

#include "transfer/clProcessStatus.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TclResourceStateList;

class TclResourceStateItem {
public:
    explicit TclResourceStateItem(TclResourceStateList *AResourceState) : FResourceState(AResourceState) {}
    TclResourceStateItem(const TclResourceStateItem &) = delete;
    TclResourceStateItem &operator=(const TclResourceStateItem &) = delete;

    // Copies the four fields; the owner stays.
    void Assign(const TclResourceStateItem &ASource);

    TclResourceStateList *ResourceState() const { return FResourceState; }

    qint64 ResourcePos() const { return FResourcePos; }
    void SetResourcePos(qint64 AValue);
    // 0: the part has no bound (the resource size is not known).
    qint64 BytesToProceed() const { return FBytesToProceed; }
    void SetBytesToProceed(qint64 AValue);
    TclProcessStatus Status() const { return FStatus; }
    void SetStatus(TclProcessStatus AValue) { FStatus = AValue; }
    // Bytes of this part already written, counted from ResourcePos.
    qint64 BytesProceed() const { return FBytesProceed; }
    void SetBytesProceed(qint64 AValue);

private:
    friend class TclResourceStateList; // UpdateProceed stores the count unchecked

    TclResourceStateList *FResourceState;
    qint64 FResourcePos = 0;
    qint64 FBytesToProceed = 0;
    TclProcessStatus FStatus = psUnknown;
    qint64 FBytesProceed = 0;
};

class TclResourceStateList {
public:
    TclResourceStateList();
    TclResourceStateList(const TclResourceStateList &) = delete;
    TclResourceStateList &operator=(const TclResourceStateList &) = delete;

    // Resets the statistics; splits a resource of AResourceSize bytes into AThreadCount parts unless the list
    // already holds parts, which then stay untouched (with ResourceSize) so that a restart resumes them.
    void Init(qint64 AThreadCount, qint64 AResourceSize);
    // Resets every status and the statistics; positions, lengths and bytes done stay.
    void InitStatistic();
    // AItem may be null. Recomputes speed and elapsed time and raises OnChanged; allocates nothing.
    void UpdateProceed(TclResourceStateItem *AItem, qint64 ABytesProceed);
    // With a null AItem the status is the list's own, used for the resource as a whole.
    void UpdateStatus(TclResourceStateItem *AItem, TclProcessStatus AStatus);
    void Assign(const TclResourceStateList &ASource);

    TclResourceStateItem *Add();
    void Delete(int AIndex);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    // The pointer stays valid until the part is deleted.
    TclResourceStateItem *Items(int AIndex) const { return FItems.at(AIndex).get(); }
    void SetItems(int AIndex, const TclResourceStateItem &AValue) { Items(AIndex)->Assign(AValue); }

    // 0 or less: unknown.
    qint64 ResourceSize() const { return FResourceSize; }
    void SetResourceSize(qint64 AValue) { FResourceSize = AValue; }
    qint64 BytesProceed() const;
    TclProcessStatus LastStatus() const;
    // Bytes per second since the statistics were last reset; 0 until time has passed. Never negative: when
    // the count drops below the one the run began with (a part that starts over), the run counts from there.
    double Speed() const { return FSpeed; }
    // Seconds since the statistics were last reset, as of the last data block.
    double ElapsedTime() const { return FElapsedTime; }
    // Estimated seconds to completion; 0 while the size or the speed is not known.
    double RemainingTime() const;

    std::function<void(TclResourceStateList *Sender)> OnChanged;

private:
    void UpdateStatistic();
    // After parts were added, deleted or cleared.
    void CollectionChanged();
    void DoChanged();

    std::vector<std::unique_ptr<TclResourceStateItem>> FItems;
    qint64 FResourceSize = 0;
    TclProcessStatus FLastStatus = psUnknown;
    qint64 FStartCount = 0;
    qint64 FSpeedCount = 0;
    double FSpeed = 0;
    double FElapsedTime = 0;
    qint64 FBytesProceedSinceStart = 0;
};
