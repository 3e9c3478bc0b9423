#include "transfer/clBlockReports.h"

#include <algorithm>
#include <exception>

namespace {

// Bytes a transfer may have in flight to the base thread. Enough that the base thread wakes once per 16
// blocks of 8 KiB at full speed; a transfer whose reads wait for the network never fills more than a buffer
// or two of it.
constexpr qint32 bytesInFlight = 256 * 1024;
constexpr qint32 maxSlots = 32;

qint32 slotCount(qint32 ABatchSize) {
    return std::clamp(bytesInFlight / std::max(ABatchSize, 1), 2, maxSlots);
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

TclBlockReports::TclBlockReports(TclThreadSynchronizer &ASynchronizer, qint32 ABatchSize, THandler AHandler)
    : FSynchronizer(ASynchronizer), FBatchSize(ABatchSize), FHandler(std::move(AHandler)),
      FSlots(static_cast<size_t>(FHandler ? slotCount(ABatchSize) : 1)),
      FSendAfter(static_cast<qint32>(FSlots.size()) / 2) {}

TclBlockReports::~TclBlockReports() {
    Send();
    while (FInFlight > 0) {
        try {
            WaitForOldest();
        } catch (...) {
        }
    }
}

TclBlockReports::TclSlot &TclBlockReports::SlotAt(qint32 AOffset) {
    std::unique_ptr<TclSlot> &slot = FSlots[static_cast<size_t>((FOldest + AOffset) % qint32(FSlots.size()))];
    if (!slot)
        slot = std::make_unique<TclSlot>(FBatchSize, FHandler);
    return *slot;
}

char *TclBlockReports::NextBuffer() {
    TakeBackHandled();
    if (FInFlight == qint32(FSlots.size())) {
        Send();
        WaitForOldest();
    }
    // With nothing in flight the ring starts again at its first buffer, so a slow transfer touches only that.
    if (FInFlight == 0)
        FOldest = 0;
    return SlotAt(FInFlight).FData.get();
}

void TclBlockReports::Report(qint64 APosition, qint32 ASize) {
    if (!FHandler)
        return;
    TclSlot &slot = SlotAt(FInFlight);
    slot.FPosition = APosition;
    slot.FSize = ASize;
    slot.FData[static_cast<size_t>(ASize)] = '\0';
    slot.FCall.FSynchronizeException = nullptr;
    slot.FCall.FNextPending = nullptr;
    if (FUnsent > 0)
        SlotAt(FInFlight - 1).FCall.FNextPending = &slot.FCall;
    ++FInFlight;
    ++FUnsent;
    if (FUnsent >= FSendAfter)
        Send();
}

void TclBlockReports::Send() {
    if (FUnsent == 0)
        return;
    TclSlot &first = SlotAt(FInFlight - FUnsent);
    TclSlot &last = SlotAt(FInFlight - 1);
    FUnsent = 0;
    FSynchronizer.Post(first.FCall, last.FCall);
}

void TclBlockReports::End() {
    Send();
    while (FInFlight > 0)
        WaitForOldest();
}

void TclBlockReports::TakeBackHandled() {
    while (FInFlight > FUnsent && SlotAt(0).FCall.FCallDone.Wait(0))
        Release();
}

void TclBlockReports::WaitForOldest() {
    SlotAt(0).FCall.FCallDone.Wait(-1);
    Release();
}

void TclBlockReports::Release() {
    const std::exception_ptr thrown = SlotAt(0).FCall.FSynchronizeException;
    FOldest = (FOldest + 1) % qint32(FSlots.size());
    --FInFlight;
    if (thrown)
        std::rethrow_exception(thrown);
}
