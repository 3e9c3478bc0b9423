#include "getCommand.h"

#include "albumTracks.h"
#include "cliText.h"
#include "interruptNotifier.h"
#include "terminal.h"

#include "album/downloadClosing.h"
#include "album/downloadFinish.h"
#include "album/downloadQueue.h"
#include "album/fileNameLimit.h"
#include "album/fileNaming.h"

#include <QDir>
#include <QEventLoop>
#include <QTemporaryFile>
#include <QTimer>

namespace {

constexpr int interruptedStatus = 130;
// At most ten redraws a second: live enough to read, cheap for a terminal over a slow link.
constexpr int redrawMilliseconds = 100;

} // namespace

TGetCommand::TGetCommand(const TCliOptions &AOptions, TInterruptNotifier &AInterrupts)
    : FOptions(AOptions), FInterrupts(AInterrupts), FView(IsOutputTerminal(), AOptions.quiet) {
    ApplyTransferOptions();
}

int TGetCommand::Run() {
    const QString folder = PreparedFolder();
    if (folder.isEmpty())
        return 2;
    // Nothing is on disk while the listing runs: an interrupt ends the program at once.
    const QMetaObject::Connection listingInterrupt = QObject::connect(
        &FInterrupts, &TInterruptNotifier::Interrupted, [] { std::_Exit(interruptedStatus); });
    const TListedAlbum album = ListAlbumTracks(FOptions.albumId);
    QObject::disconnect(listingInterrupt);
    if (!album.listed)
        return 2;
    for (const auto &[first, last] : FOptions.tracks)
        if (last > album.tracks.size()) {
            PrintErrorLine(Cli::tr("--tracks: album %1 has %n track(s)", nullptr, album.tracks.size())
                               .arg(FOptions.albumId));
            return 2;
        }
    QObject::connect(&FInterrupts, &TInterruptNotifier::Interrupted, [this] { Interrupt(); });
    WireEvents();
    Queue(album.tracks, folder);
    if (FEnded < static_cast<int>(FDownloads.size()) && !FInterrupted) {
        QEventLoop loop;
        FLoop = &loop;
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [this] { DrawProgress(); });
        redraw.start(redrawMilliseconds);
        loop.exec();
        FLoop = nullptr;
    }
    FView.Clear();
    if (FInterrupted)
        return interruptedStatus;
    // Nothing will resume a failed download of this run: its partial file goes, so that the next run
    // of the command starts the track afresh under its own name.
    RemoveUnfinishedDownloadFiles(FControl.DownLoadList());
    if (!FOptions.quiet)
        PrintLine(Cli::tr("%1 of %2 track(s) done, %3 failed").arg(FDone).arg(FChosen).arg(FFailed));
    return FFailed == 0 && album.complete ? 0 : 1;
}

QString TGetCommand::PreparedFolder() const {
    QString folder = QDir::cleanPath(
        QDir::current().absoluteFilePath(FOptions.folder.isEmpty() ? QStringLiteral(".") : FOptions.folder));
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // Writing a file is the one test that holds for every reason a folder may refuse (rights, a read-only
    // file system, a file in the way).
    if (!QDir().mkpath(folder)) {
        PrintErrorLine(Cli::tr("cannot write into the folder %1: %2").arg(folder, Cli::tr("not a folder")));
        return QString();
    }
    QTemporaryFile probe(folder + QStringLiteral(".vortlane-cli-XXXXXX"));
    if (!probe.open()) {
        PrintErrorLine(Cli::tr("cannot write into the folder %1: %2").arg(folder, probe.errorString()));
        return QString();
    }
    return folder;
}

void TGetCommand::Queue(const QList<AlbumTrack> &ATracks, const QString &AFolder) {
    const int count = static_cast<int>(ATracks.size());
    const int maxNameBytes = MaxFileNameBytes(AFolder);
    FControl.SetMaxStartedItems(FOptions.jobs);
    QList<TclDownLoadItem *> queued;
    for (int index = 0; index < count; ++index) {
        if (!FOptions.IsTrackChosen(index + 1))
            continue;
        ++FChosen;
        const AlbumTrack &track = ATracks[index];
        const QString number = trackNumberText(index, count);
        const QString prefix = FOptions.numbered ? number + u' ' : QString();
        const QString finished = WithoutFileNameExtension(
            DownloadFileName(AFolder, prefix, track.title, track.playUrl, maxNameBytes).localFile);
        if (!FOptions.overwrite && IsPathOnDisk(finished)) {
            ++FDone;
            FView.Skipped(number, track.title, finished);
            continue;
        }
        QString shownName;
        TclDownLoadItem *item =
            QueueDownload(FControl.DownLoadList(), AFolder, prefix, track.title, track.playUrl, shownName);
        item->SetThreadCount(FOptions.threads);
        TTrackDownload &download = FDownloads[item];
        download.number = number;
        download.title = track.title;
        queued.append(item);
    }
    for (TclDownLoadItem *item : queued)
        item->Start(true);
}

void TGetCommand::ApplyTransferOptions() {
    if (FOptions.tries)
        FControl.SetTryCount(*FOptions.tries);
    // The engine's shortest pause is a millisecond: "no wait" is as near as it gets.
    if (FOptions.retryWaitMilliseconds)
        FControl.SetReconnectAfter(qMax(1, *FOptions.retryWaitMilliseconds));
    if (FOptions.timeoutMilliseconds)
        FControl.SetTimeOut(*FOptions.timeoutMilliseconds);
}

void TGetCommand::WireEvents() {
    FControl.SetInternetAgent(QStringLiteral("vortlane-cli/" VORTLANE_VERSION));
    FControl.OnStatusChanged = [this](TclMultiInternetControl *, TclInternetItem *AItem,
                                      TclProcessStatus AStatus) { StatusChanged(AItem, AStatus); };
    FControl.OnError = [this](TclMultiInternetControl *, TclInternetItem *AItem, const QString &AError,
                              qint32 ACode) {
        TTrackDownload &download = FDownloads[AItem];
        download.lastError = AError;
        download.lastErrorCode = ACode;
    };
    FControl.OnProcessCompleted = [this](TclMultiInternetControl *, TclInternetItem *AItem) {
        ProcessCompleted(AItem);
    };
}

void TGetCommand::StatusChanged(TclInternetItem *AItem, TclProcessStatus AStatus) {
    if (AStatus != psProcess)
        return;
    TTrackDownload &download = FDownloads[AItem];
    // The finished line names the file, whatever name it took.
    if (AItem->ResourceState().Count() == 0)
        (void)MoveToFreeDownloadName(static_cast<TclDownLoadItem *>(AItem));
    if (!download.started) {
        download.started = true;
        FView.Started(download.number, download.title);
    }
}

void TGetCommand::ProcessCompleted(TclInternetItem *AItem) {
    TTrackDownload &download = FDownloads[AItem];
    if (download.ended)
        return;
    const TclProcessStatus status = AItem->ResourceState().LastStatus();
    // A download stopped by an interrupt is no failure: its files go with the others'. One that completed
    // meanwhile still takes its finished name.
    if (FInterrupted && status != psSuccess)
        return;
    download.ended = true;
    ++FEnded;
    if (status == psSuccess) {
        const TFinishedFile finished = FinishDownloadFile(static_cast<TclDownLoadItem *>(AItem));
        if (finished.renamed) {
            ++FDone;
            FView.Finished(download.number, download.title, finished.fileName);
        } else {
            Failed(download, finished.error, 0);
        }
    } else {
        Failed(download, download.lastError.isEmpty() ? Cli::tr("download failed") : download.lastError,
               download.lastErrorCode);
    }
    if (FEnded == static_cast<int>(FDownloads.size()) && FLoop)
        FLoop->quit();
}

void TGetCommand::Failed(TTrackDownload &ADownload, const QString &AError, qint32 ACode) {
    ++FFailed;
    FView.Failed(ADownload.number, ADownload.title, AError, ACode);
}

void TGetCommand::Interrupt() {
    if (FInterrupted)
        return;
    FInterrupted = true;
    FView.Clear();
    CloseDownloads(FControl,
                   [this](const std::function<bool()> &ACondition) { WaitDispatching(ACondition); });
    if (FLoop)
        FLoop->quit();
}

void TGetCommand::WaitDispatching(const std::function<bool()> &ACondition) {
    while (!ACondition())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TGetCommand::DrawProgress() {
    if (!FClock.isValid())
        FClock.start();
    const TclDownLoadList &list = FControl.DownLoadList();
    const TQueueProgress::TFigures figures = FProgress.Update(FClock.elapsed(), list, [&](int AIndex) {
        const TclDownLoadItem *item = list.Items(AIndex);
        if (!FDownloads[item].ended)
            return TQueueProgress::qsToCome;
        return item->ResourceState().LastStatus() == psSuccess ? TQueueProgress::qsFinished
                                                               : TQueueProgress::qsOther;
    });
    QList<TProgressLine> lines;
    for (const TQueueProgress::TRunningFigures &running : figures.running) {
        const TTrackDownload &download = FDownloads[list.Items(running.index)];
        lines.append({download.number, download.title, running.size, running.bytes, running.speed});
    }
    FView.Draw(lines, {FDone, FChosen, figures.bytes, figures.speed, figures.secondsLeft});
}
