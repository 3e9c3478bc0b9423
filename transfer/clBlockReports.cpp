#include "transfer/clBlockReports.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace {

// Bytes a transfer may have in flight to the base thread. Enough that the base thread wakes once per 16
// blocks of 8 KiB at full speed; a transfer whose reads wait for the network never fills more than a buffer
// or two of it.
constexpr qint32 bytesInFlight = 256 * 1024;
constexpr qint32 maxSlots = 32;
// Every transfer may use this many buffers; more only while all transfers together hold fewer than
// sharedBytesLimit in their further buffers. A thousand transfers that outrun the base thread then wait for it
// instead of piling up their blocks (and their memory) in front of it.
constexpr qint32 ownSlots = 2;
constexpr qint64 sharedBytesLimit = 32 * 1024 * 1024;

std::atomic<qint64> sharedBytesInUse{0};

qint32 slotCount(qint32 ABatchSize) {
    return std::clamp(bytesInFlight / std::max(ABatchSize, 1), ownSlots, maxSlots);
}

} // namespace

struct TclBlockReports::TclSlot {
    TclSlot(qint32 ABatchSize, const THandler &AHandler)
        : FData(std::make_unique_for_overwrite<char[]>(static_cast<size_t>(ABatchSize) + 1)),
          FReport([this, &AHandler] { AHandler(FPosition, FData.get(), FSize); }) {}

    std::unique_ptr<char[]> FData;
    qint64 FPosition = 0;
    qint32 FSize = 0;
    std::function<void()> FReport;
    TclSyncCall FCall{FReport};
};

TclBlockReports::TclBlockReports(TclThreadSynchronizer &ASynchronizer, qint32 ABatchSize, TWriter AWriter,
                                 THandler AHandler)
    : FSynchronizer(ASynchronizer), FBatchSize(ABatchSize), FWriter(std::move(AWriter)),
      FHandler(std::move(AHandler)), FCapacity(slotCount(ABatchSize)),
      FInFlightSlots(static_cast<size_t>(FCapacity)) {
    FSlots.reserve(FInFlightSlots.size());
    FFree.reserve(FInFlightSlots.size());
    FUnsentBlocks.reserve(FInFlightSlots.size());
}

TclBlockReports::~TclBlockReports() {
    DropUnsent();
    while (FInFlight > 0) {
        try {
            WaitForOldest();
        } catch (...) {
        }
    }
    KeepSharedSlots(0);
}

TclBlockReports::TclSlot *&TclBlockReports::InFlightAt(qint32 AOffset) {
    return FInFlightSlots[static_cast<size_t>((FOldest + AOffset) % FCapacity)];
}

char *TclBlockReports::NextBuffer() {
    if (!FNext) {
        TakeBackHandled();
        while (!HasRoomForOneMore()) {
            Send();
            // Nothing in flight (no handler posts any): the transfer's own few buffers are free again, and
            // the oldest report would never come.
            if (FInFlight > 0)
                WaitForOldest();
        }
        if (FFree.empty()) {
            FSlots.push_back(std::make_unique<TclSlot>(FBatchSize, FHandler));
            FNext = FSlots.back().get();
        } else {
            // The buffer freed last: a transfer that the network holds back keeps using the same one or two.
            FNext = FFree.back();
            FFree.pop_back();
        }
    }
    return FNext->FData.get();
}

void TclBlockReports::Report(qint64 APosition, qint32 ASize) {
    TclSlot &slot = *FNext;
    FNext = nullptr;
    slot.FPosition = APosition;
    slot.FSize = ASize;
    slot.FData[static_cast<size_t>(ASize)] = '\0';
    slot.FCall.FSynchronizeException = nullptr;
    slot.FCall.FNextPending = nullptr;
    if (FUnsent > 0)
        InFlightAt(FInFlight - 1)->FCall.FNextPending = &slot.FCall;
    InFlightAt(FInFlight) = &slot;
    ++FInFlight;
    ++FUnsent;
    if (FUnsent >= FCapacity / 2)
        Send();
}

void TclBlockReports::Send() {
    if (FUnsent == 0)
        return;
    FUnsentBlocks.clear();
    for (qint32 offset = FInFlight - FUnsent; offset < FInFlight; ++offset) {
        const TclSlot &slot = *InFlightAt(offset);
        FUnsentBlocks.push_back({slot.FData.get(), slot.FSize});
    }
    TclSlot &first = *InFlightAt(FInFlight - FUnsent);
    try {
        FWriter(first.FPosition - first.FSize, FUnsentBlocks);
    } catch (...) {
        DropUnsent();
        throw;
    }
    if (!FHandler) {
        DropUnsent();
        return;
    }
    FUnsent = 0;
    FSynchronizer.Post(first.FCall, InFlightAt(FInFlight - 1)->FCall);
}

void TclBlockReports::DropUnsent() {
    for (; FUnsent > 0; --FUnsent) {
        --FInFlight;
        FFree.push_back(InFlightAt(FInFlight));
    }
    KeepSharedSlots(std::max(0, FInFlight + 1 - ownSlots));
}

void TclBlockReports::End() {
    Send();
    while (FInFlight > 0)
        WaitForOldest();
}

void TclBlockReports::TakeBackHandled() {
    while (FInFlight > FUnsent && InFlightAt(0)->FCall.FCallDone.Wait(0))
        Release();
}

void TclBlockReports::WaitForOldest() {
    InFlightAt(0)->FCall.FCallDone.Wait(-1);
    Release();
}

bool TclBlockReports::HasRoomForOneMore() {
    if (FInFlight == FCapacity)
        return false;
    const qint32 sharedNeeded = FInFlight + 1 - ownSlots;
    if (sharedNeeded <= FSharedSlots)
        return true;
    const qint64 slotBytes = FBatchSize + 1;
    if (sharedBytesInUse.fetch_add(slotBytes, std::memory_order_relaxed) + slotBytes > sharedBytesLimit) {
        sharedBytesInUse.fetch_sub(slotBytes, std::memory_order_relaxed);
        return false;
    }
    ++FSharedSlots;
    return true;
}

void TclBlockReports::KeepSharedSlots(qint32 ACount) {
    if (FSharedSlots <= ACount)
        return;
    sharedBytesInUse.fetch_sub(qint64(FSharedSlots - ACount) * (FBatchSize + 1), std::memory_order_relaxed);
    FSharedSlots = ACount;
}

void TclBlockReports::Release() {
    TclSlot *const slot = InFlightAt(0);
    FOldest = (FOldest + 1) % FCapacity;
    --FInFlight;
    FFree.push_back(slot);
    // The buffer that NextBuffer hands out next counts as held.
    KeepSharedSlots(std::max(0, FInFlight + 1 - ownSlots));
    if (slot->FCall.FSynchronizeException)
        std::rethrow_exception(slot->FCall.FSynchronizeException);
}
