#pragma once
// TForm1: the tool's one window. The album query fills the track list lv2; the download list lv1 with its
// settings and menus is driven by the download manager.

#include "album/albumListing.h"
#include "album/queueProgress.h"
#include "download/clMultiDownLoader.h"
#include "httpkit/clHttp.h"

#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollBar;
class QStatusBar;
class QTableWidget;
class QTimer;
class TclResourceStateItem;

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget *AParent = nullptr);

    // Always ends with "/"; mirrored in mledt2.
    QString DownloadFolder;
    // Downloads that reported psProcess and have not completed yet.
    qint32 RunningCount = 0;

    QFrame *mlpnl1, *mlpnl2, *mlpnl3, *mlpnl4;
    QLabel *mllbl1, *mllbl2, *mllbl3, *mllbl5, *MlSkinLabel1, *DownSpeed;
    // Beside DownSpeed: the time left of every running and queued download while the manager is busy.
    QLabel *DownTimeLeft;
    QLineEdit *mledt1, *mledt2;
    QPushButton *btn1, *btn2;
    QCheckBox *mlsknchckbx1;
    QGroupBox *mlskngrpbx1;
    QComboBox *mlcbb1, *mlcbb2, *mlcbb3;
    QTableWidget *lv1, *lv2;
    QScrollBar *mlsknscrlbr1, *mlsknscrlbr2;
    QMenu *pm1, *pm2;
    QTimer *tmr1;
    TclHttp clhtp1;
    // Row i of lv1 always belongs to item i of its DownLoadList.
    TclMultiDownLoader clMdloader1;

    void FormCreate();
    void FormResize();
    // Says in the status line, for the whole run, that the albums come from the demo server.
    void ShowDemoMode();
    void btn1Click();
    void btn2Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void N5Click();
    void N6Click();
    void N7Click();
    void N8Click();
    void lv1DblClick();
    void mlcbb1Change();
    void mlcbb2Change();
    void mlcbb3Change();
    void tmr1Timer();
    void FormCloseQuery(QObject *ASender, bool &CanClose);

    void clMdloader1IsBusyChanged();
    void clMdloader1StatusChanged(TclInternetItem *Item, TclProcessStatus Status);
    void clMdloader1DataItemProceed(TclInternetItem *Item, TclResourceStateItem *AStateItem,
                                    qint32 CurrentDataSize);
    void clMdloader1ProcessCompleted(TclInternetItem *Item);

    void ResolveNameCollision(TclDownLoadItem *AItem);
    // Whether the finished file took its name; else the row is marked failed with the system's reason.
    bool FinishLocalFile(TclDownLoadItem *AItem);
    void RedispatchWaiting();
    // Marks the row failed and says why, in the row's tool tip and in the status line.
    void ShowRowFailed(int ARow, const QString &AReason);
    // Once no download runs or waits: how many finished, failed and are paused, in the status line.
    void ShowDownloadSummary();

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void closeEvent(QCloseEvent *AEvent) override;

private:
    void createTopPanel();
    void createTrackList();
    void createDownloadArea();
    void createMenus();
    void createKeyboardCommands();
    // Names for assistive technology where a control's text is its value, not what it is.
    void nameControls();
    // The panels of the two lists share the client area's height.
    void placeListPanels();
    void wireDownLoader();

    // Queueing: the rows of lv2 to download, all or the selected ones.
    void QueueTracks(bool ASelectedOnly);
    void AddDownload(const QString &ATrackNumber, const QString &ATitle, const QString &APlayUrl);

    // Download rows.
    struct TRowCache {
        bool sizeShown = false;                // the size cell is written once
        bool dataPending = false;              // data arrived since the cells were last written
        qint64 bytesThisTick = 0;              // received since the last tick of tmr1
        std::optional<TclErrorItem> lastError; // of this run, from the manager's error event
    };
    // -1 when the item is not listed.
    int RowOf(const TclInternetItem *AItem) const;
    // Writes the size, progress and speed cells of the rows whose downloads received data since the last
    // time. The data events only mark their row: a list repainted for every block of 8 KiB would cost more
    // than the transfer, and nobody reads faster than the refresh interval.
    void ShowPendingData();
    void ShowData(const TclInternetItem *AItem, TRowCache &ACache);
    QString RowSymbol(int ARow) const;
    void SetRowSymbol(int ARow, const QString &ASymbol);
    void SetCell(int ARow, int AColumn, const QString &AText);
    void SetRowToolTip(int ARow, const QString &AText);
    // The last error of the item's run as the user reads it: text and code.
    QString FailureReason(const TclInternetItem &AItem) const;
    void DeleteDownload(int ARow);
    void ClearDownloads();
    // Each row not running turns "〓" and its item is started; false (after telling the user) when one was
    // still busy, the rows after it untouched.
    bool StartRows(const QList<int> &ARows);
    QList<int> SelectedDownloadRows() const;
    // The rows showing "〓" whose items are not busy, top to bottom.
    QList<int> WaitingRows() const;

    // Runs the event loop until ACondition holds. Meanwhile the commands that add, remove or restart
    // downloads are disabled, so nothing removes the rows and items the waiting command works on; a close
    // asked for meanwhile is carried out after the wait.
    void WaitDispatching(const std::function<bool()> &ACondition);
    void UpdateCommandAvailability();

    // Where a failed download says why, and how the downloads ended.
    QStatusBar *FStatusLine = nullptr;
    // A start of downloads makes the summary stale, and a row queued again its own failure line; without a
    // row (the list replaced or cleared) every report goes.
    void ClearStatusReport(const TclInternetItem *ARequeued);
    // The width a message has beside the status line's permanent widgets (the total speed, and so on).
    int StatusMessageRoom() const;
    // Shows AText whole where it fits, else cut at the end with the whole text in the line's tool tip.
    void ShowStatusMessage(const QString &AText);
    // The whole text of the message in view, cut again at each tick: the room changes with the window and
    // with the widgets beside it.
    QString FStatusMessage;
    // The failure the status line tells of, and its text: the summary keeps it.
    const TclInternetItem *FStatusFailedItem = nullptr;
    QString FStatusFailure;
    bool FStatusIsSummary = false;
    // Downloads of the listed rows that finished since the list was last replaced or cleared.
    int FFinishedCount = 0;
    std::unordered_map<const TclInternetItem *, TRowCache> FRowCaches;
    QTimer *FDataRefresh = nullptr;
    // Measures the length of each tick of tmr1.
    QElapsedTimer FTickClock;
    // The time left of the queue, from a steady clock started with each busy period.
    void ShowTimeLeft();
    static QString TimeLeftText(std::optional<double> ASeconds);
    TQueueProgress FQueueProgress;
    QElapsedTimer FQueueClock;
    int FWaitDepth = 0;
    bool FChangingLimit = false;
    bool FCloseRequested = false;

    // Album listing steps.
    void AddTrackRows(const QList<AlbumTrack> &ATracks);
    void NumberTrackRows();
    // The number column as wide as the widest number the listing wrote.
    void FitNumberColumn();
    // "解析完成！" with the number of tracks listed, then the pages that could not be listed and the tracks
    // they held.
    static QString ListingCompletionText(const TAlbumListingResult &AResult, int AListed);
};
