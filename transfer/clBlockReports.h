#pragma once
// The data blocks a threader has read, on their way into its stream and to its base thread.
//
// Each block is read into a buffer of its own. The blocks read since the last hand-over are written with one
// gathered write and then reported to the base thread in one batch, so the threader goes on reading while the
// base thread handles the earlier ones, and a small batch size costs neither a write nor a wake-up per block.
// A hand-over comes after a batch of blocks and before the threader waits for anything else (the network, a
// full set of buffers, the end), so no block is held back while the threader idles. A block is reported only
// once it is written; reports are handled in order, each buffer stays untouched until its report has been
// handled, and every report has been handled when End returns.

#include "transfer/clStream.h"

#include "inet/clSyncUtils.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <span>
#include <vector>

class TclBlockReports {
public:
    // Runs on the base thread for each block: its data end at APosition in the resource; AData holds ASize
    // bytes and a zero byte after them.
    using THandler = std::function<void(qint64 APosition, char *AData, qint32 ASize)>;
    // Runs on the threader for each hand-over: stores the blocks one after the other from APosition, or
    // throws.
    using TWriter = std::function<void(qint64 APosition, std::span<const TclWriteBlock> ABlocks)>;

    // Without a handler blocks are only written, and nothing is reported.
    TclBlockReports(TclThreadSynchronizer &ASynchronizer, qint32 ABatchSize, TWriter AWriter, THandler AHandler);
    // Drops the blocks not handed over yet, unwritten and unreported, and waits until the reports in flight
    // have been handled (their buffers go with this object); what a handler threw then is dropped: the
    // threader is leaving with an error of its own.
    ~TclBlockReports();
    TclBlockReports(const TclBlockReports &) = delete;
    TclBlockReports &operator=(const TclBlockReports &) = delete;

    // The buffer for the next block: the batch size and one byte more. Waits when every buffer is in flight.
    // Throws what an earlier report's handler threw.
    char *NextBuffer();
    // Takes the block read into the buffer NextBuffer gave, which ends at APosition of the resource.
    void Report(qint64 APosition, qint32 ASize);
    // Writes the blocks taken since the last hand-over and hands their reports to the base thread. Throws
    // what the writer threw; those blocks are then dropped.
    void Send();
    // Sends what is left and waits until every report has been handled; throws what the writer or a handler
    // threw.
    void End();

private:
    struct TclSlot;

    // The reported block AOffset places after the oldest one still in flight.
    TclSlot *&InFlightAt(qint32 AOffset);
    // Frees the buffers of the blocks not handed over yet.
    void DropUnsent();
    // Frees the oldest buffers whose reports have been handled, without waiting.
    void TakeBackHandled();
    void WaitForOldest();
    // The oldest report has been handled: its buffer is free again.
    void Release();
    // Whether one more buffer may be used now: fewer than the capacity are in flight, and beyond a transfer's
    // own few, the process-wide allowance grants it.
    bool HasRoomForOneMore();
    // Gives back to the process-wide allowance what this transfer holds beyond ACount further buffers.
    void KeepSharedSlots(qint32 ACount);

    TclThreadSynchronizer &FSynchronizer;
    const qint32 FBatchSize;
    const TWriter FWriter;
    const THandler FHandler;
    const qint32 FCapacity;
    // Every buffer made so far, each on first need: a transfer that the network holds back makes one or two.
    std::vector<std::unique_ptr<TclSlot>> FSlots;
    std::vector<TclSlot *> FFree;
    // The buffer NextBuffer gave and no report has taken yet.
    TclSlot *FNext = nullptr;
    // A ring of the reported blocks whose buffers are not free yet, oldest first; the newest FUnsent of them
    // are not handed over yet.
    std::vector<TclSlot *> FInFlightSlots;
    qint32 FOldest = 0;
    qint32 FInFlight = 0;
    qint32 FUnsent = 0;
    // The gathered write of a hand-over.
    std::vector<TclWriteBlock> FUnsentBlocks;
    // Buffers beyond the transfer's own few, granted by the process-wide allowance.
    qint32 FSharedSlots = 0;
};
