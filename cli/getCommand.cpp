/*
 * Carries one download command from the folder check to the exit status. Run lists the album,
 * checks the chosen numbers against it, queues the tracks and then sits in a nested event loop
 * while the engine's callbacks move each download on. The callbacks, the redraw timer and the
 * interrupt share FDownloads, keyed by the engine's item, and the counters FDone, FFailed and
 * FEnded. The loop ends when FEnded reaches the size of FDownloads or when a signal has stopped
 * the downloads.
 */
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

// At most ten redraws a second: live enough to read, cheap for a terminal over a slow link.
constexpr int redrawMilliseconds = 100;

// Shared by Queue, which sees the other process beforehand, and ProcessCompleted, for a track
// taken while it waited its turn.
QString HeldElsewhereText() {
    return Cli::tr("another process is downloading this track into the folder");
}

} // namespace

TGetCommand::TGetCommand(const TCliOptions &AOptions, TInterruptNotifier &AInterrupts)
    : FOptions(AOptions), FInterrupts(AInterrupts), FView(IsOutputTerminal(), AOptions.quiet) {
    ApplyTransferOptions();
}

// Status 2 means the run could not begin (folder, listing, a --tracks number beyond the album), 1
// that a page of the listing or a track failed, and 128 plus the signal's number that it was
// interrupted.
int TGetCommand::Run() {
    const QString folder = PreparedFolder();
    // PreparedFolder has printed the reason already.
    if (folder.isEmpty())
        return 2;
    // Nothing is on disk while the listing runs: an interrupt ends the program at once.
    const QMetaObject::Connection listingInterrupt =
        QObject::connect(&FInterrupts, &TInterruptNotifier::Interrupted,
                         [](int ASignal) { std::_Exit(TInterruptNotifier::ExitStatus(ASignal)); });
    const TListedAlbum album = ListAlbumTracks(FOptions.albumId);
    // Left connected, this handler would run before the one connected further down and end the
    // process without stopping the downloads.
    QObject::disconnect(listingInterrupt);
    if (!album.listed)
        return EndedWithoutDownloads(2);
    // Only the upper end of a range is compared: with 45 tracks listed, a range from 40 to 50 ends
    // the run, since 50 > 45, before anything is queued.
    for (const auto &[first, last] : FOptions.tracks)
        if (last > album.tracks.size()) {
            PrintErrorLine(Cli::tr("--tracks: album %1 has %n track(s)", nullptr, album.tracks.size())
                               .arg(FOptions.albumId));
            return EndedWithoutDownloads(2);
        }
    // The tracks after a missing page move up: a number would choose another track than the one meant.
    if (!album.failedPages.isEmpty() && !FOptions.tracks.isEmpty()) {
        PrintErrorLine(Cli::tr("--tracks: nothing downloaded, since page(s) %1 of the listing failed and the "
                               "track numbers after them are not known")
                           .arg(album.FailedPagesText()));
        return EndedWithoutDownloads(1);
    }
    QObject::connect(&FInterrupts, &TInterruptNotifier::Interrupted,
                     [this](int ASignal) { Interrupt(ASignal); });
    // The callbacks must be in place before Queue starts the items, or early reports would be lost
    // and FEnded would fall short.
    WireEvents();
    Queue(album.tracks, folder);
    // With every chosen track skipped both counts are 0, and with every download over they are
    // equal: either way nothing would be left to quit the loop.
    if (FEnded < static_cast<int>(FDownloads.size()) && FInterruptSignal == 0) {
        QEventLoop loop;
        FLoop = &loop;
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [this] { DrawProgress(); });
        redraw.start(redrawMilliseconds);
        loop.exec();
        // The loop is a local of this block: no later callback may reach it through the pointer.
        FLoop = nullptr;
    }
    FView.Clear();
    // Unfinished downloads keep their files and resume records, whatever ended them: the next run of the
    // command continues them.
    if (FInterruptSignal != 0) {
        // On the error stream: a signal of a closed pipe leaves no other.
        PrintErrorLine(Cli::tr("interrupted: %1 finished, %2 partial kept — run the same command to continue")
                           .arg(FDone)
                           .arg(PartialFilesKept()));
        return TInterruptNotifier::ExitStatus(FInterruptSignal);
    }
    if (!FOptions.quiet)
        PrintLine(Cli::tr("%1 of %2 track(s) done, %3 failed").arg(FDone).arg(FChosen).arg(FFailed));
    // A lost page alone rules out 0: its tracks were never queued, so FFailed does not know of
    // them.
    return FFailed == 0 && album.failedPages.isEmpty() ? 0 : 1;
}

QString TGetCommand::PreparedFolder() {
    QString folder = QDir::cleanPath(
        QDir::current().absoluteFilePath(FOptions.folder.isEmpty() ? QStringLiteral(".") : FOptions.folder));
    if (!FFolder.Make(folder)) {
        PrintErrorLine(FFolder.Error());
        return QString();
    }
    // cleanPath drops a trailing slash except at the root, which would get a second one without
    // this test.
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // Writing a file is the one test that holds for every reason a folder may refuse (rights, a read-only
    // file system).
    QTemporaryFile probe(folder + QStringLiteral(".vortlane-cli-XXXXXX"));
    if (!probe.open()) {
        PrintErrorLine(Cli::tr("cannot write into the folder %1: %2").arg(folder, probe.errorString()));
        // Run returns at once on an empty folder name, without EndedWithoutDownloads, so the
        // folders made are taken back here.
        FFolder.RemoveEmpty();
        return QString();
    }
    return folder;
}

int TGetCommand::EndedWithoutDownloads(int AStatus) {
    FFolder.RemoveEmpty();
    return AStatus;
}

// Sorts each chosen track into skipped, failed at once, or queued with an entry in FDownloads. The
// items start only after the loop, so that the callbacks find every entry filled in and FEnded is
// not compared with a half-built map.
void TGetCommand::Queue(const QList<AlbumTrack> &ATracks, const QString &AFolder) {
    const int count = static_cast<int>(ATracks.size());
    const int maxNameBytes = MaxFileNameBytes(AFolder);
    FControl.SetMaxStartedItems(FOptions.jobs);
    QList<TclDownLoadItem *> toStart;
    for (int index = 0; index < count; ++index) {
        if (!FOptions.IsTrackChosen(index + 1))
            continue;
        // Counted ahead of the skip and the failure below, so that the summary's total covers
        // those tracks too.
        ++FChosen;
        const AlbumTrack &track = ATracks[index];
        const QString number = trackNumberText(index, count);
        const QString prefix = FOptions.numbered ? number + u' ' : QString();
        // A download runs under a name with an extra extension; without it, this is the name a
        // completed track has on disk.
        const QString finished = WithoutFileNameExtension(
            DownloadFileName(AFolder, prefix, track.title, track.playUrl, maxNameBytes).localFile);
        // A skipped track counts as done but gets no entry in FDownloads, so the loop does not
        // wait for it.
        if (!FOptions.overwrite && IsPathOnDisk(finished)) {
            ++FDone;
            FView.Skipped(number, track.title, finished);
            continue;
        }
        const TQueuedDownload download =
            QueueDownload(FControl.DownLoadList(), AFolder, prefix, track.title, track.playUrl,
                          FOptions.continueDownloads ? luContinue : luStartOver);
        // Fetching it again beside the other process's file would leave the track twice.
        if (download.heldElsewhere && !download.continued) {
            // The item has to leave the engine's list too: DrawProgress would give it an empty
            // entry in FDownloads, which never ends, and FEnded could not reach the map's size.
            FControl.DownLoadList().Delete(download.item);
            ++FFailed;
            FView.Failed(number, track.title, HeldElsewhereText(), 0);
            continue;
        }
        TclDownLoadItem *item = download.item;
        item->SetThreadCount(FOptions.threads);
        TTrackDownload &shown = FDownloads[item];
        shown.number = number;
        shown.title = track.title;
        toStart.append(item);
    }
    for (TclDownLoadItem *item : toStart)
        item->Start(true);
}

// An option that was not given leaves the engine's own setting as it is.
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
    // The next run needs these records to continue the partial files, as the message after an
    // interrupt promises.
    FControl.SetKeepResumeRecords(true);
    FControl.OnStatusChanged = [this](TclMultiInternetControl *, TclInternetItem *AItem,
                                      TclProcessStatus AStatus) { StatusChanged(AItem, AStatus); };
    FControl.OnError = [this](TclMultiInternetControl *, TclInternetItem *AItem, const QString &AError,
                              qint32 ACode) {
        // Only noted here, not counted: the engine may try again, and ProcessCompleted reports the
        // last error if the track fails in the end.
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
    auto *item = static_cast<TclDownLoadItem *>(AItem);
    TTrackDownload &download = FDownloads[AItem];
    // A download that already has state or a file of its own passes by: its name must not change
    // any more.
    if (item->ResourceState().Count() == 0 && !item->OwnsLocalFile()) {
        // Another run into this folder may have finished or begun the track since it was queued: a second
        // copy under "（n）" would be no use to anybody.
        if (!FOptions.overwrite && IsPathOnDisk(WithoutFileNameExtension(item->LocalFile())))
            download.elsewhere = TTrackDownload::finishedElsewhere;
        else if (InspectLeftover(item->LocalFile(), item->URL()) == lsHeldElsewhere)
            download.elsewhere = TTrackDownload::runningElsewhere;
        // The mark is set before the stop because ProcessCompleted reads it to report a skip or a
        // held track instead of the last error.
        if (download.elsewhere != TTrackDownload::notElsewhere) {
            item->Stop();
            return;
        }
        // The finished line names the file, whatever name it took.
        (void)MoveToFreeDownloadName(item);
    }
    // The flag keeps this to one line per track, however often the item enters the state.
    if (!download.started) {
        download.started = true;
        FView.Started(download.number, download.title);
    }
}

// Settles a track as skipped, finished or failed, once. Without the test of ended, a repeated
// report would raise FEnded again, and the loop could end early or miss the equality at the end.
void TGetCommand::ProcessCompleted(TclInternetItem *AItem) {
    TTrackDownload &download = FDownloads[AItem];
    if (download.ended)
        return;
    const TclProcessStatus status = AItem->ResourceState().LastStatus();
    // A download stopped by an interrupt is no failure: its file stays for the next run. One that completed
    // meanwhile still takes its finished name.
    if (FInterruptSignal != 0 && status != psSuccess)
        return;
    download.ended = true;
    ++FEnded;
    // The marks are tested before the status, since a download stopped for such a reason has no
    // success to show.
    if (download.elsewhere == TTrackDownload::finishedElsewhere) {
        ++FDone;
        FView.Skipped(download.number, download.title, WithoutFileNameExtension(AItem->LocalFile()));
    } else if (download.elsewhere == TTrackDownload::runningElsewhere) {
        Failed(download, HeldElsewhereText(), 0);
    } else if (status == psSuccess) {
        // A complete transfer is not yet a finished track: if the file cannot take its final name,
        // the track counts as failed.
        const TFinishedFile finished = FinishDownloadFile(static_cast<TclDownLoadItem *>(AItem));
        if (finished.renamed) {
            ++FDone;
            FView.Finished(download.number, download.title, finished.fileName);
        } else {
            Failed(download, finished.error, 0);
        }
    } else {
        Failed(download, download.lastError, download.lastErrorCode);
    }
    // FLoop is null while Queue is still running; Run makes the same comparison before it enters
    // the loop.
    if (FEnded == static_cast<int>(FDownloads.size()) && FLoop)
        FLoop->quit();
}

void TGetCommand::Failed(TTrackDownload &ADownload, const QString &AError, qint32 ACode) {
    ++FFailed;
    FView.Failed(ADownload.number, ADownload.title, AError, ACode);
}

void TGetCommand::Interrupt(int ASignal) {
    if (FInterruptSignal != 0)
        return;
    // Stored before the stop, because ProcessCompleted may be called during it and must see the
    // signal to leave unfinished downloads uncounted.
    FInterruptSignal = ASignal;
    FView.Clear();
    // Events may be dispatched during the wait, the redraw timer's among them, which is why Run
    // clears the view once more after the loop.
    StopDownloads(FControl, [this](const std::function<bool()> &ACondition) { WaitDispatching(ACondition); });
    if (FLoop)
        FLoop->quit();
}

// A queued item that never got as far as a file owns none and is left out of the count.
int TGetCommand::PartialFilesKept() const {
    int kept = 0;
    for (int index = 0; index < FControl.DownLoadList().Count(); ++index) {
        const TclDownLoadItem *item = FControl.DownLoadList().Items(index);
        if (item->ResourceState().LastStatus() != psSuccess && item->OwnsLocalFile())
            ++kept;
    }
    return kept;
}

// Sleeps between events instead of spinning. The condition has to become true through an event,
// for nothing else wakes the wait.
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
        // A track that has not ended is to come, whether it waits or runs; once ended, only a
        // successful transfer makes it finished.
        if (!FDownloads[item].ended)
            return TQueueProgress::qsToCome;
        return item->ResourceState().LastStatus() == psSuccess ? TQueueProgress::qsFinished
                                                               : TQueueProgress::qsOther;
    });
    QList<TProgressLine> lines;
    // The index counts in the engine's list, not in the album, as skipped tracks are missing
    // there; the entry in FDownloads gives back the album number.
    for (const TQueueProgress::TRunningFigures &running : figures.running) {
        const TTrackDownload &download = FDownloads[list.Items(running.index)];
        lines.append({download.number, download.title, running.size, running.bytes, running.speed});
    }
    FView.Draw(lines, {FDone, FChosen, figures.bytes, figures.speed, figures.secondsLeft});
}
