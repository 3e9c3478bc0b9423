// The status line's reports: how the downloads of the list ended, and when a report has gone stale. (The
// failure of one download is told by ShowRowFailed, the total speed by the timer.)

#include "vtln.h"

#include "downloadRowSymbols.h"

#include <QStatusBar>
#include <QTableWidget>

void TForm1::ShowDownloadSummary() {
    if (clMdloader1.IsBusy())
        return;
    int failed = 0, paused = 0;
    for (int row = 0; row < lv1->rowCount(); ++row) {
        const QString symbol = RowSymbol(row);
        if (symbol == symbolRunning || symbol == symbolQueued)
            return; // its completion is still on its way
        failed += symbol == symbolFailed;
        paused += symbol == symbolPaused;
    }
    if (FFinishedCount + failed + paused == 0)
        return;
    const QString summary =
        paused == 0 ? QStringLiteral("下载完成：%1 个成功，%2 个失败").arg(FFinishedCount).arg(failed)
                    : QStringLiteral("下载已停止：%1 个成功，%2 个失败，%3 个暂停")
                          .arg(FFinishedCount)
                          .arg(failed)
                          .arg(paused);
    // The last failure stays in view where there is room for it: it may be the download that just ended.
    // (Otherwise its row's tool tip still tells it.)
    const QString withFailure = summary + QStringLiteral("；") + FStatusFailure;
    const bool fits = FStatusLine->fontMetrics().horizontalAdvance(withFailure) <= StatusMessageRoom();
    ShowStatusMessage(FStatusFailedItem && fits ? withFailure : summary);
    FStatusIsSummary = true;
}

int TForm1::StatusMessageRoom() const {
    int room = FStatusLine->contentsRect().width() - 16;
    for (const QWidget *permanent :
         FStatusLine->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!permanent->isHidden())
            room -= qMax(permanent->width(), permanent->minimumSizeHint().width());
    return room;
}

void TForm1::ShowStatusMessage(const QString &AText) {
    const QString shown = FStatusLine->fontMetrics().elidedText(AText, Qt::ElideRight, StatusMessageRoom());
    FStatusLine->setToolTip(shown == AText ? QString() : AText);
    FStatusLine->showMessage(shown);
    FStatusMessage = AText;
}

void TForm1::ClearStatusReport(const TclInternetItem *ARequeued) {
    // The failure's reason goes from the row's tool tip too: the row is no longer failed.
    if (const int row = ARequeued ? RowOf(ARequeued) : -1; row >= 0)
        SetRowToolTip(row, QString());
    if (ARequeued && !FStatusIsSummary && FStatusFailedItem != ARequeued)
        return;
    FStatusLine->clearMessage();
    FStatusLine->setToolTip(QString());
    FStatusMessage.clear();
    FStatusIsSummary = false;
    FStatusFailedItem = nullptr;
    FStatusFailure.clear();
}
