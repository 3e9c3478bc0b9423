#pragma once
// "get": downloads the chosen tracks of an album into a folder with the window's rules of naming, queueing,
// finishing and closing. An interrupt ends the run as the window's close does: every download is stopped
// and waited for, the files of unfinished ones are removed, finished files stay.

#include "cliOptions.h"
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
        QString lastError;
        qint32 lastErrorCode = 0;
    };

    // The folder, made when missing, with a trailing "/"; empty (after saying why) when it cannot be written.
    QString PreparedFolder() const;
    void Queue(const QList<AlbumTrack> &ATracks, const QString &AFolder);
    // --tries, --retry-wait and --timeout, where given.
    void ApplyTransferOptions();
    void WireEvents();
    void StatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus);
    void ProcessCompleted(TclInternetItem *AItem);
    void Failed(TTrackDownload &ADownload, const QString &AError, qint32 ACode);
    void Interrupt();
    void DrawProgress();
    void WaitDispatching(const std::function<bool()> &ACondition);

    const TCliOptions &FOptions;
    TInterruptNotifier &FInterrupts;
    TProgressView FView;
    TclMultiDownLoader FControl;
    std::unordered_map<const TclInternetItem *, TTrackDownload> FDownloads;
    int FChosen = 0;
    int FDone = 0; // finished or skipped
    int FFailed = 0;
    int FEnded = 0;
    bool FInterrupted = false;
    QEventLoop *FLoop = nullptr;
    // The progress figures and their steady clock.
    QElapsedTimer FClock;
    TQueueProgress FProgress;
};
