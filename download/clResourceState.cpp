/*
 * Divides a resource into parts, sums the bytes written to them and derives speed, elapsed time,
 * remaining time and one combined status. Init lays out the parts; later reports come in through
 * UpdateProceed and UpdateStatus, which change a part or the list and then raise OnChanged. Speed
 * is measured from the byte count and clock reading that InitStatistic takes, so bytes kept from
 * an earlier run are not counted as fresh progress.
 */
#include "clResourceState.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {
// The monotonic clock in nanoseconds: it never jumps with the wall clock, and its rate is fixed at compile
// time, so there is no frequency to read.
qint64 counterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr long double counterFrequency = 1e9L;
} // namespace

void TclResourceStateItem::Assign(const TclResourceStateItem &ASource) {
    FResourcePos = ASource.FResourcePos;
    FBytesToProceed = ASource.FBytesToProceed;
    FStatus = ASource.FStatus;
    FBytesProceed = ASource.FBytesProceed;
}

// A negative value is ignored and the old one stays, here and in the two setters below.
void TclResourceStateItem::SetResourcePos(qint64 AValue) {
    if (AValue >= 0)
        FResourcePos = AValue;
}

void TclResourceStateItem::SetBytesToProceed(qint64 AValue) {
    if (AValue >= 0)
        FBytesToProceed = AValue;
}

void TclResourceStateItem::SetBytesProceed(qint64 AValue) {
    if (AValue >= 0)
        FBytesProceed = AValue;
}

TclResourceStateList::TclResourceStateList() {
    InitStatistic();
}

// The statistics are reset before the check for existing parts, so a restart that keeps its parts
// still measures its speed from now.
void TclResourceStateList::Init(qint64 AThreadCount, qint64 AResourceSize) {
    InitStatistic();
    if (!FItems.empty())
        return;
    FResourceSize = AResourceSize;
    qint64 pos = 0;
    qint64 len = 0;
    for (qint64 i = 0; i < AThreadCount; ++i) {
        TclResourceStateItem *item = Add();
        // The last part takes the remainder: 10 bytes over 3 threads give a quotient of 3 and
        // parts at 0, 3 and 6 with lengths 3, 3 and 4. Without a known size, position and length
        // stay 0 and every part is unbounded.
        if (FResourceSize > 0) {
            const qint64 quotient = FResourceSize / AThreadCount;
            pos = i * quotient;
            len = i < AThreadCount - 1 ? quotient : FResourceSize - pos;
        }
        item->SetResourcePos(pos);
        item->SetBytesToProceed(len);
    }
}

void TclResourceStateList::InitStatistic() {
    for (const auto &item : FItems)
        item->SetStatus(psUnknown);
    FLastStatus = psUnknown;
    FSpeedCount = 0;
    FStartCount = 0;
    FSpeed = 0;
    FElapsedTime = 0;
    // With 600 bytes done at this point and 1000 two seconds later, UpdateStatistic gets 400 / 2 =
    // 200 bytes per second.
    FBytesProceedSinceStart = BytesProceed();
    FStartCount = counterNow();
}

void TclResourceStateList::UpdateProceed(TclResourceStateItem *AItem, qint64 ABytesProceed) {
    if (AItem)
        AItem->FBytesProceed = ABytesProceed;
    // The figures are refreshed before OnChanged is raised, so a handler reads values that include
    // this block.
    UpdateStatistic();
    DoChanged();
}

void TclResourceStateList::UpdateStatus(TclResourceStateItem *AItem, TclProcessStatus AStatus) {
    if (AItem)
        AItem->SetStatus(AStatus);
    else
        FLastStatus = AStatus;
    DoChanged();
}

void TclResourceStateList::UpdateStatistic() {
    // Cleared first, so that the early return below leaves 0 and not a stale rate.
    FSpeed = 0;
    FElapsedTime = 0;
    // A part without bound that is fetched again starts over at 0, below the count this run began with: its
    // new run is measured from where it restarted, so the speed never goes negative.
    FBytesProceedSinceStart = std::min(FBytesProceedSinceStart, BytesProceed());
    const qint64 now = counterNow();
    const qint64 ticks = now - FStartCount;
    // No time has passed since the reset (or the clock is coarse): no rate can be told yet.
    if (ticks <= 0)
        return;
    const long double seconds = ticks / counterFrequency;
    FSpeed = static_cast<double>((BytesProceed() - FBytesProceedSinceStart) / seconds);
    FSpeedCount = now;
    FElapsedTime = static_cast<double>((FSpeedCount - FStartCount) / counterFrequency);
}

void TclResourceStateList::Assign(const TclResourceStateList &ASource) {
    InitStatistic();
    FResourceSize = ASource.FResourceSize;
    // Frees the old parts, so pointers obtained from Items or Add before this call are dead; the
    // copies are new objects owned by this list.
    FItems.clear();
    for (const auto &sourceItem : ASource.FItems) {
        auto item = std::make_unique<TclResourceStateItem>(this);
        item->Assign(*sourceItem);
        FItems.push_back(std::move(item));
    }
    CollectionChanged();
}

TclResourceStateItem *TclResourceStateList::Add() {
    FItems.push_back(std::make_unique<TclResourceStateItem>(this));
    // The list holds its parts by pointer, so this address survives later growth of the vector.
    // OnChanged runs before the caller can fill the part in.
    TclResourceStateItem *item = FItems.back().get();
    CollectionChanged();
    return item;
}

void TclResourceStateList::Delete(int AIndex) {
    if (AIndex < 0 || AIndex >= Count())
        throw std::out_of_range("TclResourceStateList::Delete: index out of range");
    FItems.erase(FItems.begin() + AIndex);
    CollectionChanged();
}

void TclResourceStateList::Clear() {
    FItems.clear();
    CollectionChanged();
}

qint64 TclResourceStateList::BytesProceed() const {
    qint64 sum = 0;
    for (const auto &item : FItems)
        sum += item->BytesProceed();
    return sum;
}

// The first status in the order below that any part has wins: one failed part among successful
// ones gives psFailed. If the parts yield only psSuccess or psUnknown, the list's own status
// decides when it is set, so an error of the whole resource shows even though every part
// succeeded.
TclProcessStatus TclResourceStateList::LastStatus() const {
    TclProcessStatus combined = psUnknown;
    for (const TclProcessStatus candidate : {psProcess, psTerminated, psFailed, psErrors, psSuccess}) {
        const bool found = std::any_of(FItems.begin(), FItems.end(),
                                       [candidate](const auto &item) { return item->Status() == candidate; });
        if (found) {
            combined = candidate;
            break;
        }
    }
    if (combined != psSuccess && combined != psUnknown)
        return combined;
    return FLastStatus != psUnknown ? FLastStatus : combined;
}

// With 1000 bytes in all, 600 done and 200 bytes per second, this gives 400 / 200 = 2 seconds.
double TclResourceStateList::RemainingTime() const {
    if (FResourceSize > 0 && FSpeed > 0)
        return (FResourceSize - BytesProceed()) / FSpeed;
    return 0;
}

// A list left without parts also drops its speed, elapsed time and own status, since they
// described parts that are gone.
void TclResourceStateList::CollectionChanged() {
    if (FItems.empty())
        InitStatistic();
    DoChanged();
}

void TclResourceStateList::DoChanged() {
    if (OnChanged)
        OnChanged(this);
}
