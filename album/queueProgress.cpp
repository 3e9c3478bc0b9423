/*
 * Samples every listed download at each update and derives the figures for single items and the
 * whole queue. The watch of an item moves from the previous map into a new one that then replaces
 * it, so items gone from the list drop out.
 */
#include "queueProgress.h"

#include "download/clMultiDownLoader.h"

#include <algorithm>

void TQueueProgress::Clear() {
    FEstimate.Clear();
    FReceived = 0;
    FTotalRate.Clear();
    FWatched.clear();
}

TQueueProgress::TFigures TQueueProgress::Update(qint64 AMilliseconds, const TclDownLoadList &AList,
                                                const std::function<TQueuedState(int AIndex)> &AStateOf) {
    TFigures figures;
    // A copy, because finished items still listed are counted anew at each update; adding them to
    // FEstimate would count them once per call.
    TQueueEstimate estimate = FEstimate;
    QList<TDownloadToCome> toCome;
    std::unordered_map<const TclInternetItem *, TWatched> watched;
    for (int index = 0; index < AList.Count(); ++index) {
        const TclDownLoadItem *item = AList.Items(index);
        const TclResourceStateList &state = item->ResourceState();
        const qint64 bytes = state.BytesProceed();
        figures.bytes += bytes;
        TWatched &watch = watched[item];
        if (const auto seen = FWatched.find(item); seen != FWatched.end()) {
            watch = std::move(seen->second);
            // Only growth counts: readings of 500, 800, 200 and 300 add 0, 300, 0 and 100. A
            // falling total would make FTotalRate start over.
            FReceived += std::max<qint64>(0, bytes - watch.bytes);
        }
        watch.bytes = bytes;
        const TQueuedState queued = AStateOf(index);
        if (queued == qsFinished)
            estimate.Finished(state.ResourceSize());
        if (queued == qsToCome)
            toCome.append({state.ResourceSize(), bytes});
        if (queued != qsToCome || !item->IsBusy()) {
            watch.rate.Clear();
            continue;
        }
        watch.rate.Sample(AMilliseconds, bytes);
        figures.running.append({index, state.ResourceSize(), bytes, watch.rate.Rate()});
    }
    FWatched = std::move(watched);
    FTotalRate.Sample(AMilliseconds, FReceived);
    figures.speed = FTotalRate.Rate();
    figures.secondsLeft = TQueueEstimate::SecondsLeft(estimate.BytesLeft(toCome), figures.speed);
    return figures;
}
