#pragma once
// The progress figures of a queue of downloads that both front ends show: the speed of each running
// download, and for the whole queue what came so far, the speed of all together and the time left of
// everything still to come, the downloads waiting for a slot included. Read now and then (a redraw, a
// timer's tick) on the main thread.

#include "album/queueEstimate.h"
#include "album/transferRate.h"

#include <QList>

#include <functional>
#include <optional>
#include <unordered_map>

class TclDownLoadList;
class TclInternetItem;

class TQueueProgress {
public:
    enum TQueuedState {
        qsToCome,   // running or waiting
        qsFinished, // done, and still listed
        qsOther     // failed, stopped, paused: not part of what is still to come
    };

    struct TRunningFigures {
        int index = 0;   // in the list
        qint64 size = 0; // 0 or less: not known yet
        qint64 bytes = 0;
        std::optional<double> speed;
    };

    struct TFigures {
        QList<TRunningFigures> running;
        qint64 bytes = 0; // received by every listed download
        std::optional<double> speed;
        std::optional<double> secondsLeft;
    };

    // A finished download whose item left the list: its size still stands in for unknown ones.
    void Finished(qint64 ASize) { FEstimate.Finished(ASize); }
    // Forgets the finished downloads and the speeds, for a new busy period.
    void Clear();
    // The figures as of AMilliseconds on a steady clock.
    TFigures Update(qint64 AMilliseconds, const TclDownLoadList &AList,
                    const std::function<TQueuedState(int AIndex)> &AStateOf);

private:
    struct TWatched {
        qint64 bytes = 0;
        // While it runs; one that stops running starts afresh when it runs again.
        TTransferRate rate;
    };

    TQueueEstimate FEstimate;
    // What every download received since it was first seen: it only grows, also when finished downloads
    // leave the list.
    qint64 FReceived = 0;
    TTransferRate FTotalRate;
    // The downloads listed at the last update.
    std::unordered_map<const TclInternetItem *, TWatched> FWatched;
};
