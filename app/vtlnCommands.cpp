// The download list's commands and the three selectors above it. Rows and items are looked up again after
// every wait: the manager's events during a wait may remove finished rows.

#include "vtln.h"

#include "downloadRowSymbols.h"
#include "showMessage.h"

#include "download/clResourceState.h"
#include "inet/clDCUtils.h"
#include "inet/clDispatchingWait.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

QList<int> TForm1::SelectedDownloadRows() const {
    QList<int> rows;
    for (int row = 0; row < lv1->rowCount(); ++row)
        if (lv1->item(row, 0)->isSelected())
            rows.append(row);
    return rows;
}

QList<int> TForm1::WaitingRows() const {
    QList<int> rows;
    for (int row = 0; row < lv1->rowCount(); ++row)
        if (RowSymbol(row) == symbolQueued && !clMdloader1.DownLoadList().Items(row)->IsBusy())
            rows.append(row);
    return rows;
}

bool TForm1::StartRows(const QList<int> &ARows) {
    for (const int row : ARows) {
        if (RowSymbol(row) == symbolRunning)
            continue;
        const QString before = RowSymbol(row);
        TclDownLoadItem *item = clMdloader1.DownLoadList().Items(row);
        SetRowSymbol(row, symbolQueued);
        try {
            item->Start(true);
        } catch (const EclInternetError &AError) {
            // Its threads are still ending (a pause a moment ago): nothing was queued, so the row keeps
            // what it showed, and the user may try again shortly.
            SetRowSymbol(row, before);
            ShowMessage(windowTitle(), QString::fromStdString(AError.what()));
            return false;
        }
        ClearStatusReport(item);
    }
    return true;
}

void TForm1::RedispatchWaiting() {
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    for (const int row : WaitingRows())
        list.Items(row)->Stop();
    for (const int row : WaitingRows())
        list.Items(row)->Start(true);
}

void TForm1::N3Click() {
    const QList<int> rows = SelectedDownloadRows();
    if (!rows.isEmpty() && StartRows(rows))
        RedispatchWaiting();
}

void TForm1::N4Click() {
    for (const int row : SelectedDownloadRows()) {
        SetRowSymbol(row, symbolPaused);
        clMdloader1.DownLoadList().Items(row)->Stop();
    }
}

void TForm1::N5Click() {
    QList<int> rows;
    for (int row = 0; row < lv1->rowCount(); ++row)
        rows.append(row);
    if (!rows.isEmpty() && StartRows(rows))
        RedispatchWaiting();
}

void TForm1::N6Click() {
    if (lv1->rowCount() == 0)
        return;
    if (clMdloader1.IsBusy()) {
        clMdloader1.Stop();
        WaitDispatching([this] { return !clMdloader1.IsBusy(); });
    }
    for (int row = 0; row < lv1->rowCount(); ++row)
        if (RowSymbol(row) == symbolRunning || RowSymbol(row) == symbolQueued)
            SetRowSymbol(row, symbolPaused);
}

void TForm1::N7Click() {
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    QList<const TclDownLoadItem *> selected;
    for (const int row : SelectedDownloadRows())
        selected.prepend(list.Items(row));
    for (const TclDownLoadItem *item : selected) {
        int row = RowOf(item);
        if (row < 0)
            continue; // finished during an earlier wait of this command
        if (RowSymbol(row) == symbolRunning || item->IsBusy()) {
            SetRowSymbol(row, symbolPaused);
            list.Items(row)->Stop();
            // The item may finish and be freed during the wait: it is only compared, never used, until found.
            WaitDispatching([&] {
                const int index = list.IndexOf(item);
                return index < 0 || !list.Items(index)->IsBusy();
            });
            row = RowOf(item);
            if (row < 0)
                continue;
        }
        DeleteDownload(row);
    }
}

void TForm1::N8Click() {
    if (lv1->rowCount() == 0)
        return;
    N6Click();
    ClearDownloads();
}

void TForm1::lv1DblClick() {
    // A command waiting for downloads to end owns the rows until it returns.
    if (FWaitDepth > 0)
        return;
    const QList<int> rows = SelectedDownloadRows();
    if (rows.isEmpty())
        return;
    const int row = rows.constFirst();
    if (RowSymbol(row) == symbolRunning || RowSymbol(row) == symbolQueued) {
        SetRowSymbol(row, symbolPaused);
        clMdloader1.DownLoadList().Items(row)->Stop();
        return;
    }
    if (StartRows({row}))
        RedispatchWaiting();
}

void TForm1::mlcbb1Change() {
    const qint32 limit = mlcbb1->currentText().toInt();
    FChangingLimit = true;
    UpdateCommandAvailability();
    const auto enableAgain = qScopeGuard([this] {
        FChangingLimit = false;
        UpdateCommandAvailability();
    });
    if (limit == clMdloader1.MaxStartedItems())
        return;
    if (!clMdloader1.IsBusy()) {
        clMdloader1.SetMaxStartedItems(limit);
        return;
    }
    if (limit > RunningCount) {
        clMdloader1.SetMaxStartedItems(limit);
        RedispatchWaiting();
        return;
    }
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    for (const int row : WaitingRows())
        list.Items(row)->Stop();
    QList<const TclDownLoadItem *> demoted;
    for (int demote = RunningCount - limit; demote > 0; --demote) {
        int row = lv1->rowCount() - 1;
        while (row >= 0 && RowSymbol(row) != symbolRunning)
            --row;
        if (row < 0)
            break;
        SetRowSymbol(row, symbolQueued);
        list.Items(row)->Stop();
        demoted << list.Items(row);
    }
    // Another download may end first and bring the count down while a demoted one still ends; that one
    // is queued again below only once it has ended. An idle manager runs nothing: the wait ends then too.
    // The items are only compared until found: one may finish and be freed meanwhile.
    const auto demotedStillEnding = [&] {
        return std::any_of(demoted.cbegin(), demoted.cend(), [&](const TclDownLoadItem *AItem) {
            const int index = list.IndexOf(AItem);
            return index >= 0 && list.Items(index)->IsBusy();
        });
    };
    WaitDispatching(
        [&] { return !clMdloader1.IsBusy() || (RunningCount <= limit && !demotedStillEnding()); });
    clMdloader1.SetMaxStartedItems(limit);
    RedispatchWaiting();
}

void TForm1::mlcbb2Change() {
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    for (int index = 0; index < list.Count(); ++index) {
        TclDownLoadItem *item = list.Items(index);
        // A download split into parts keeps its parts, even while paused.
        if (!item->IsBusy() && item->ResourceState().Count() == 0)
            item->SetThreadCount(mlcbb2->currentIndex() + 1);
    }
}

void TForm1::mlcbb3Change() {
    const TclDownLoadList &list = clMdloader1.DownLoadList();
    for (int index = 0; index < list.Count(); ++index)
        if (!list.Items(index)->IsBusy())
            list.Items(index)->SetPriority(static_cast<TclProcessPriority>(mlcbb3->currentIndex()));
}

void TForm1::UpdateCommandAvailability() {
    const bool available = FWaitDepth == 0;
    for (QMenu *menu : {pm1, pm2})
        for (QAction *action : menu->actions())
            action->setEnabled(available);
    mlcbb1->setEnabled(available && !FChangingLimit);
}

void TForm1::WaitDispatching(const std::function<bool()> &ACondition) {
    ++FWaitDepth;
    UpdateCommandAvailability();
    DispatchingWait(ACondition);
    --FWaitDepth;
    UpdateCommandAvailability();
    if (FWaitDepth == 0 && FCloseRequested) {
        FCloseRequested = false;
        QTimer::singleShot(0, this, [this] {
            if (isVisible())
                close();
        });
    }
}
