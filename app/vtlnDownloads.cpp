// The window's downloads: queueing tracks, the local file names, the rows of the download list and the
// handlers of the download manager's events.

#include "vtln.h"

#include "MySelectFolder.h"
#include "album/displayFormats.h"
#include "album/downloadFinish.h"
#include "album/downloadQueue.h"
#include "downloadRowSymbols.h"

#include "download/clResourceState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

namespace {

enum TDownloadColumn { colSymbol, colName, colSize, colProgress, colSpeed };

// Ten refreshes a second: the cells look live, and the list is repainted rarely enough to cost nothing.
constexpr int dataRefreshMilliseconds = 100;

} // namespace

void TForm1::wireDownLoader() {
    FDataRefresh = new QTimer(this);
    FDataRefresh->setInterval(dataRefreshMilliseconds);
    connect(FDataRefresh, &QTimer::timeout, this, &TForm1::ShowPendingData);
    clMdloader1.SetInternetAgent(clhtp1.UserAgent());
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
}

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

void TForm1::QueueTracks(bool ASelectedOnly) {
    if (lv2->rowCount() == 0 || FWaitDepth > 0)
        return;
    QList<int> rows;
    for (int row = 0; row < lv2->rowCount(); ++row)
        if (!ASelectedOnly || lv2->item(row, 1)->isSelected())
            rows.append(row);
    if (rows.isEmpty())
        return;
    if (!clMdloader1.IsBusy())
        ClearDownloads();
    for (const int row : rows)
        AddDownload(lv2->item(row, 0)->text(), lv2->item(row, 1)->text(), lv2->item(row, 2)->text());
}

void TForm1::AddDownload(const QString &ATrackNumber, const QString &ATitle, const QString &APlayUrl) {
    const QString prefix = mlsknchckbx1->isChecked() ? ATrackNumber + u' ' : QString();
    QString shownName;
    TclDownLoadItem *item =
        QueueDownload(clMdloader1.DownLoadList(), DownloadFolder, prefix, ATitle, APlayUrl, shownName);
    const int row = lv1->rowCount();
    lv1->insertRow(row);
    lv1->setItem(row, colSymbol, new QTableWidgetItem(symbolQueued));
    lv1->setItem(row, colName, new QTableWidgetItem(shownName));
    for (const int column : {colSize, colProgress, colSpeed})
        lv1->setItem(row, column, new QTableWidgetItem);
    item->SetThreadCount(mlcbb2->currentIndex() + 1);
    item->SetPriority(static_cast<TclProcessPriority>(mlcbb3->currentIndex()));
    item->Start(true);
}

void TForm1::ResolveNameCollision(TclDownLoadItem *AItem) {
    const QString shownName = MoveToFreeDownloadName(AItem);
    if (!shownName.isEmpty())
        SetCell(RowOf(AItem), colName, shownName);
}

bool TForm1::FinishLocalFile(TclDownLoadItem *AItem) {
    const TFinishedFile finished = FinishDownloadFile(AItem);
    if (!finished.renamed)
        ShowRowFailed(RowOf(AItem), finished.error);
    return finished.renamed;
}

void TForm1::ShowRowFailed(int ARow, const QString &AReason) {
    SetRowSymbol(ARow, symbolFailed);
    lv1->item(ARow, colSymbol)->setToolTip(AReason);
    lv1->item(ARow, colName)->setToolTip(AReason);
}

void TForm1::clMdloader1IsBusyChanged() {
    if (clMdloader1.IsBusy()) {
        RunningCount = 0;
        BytesSinceTick = 0;
        tmr1->start();
        FDataRefresh->start();
    } else {
        tmr1->stop();
        BytesSinceTick = 0;
        DownSpeed->clear();
        FDataRefresh->stop();
        ShowPendingData();
    }
}

void TForm1::clMdloader1StatusChanged(TclInternetItem *Item, TclProcessStatus Status) {
    if (Status != psProcess)
        return;
    ++RunningCount;
    const int row = RowOf(Item);
    if (row < 0)
        return;
    SetRowSymbol(row, symbolRunning);
    if (Item->ResourceState().Count() == 0)
        ResolveNameCollision(clMdloader1.DownLoadList().Items(row));
}

void TForm1::clMdloader1DataItemProceed(TclInternetItem *Item, TclResourceStateItem *,
                                        qint32 CurrentDataSize) {
    BytesSinceTick += CurrentDataSize;
    FRowCaches[Item].dataPending = true;
}

void TForm1::ShowPendingData() {
    for (auto &[item, cache] : FRowCaches)
        if (cache.dataPending)
            ShowData(item, cache);
}

void TForm1::ShowData(const TclInternetItem *AItem, TRowCache &ACache) {
    ACache.dataPending = false;
    const int row = RowOf(AItem);
    if (row < 0)
        return;
    const TclResourceStateList &state = AItem->ResourceState();
    const qint64 size = state.ResourceSize();
    if (!ACache.sizeShown && size > 0) {
        SetCell(row, colSize, FormatSize(size));
        ACache.sizeShown = true;
    }
    SetCell(row, colProgress, ProgressText(state.BytesProceed(), size));
    SetCell(row, colSpeed, FormatSpeed(state.Speed()));
}

void TForm1::clMdloader1ProcessCompleted(TclInternetItem *Item) {
    const TclProcessStatus status = Item->ResourceState().LastStatus();
    const int row = RowOf(Item);
    if (row >= 0) {
        // A failed row keeps what its download reached.
        if (TRowCache &cache = FRowCaches[Item]; cache.dataPending)
            ShowData(Item, cache);
        if (status == psSuccess) {
            // A file that could not take its finished name stays listed as failed, with the reason.
            if (FinishLocalFile(clMdloader1.DownLoadList().Items(row)))
                DeleteDownload(row);
        } else if (status == psFailed || status == psErrors) {
            SetRowSymbol(row, symbolFailed);
        }
    }
    --RunningCount;
}

void TForm1::tmr1Timer() {
    DownSpeed->setText(FormatSpeed(static_cast<double>(BytesSinceTick)));
    BytesSinceTick = 0;
}

int TForm1::RowOf(const TclInternetItem *AItem) const {
    return clMdloader1.DownLoadList().IndexOf(AItem);
}

QString TForm1::RowSymbol(int ARow) const {
    return lv1->item(ARow, colSymbol)->text();
}

void TForm1::SetRowSymbol(int ARow, const QString &ASymbol) {
    SetCell(ARow, colSymbol, ASymbol);
}

void TForm1::SetCell(int ARow, int AColumn, const QString &AText) {
    QTableWidgetItem *cell = lv1->item(ARow, AColumn);
    if (cell->text() != AText)
        cell->setText(AText);
}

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
}
