// The window's downloads: queueing tracks, the local file names, the rows of the download list and the
// handlers of the download manager's events.

#include "vtln.h"

#include "MySelectFolder.h"
#include "album/displayFormats.h"
#include "album/downloadFinish.h"
#include "album/downloadQueue.h"
#include "downloadRowSymbols.h"
#include "failureReason.h"

#include "download/clResourceState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

#include <optional>
#include <utility>

namespace {

// The values are lv1's column indexes, so their order is the order of the table's columns.
enum TDownloadColumn { colSymbol, colName, colSize, colProgress, colSpeed };

// Ten refreshes a second: the cells look live, and the list is repainted rarely enough to cost nothing.
constexpr int dataRefreshMilliseconds = 100;

} // namespace

// The data handler only fills FRowCaches and FDataRefresh paints from it, so the cost of painting
// does not grow with the number of data events.
void TForm1::wireDownLoader() {
    FDataRefresh = new QTimer(this);
    FDataRefresh->setInterval(dataRefreshMilliseconds);
    connect(FDataRefresh, &QTimer::timeout, this, &TForm1::ShowPendingData);
    clMdloader1.SetInternetAgent(clhtp1.UserAgent());
    // A download that ends unfinished in any way (a removed row, a crash) is continued when its track is
    // queued again.
    clMdloader1.SetKeepResumeRecords(true);
    clMdloader1.OnIsBusyChanged = [this](TclCustomInternetControl *) { clMdloader1IsBusyChanged(); };
    clMdloader1.OnStatusChanged = [this](TclMultiInternetControl *, TclInternetItem *AItem,
                                         TclProcessStatus AStatus) {
        clMdloader1StatusChanged(AItem, AStatus);
    };
    clMdloader1.OnDataItemProceed = [this](TclMultiInternetControl *, TclInternetItem *AItem,
                                           TclResourceInfo *, TclResourceStateItem *AStateItem, const char *,
                                           qint32 ASize) {
        clMdloader1DataItemProceed(AItem, AStateItem, ASize);
    };
    clMdloader1.OnProcessCompleted = [this](TclMultiInternetControl *, TclInternetItem *AItem) {
        clMdloader1ProcessCompleted(AItem);
    };
    // The error is only kept here, the latest replacing an earlier one; FailureReason reads it
    // when the download's completion turns the row into a failed one.
    clMdloader1.OnError = [this](TclMultiInternetControl *, TclInternetItem *AItem, const QString &AError,
                                 qint32 AErrorCode) {
        FRowCaches[AItem].lastError = {AError, AErrorCode};
    };
}

// An empty result from SelectFolder leaves the folder and its edit field as they were.
void TForm1::btn2Click() {
    const QString folder = SelectFolder(DownloadFolder, this);
    if (folder.isEmpty())
        return;
    DownloadFolder = folder;
    mledt2->setText(DownloadFolder);
}

void TForm1::N1Click() {
    QueueTracks(true);
}

void TForm1::N2Click() {
    QueueTracks(false);
}

// Nothing is queued from an empty track list or while FWaitDepth is above zero. For ASelectedOnly
// a row counts as selected when its title cell, column 1, is.
void TForm1::QueueTracks(bool ASelectedOnly) {
    if (lv2->rowCount() == 0 || FWaitDepth > 0)
        return;
    QList<int> rows;
    for (int row = 0; row < lv2->rowCount(); ++row)
        if (!ASelectedOnly || lv2->item(row, 1)->isSelected())
            rows.append(row);
    if (rows.isEmpty())
        return;
    // With the manager idle, the rows and counts of the last batch make way for the new one. While
    // it is busy the tracks are appended, so running rows stay and FFinishedCount goes on
    // counting.
    if (!clMdloader1.IsBusy())
        ClearDownloads();
    for (const int row : rows)
        AddDownload(lv2->item(row, 0)->text(), lv2->item(row, 1)->text(), lv2->item(row, 2)->text());
}

// Row i of lv1 stands for item i of the manager's list; RowOf depends on that, so the new row goes
// to the end of the table as the item is queued.
void TForm1::AddDownload(const QString &ATrackNumber, const QString &ATitle, const QString &APlayUrl) {
    // With the box checked, track number "03" gives the prefix "03 ".
    const QString prefix = mlsknchckbx1->isChecked() ? ATrackNumber + u' ' : QString();
    // A leftover of this track (a removed row's, a crashed session's) is continued under its own name.
    const TQueuedDownload queued =
        QueueDownload(clMdloader1.DownLoadList(), DownloadFolder, prefix, ATitle, APlayUrl, luContinue);
    TclDownLoadItem *item = queued.item;
    const QString &shownName = queued.shownName;
    const int row = lv1->rowCount();
    lv1->insertRow(row);
    lv1->setItem(row, colSymbol, new QTableWidgetItem(symbolQueued));
    lv1->setItem(row, colName, new QTableWidgetItem(shownName));
    // The numeric cells are created empty now because SetCell, RowSymbol and SetRowToolTip use a
    // cell without testing that it exists.
    for (const int column : {colSize, colProgress, colSpeed}) {
        auto *numeric = new QTableWidgetItem;
        numeric->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lv1->setItem(row, column, numeric);
    }
    // The first entry of the box, index 0, means one thread.
    item->SetThreadCount(mlcbb2->currentIndex() + 1);
    // The index is cast as it stands, so the box's entries must follow the order of
    // TclProcessPriority.
    item->SetPriority(static_cast<TclProcessPriority>(mlcbb3->currentIndex()));
    // Started last: the status handler looks up the row and writes its cells, so both must be in
    // place.
    item->Start(true);
}

// An empty result means there is no new name to show, and the name cell keeps its text.
void TForm1::ResolveNameCollision(TclDownLoadItem *AItem) {
    const QString shownName = MoveToFreeDownloadName(AItem);
    if (!shownName.isEmpty())
        SetCell(RowOf(AItem), colName, shownName);
}

// The result tells the caller whether the row may go: after a failed rename the row stays, already
// marked as failed with the reason.
bool TForm1::FinishLocalFile(TclDownLoadItem *AItem) {
    const TFinishedFile finished = FinishDownloadFile(AItem);
    if (!finished.renamed)
        ShowRowFailed(RowOf(AItem), finished.error);
    return finished.renamed;
}

void TForm1::clMdloader1IsBusyChanged() {
    if (clMdloader1.IsBusy()) {
        RunningCount = 0;
        // Bytes left over from an earlier run would otherwise inflate the first tick's speed.
        for (auto &[item, cache] : FRowCaches)
            cache.bytesThisTick = 0;
        tmr1->start();
        FTickClock.start();
        // Update is given FQueueClock's elapsed time, so the progress figures and the clock must
        // start afresh together.
        FQueueProgress.Clear();
        FQueueClock.start();
        FDataRefresh->start();
    } else {
        tmr1->stop();
        DownSpeed->clear();
        // Hidden, so that the status line's message has its room while nothing runs.
        DownTimeLeft->clear();
        DownTimeLeft->hide();
        FDataRefresh->stop();
        // Data that arrived after the last refresh is still pending, and the stopped timer would
        // not show it any more.
        ShowPendingData();
        ShowDownloadSummary();
    }
}

void TForm1::clMdloader1StatusChanged(TclInternetItem *Item, TclProcessStatus Status) {
    if (Status != psProcess)
        return;
    // Counted before the row is looked up, because clMdloader1ProcessCompleted also counts down
    // whether or not there is a row.
    ++RunningCount;
    const int row = RowOf(Item);
    if (row < 0)
        return;
    SetRowSymbol(row, symbolRunning);
    // This run's speed counts only what this run receives, and an earlier failure is history now.
    TRowCache &cache = FRowCaches[Item];
    cache.bytesThisTick = 0;
    cache.lastError.reset();
    SetRowToolTip(row, QString());
    if (Item->ResourceState().Count() == 0)
        ResolveNameCollision(clMdloader1.DownLoadList().Items(row));
}

// Three pieces arriving between two refreshes add up here and cost one repaint of the row.
void TForm1::clMdloader1DataItemProceed(TclInternetItem *Item, TclResourceStateItem *,
                                        qint32 CurrentDataSize) {
    TRowCache &cache = FRowCaches[Item];
    cache.bytesThisTick += CurrentDataSize;
    cache.dataPending = true;
}

void TForm1::ShowPendingData() {
    for (auto &[item, cache] : FRowCaches)
        if (cache.dataPending)
            ShowData(item, cache);
}

void TForm1::ShowData(const TclInternetItem *AItem, TRowCache &ACache) {
    // Cleared before the row is looked up, so an item without a row is not tried again at every
    // refresh.
    ACache.dataPending = false;
    const int row = RowOf(AItem);
    if (row < 0)
        return;
    const TclResourceStateList &state = AItem->ResourceState();
    const qint64 size = state.ResourceSize();
    // The size is written once, as soon as it is known; until then the cell stays empty and each
    // refresh with new data tests again.
    if (!ACache.sizeShown && size > 0) {
        SetCell(row, colSize, FormatSize(size));
        ACache.sizeShown = true;
    }
    SetCell(row, colProgress, ProgressText(state.BytesProceed(), size));
}

void TForm1::clMdloader1ProcessCompleted(TclInternetItem *Item) {
    const TclProcessStatus status = Item->ResourceState().LastStatus();
    const int row = RowOf(Item);
    if (row >= 0) {
        // A failed row keeps what its download reached.
        if (TRowCache &cache = FRowCaches[Item]; cache.dataPending)
            ShowData(Item, cache);
        // A status other than success, failure or errors leaves the row's symbol as it is.
        if (status == psSuccess) {
            // A file that could not take its finished name stays listed as failed, with the reason.
            if (FinishLocalFile(clMdloader1.DownLoadList().Items(row))) {
                // The size is read before DeleteDownload takes the item out of the list; Item is
                // not used after that.
                FQueueProgress.Finished(Item->ResourceState().ResourceSize());
                DeleteDownload(row);
                // The row of a success is gone, so ShowDownloadSummary can learn of it only from
                // this count.
                ++FFinishedCount;
            }
        } else if (status == psFailed || status == psErrors) {
            ShowRowFailed(row, FailureReason(*Item));
        }
    }
    --RunningCount;
    // The manager turns idle before the last download's completion arrives.
    ShowDownloadSummary();
}

// The measured length of the tick is used instead of the timer's interval, and at least 1 ms, so
// that the division cannot be by zero.
void TForm1::tmr1Timer() {
    // A row's speed is what it received in this tick over the tick's length; the total adds up the rows
    // running now, so a paused or failed row counts for nothing.
    const double seconds = qMax<qint64>(1, FTickClock.restart()) / 1000.0;
    double total = 0;
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    for (int row = 0; row < lv1->rowCount(); ++row) {
        // Every row's count is taken and zeroed, running or not, so that bytes of a stopped row do
        // not turn up in a later tick.
        const qint64 bytes = std::exchange(FRowCaches[list.Items(row)].bytesThisTick, 0);
        if (RowSymbol(row) != symbolRunning)
            continue;
        // 300000 bytes in a tick of 1500 ms give 200000 bytes per second.
        const double speed = static_cast<double>(bytes) / seconds;
        SetCell(row, colSpeed, FormatSpeed(speed));
        total += speed;
    }
    DownSpeed->setText(FormatSpeed(total));
    ShowTimeLeft();
    // The labels' widths may just have changed, so the full message is fitted again to the room
    // that is left.
    if (!FStatusMessage.isEmpty())
        ShowStatusMessage(FStatusMessage);
}

void TForm1::ShowTimeLeft() {
    // Running and queued rows still have data to come; failed and paused ones are passed as
    // qsOther.
    const TQueueProgress::TFigures figures =
        FQueueProgress.Update(FQueueClock.elapsed(), clMdloader1.DownLoadList(), [this](int ARow) {
            const QString symbol = RowSymbol(ARow);
            return symbol == symbolRunning || symbol == symbolQueued ? TQueueProgress::qsToCome
                                                                     : TQueueProgress::qsOther;
        });
    DownTimeLeft->setText(TimeLeftText(figures.secondsLeft));
    DownTimeLeft->show();
}

QString TForm1::TimeLeftText(std::optional<double> ASeconds) {
    return QStringLiteral("剩余 %1").arg(FormatDuration(ASeconds));
}

// The error kept from OnError comes first, then the last entry of the item's own error list, then
// a general text.
QString TForm1::FailureReason(const TclInternetItem &AItem) const {
    std::optional<TclErrorItem> error;
    // Looked up with find, as operator[] would add an entry and cannot be used in a const method.
    if (const auto cache = FRowCaches.find(&AItem); cache != FRowCaches.end())
        error = cache->second.lastError;
    if (!error && AItem.Errors().Count() > 0)
        error = AItem.Errors().Items(AItem.Errors().Count() - 1);
    if (!error)
        return QStringLiteral("下载失败");
    return DownloadFailureReason(error->Text, error->Code);
}

// Besides marking the row, this keeps the text and the item of the failure: ShowDownloadSummary
// appends the text to its summary, and ClearStatusReport compares the item with a requeued one.
void TForm1::ShowRowFailed(int ARow, const QString &AReason) {
    SetRowSymbol(ARow, symbolFailed);
    SetRowToolTip(ARow, AReason);
    // Both values go into one arg call, so a "%2" inside a file name is not taken for a
    // placeholder.
    FStatusFailure = QStringLiteral("“%1”下载失败：%2").arg(lv1->item(ARow, colName)->text(), AReason);
    ShowStatusMessage(FStatusFailure);
    FStatusFailedItem = clMdloader1.DownLoadList().Items(ARow);
    FStatusIsSummary = false;
}

void TForm1::SetRowToolTip(int ARow, const QString &AText) {
    for (int column = 0; column < lv1->columnCount(); ++column)
        lv1->item(ARow, column)->setToolTip(AText);
}

// The index in the manager's list is also the table row; a negative result means that the item has
// no row.
int TForm1::RowOf(const TclInternetItem *AItem) const {
    return clMdloader1.DownLoadList().IndexOf(AItem);
}

QString TForm1::RowSymbol(int ARow) const {
    return lv1->item(ARow, colSymbol)->text();
}

void TForm1::SetRowSymbol(int ARow, const QString &ASymbol) {
    SetCell(ARow, colSymbol, ASymbol);
    // Only a running row has a speed.
    if (ASymbol != symbolRunning)
        SetCell(ARow, colSpeed, QString());
}

void TForm1::SetCell(int ARow, int AColumn, const QString &AText) {
    QTableWidgetItem *cell = lv1->item(ARow, AColumn);
    if (cell->text() != AText)
        cell->setText(AText);
}

// The table row, the cache entry and the list item go together, or the rows below would stand for
// the wrong items. The item is fetched first, while ARow still leads to it. FRowCaches is keyed by
// address, so an entry left behind could be taken for a later item's.
void TForm1::DeleteDownload(int ARow) {
    TclDownLoadItem *item = clMdloader1.DownLoadList().Items(ARow);
    lv1->removeRow(ARow);
    FRowCaches.erase(item);
    clMdloader1.DownLoadList().Delete(item);
}

void TForm1::ClearDownloads() {
    lv1->setRowCount(0);
    FRowCaches.clear();
    clMdloader1.DownLoadList().Clear();
    FFinishedCount = 0;
    // With nullptr the report is dropped whatever it tells, and with it FStatusFailedItem, which
    // may point to an item of the cleared list.
    ClearStatusReport(nullptr);
}
