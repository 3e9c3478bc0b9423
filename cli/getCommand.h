#pragma once
// "get": downloads the chosen tracks of an album into a folder with the window's rules of naming, queueing
// and finishing. A track whose unfinished file an earlier run left is continued. An interrupt stops every
// download and waits for it; unfinished files stay, with their resume records, for the next run.

#include "cliOptions.h"
#include "madeFolder.h"
#include "progressView.h"

#include "album/albumQuery.h"
#include "album/queueProgress.h"
#include "download/clMultiDownLoader.h"

#include <QElapsedTimer>
#include <QString>

#include <unordered_map>

class QEventLoop;
class TInterruptNotifier;

class TGetCommand {
public:
    TGetCommand(const TCliOptions &AOptions, TInterruptNotifier &AInterrupts);
    // The exit status.
    int Run();

private:
    struct TTrackDownload {
        QString number;
        QString title;
        bool started = false;
        bool ended = false;
        // Another process got to the track first; the download then stops before it makes a file.
        enum { notElsewhere, finishedElsewhere, runningElsewhere } elsewhere = notElsewhere;
        QString lastError;
        qint32 lastErrorCode = 0;
    };

    // The folder, made when missing, with a trailing "/"; empty (after saying why) when it cannot be written.
    QString PreparedFolder();
    // AStatus, for a run that ends before any download: the folders it made go again.
    int EndedWithoutDownloads(int AStatus);
    void Queue(const QList<AlbumTrack> &ATracks, const QString &AFolder);
    // --tries, --retry-wait and --timeout, where given.
    void ApplyTransferOptions();
    void WireEvents();
    void StatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus);
    void ProcessCompleted(TclInternetItem *AItem);
    void Failed(TTrackDownload &ADownload, const QString &AError, qint32 ACode);
    void Interrupt(int ASignal);
    // Unfinished downloads whose files stay for the next run.
    int PartialFilesKept() const;
    void DrawProgress();
    void WaitDispatching(const std::function<bool()> &ACondition);

    const TCliOptions &FOptions;
    TInterruptNotifier &FInterrupts;
    TProgressView FView;
    TMadeFolder FFolder;
    TclMultiDownLoader FControl;
    std::unordered_map<const TclInternetItem *, TTrackDownload> FDownloads;
    int FChosen = 0;
    int FDone = 0; // finished or skipped
    int FFailed = 0;
    int FEnded = 0;
    int FInterruptSignal = 0; // 0: not interrupted
    QEventLoop *FLoop = nullptr;
    // The progress figures and their steady clock.
    QElapsedTimer FClock;
    TQueueProgress FProgress;
};
