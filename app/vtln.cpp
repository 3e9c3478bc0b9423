#include "vtln.h"

#include "ElidedComboBox.h"
#include "MlSkinFrameResizer.h"
#include "MlSkinStyle.h"
#include "MlSkinTitleBar.h"
#include "album/albumApiHost.h"
#include "album/albumListing.h"
#include "album/displayFormats.h"
#include "anchors.h"
#include "defaultDownloadFolder.h"
#include "keyboardCommands.h"
#include "scrollBarLink.h"
#include "showMessage.h"
#include "uMlSkinMessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>

namespace {

const QString caption = QStringLiteral("VortlaneFM专辑下载工具");
const QString title = QStringLiteral("VortlaneFM专辑下载工具（仅能获取免费的专辑音频）");
const QString userAgent =
    QStringLiteral("Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                   "Gecko) Chrome/70.0.3538.110 Safari/537.36");
constexpr QSize clientSize(584, 587);
constexpr int statusLineHeight = 20;
constexpr int topPanelHeight = 65;
constexpr int trackPanelDesignHeight = 287 - statusLineHeight;
constexpr int downloadPanelDesignHeight = 235;
// The track list's panel at the window's minimum height: its header and about three rows.
constexpr int minimumTrackListHeight = 100;
constexpr int frameWidth = MlSkinFrameResizer::edgeWidth;
constexpr int allSides = akLeft | akTop | akRight | akBottom;
constexpr int numberColumnDesignWidth = 35;

// The widest speed text: speeds stay below 1,024 of their unit.
QString widestSpeedText() {
    return FormatSpeed(1023.99 * 1024 * 1024);
}

template <class TWidget>
TWidget *placed(QWidget *AParent, const char *AName, const QRect &ARect, int AAnchors = akLeft | akTop) {
    auto *widget = new TWidget(AParent);
    widget->setObjectName(QString::fromLatin1(AName));
    AnchorChild(widget, ARect, AAnchors);
    return widget;
}

QLabel *label(QWidget *AParent, const char *AName, const QString &AText, const QPoint &APosition) {
    auto *created = new QLabel(AText, AParent);
    created->setObjectName(QString::fromLatin1(AName));
    AnchorChild(created, QRect(APosition, created->sizeHint()));
    return created;
}

// ADesignRect of the control right of ALabel, its left edge moved past the label where the label's text
// needs more room than the design gave it (the CJK glyphs here are wider than on the design's system).
QRect besideLabel(const QLabel *ALabel, const QRect &ADesignRect) {
    QRect rect = ADesignRect;
    rect.setLeft(qMax(rect.left(), ALabel->geometry().right() + 2));
    return rect;
}

// Without anchors the panel stays where it is put until its owner places it again.
QFrame *panel(QWidget *AParent, const char *AName, const QRect &ARect, int AAnchors = 0) {
    auto *created = new QFrame(AParent);
    created->setObjectName(QString::fromLatin1(AName));
    created->setProperty("mlSkinPanel", true);
    if (AAnchors != 0)
        AnchorChild(created, ARect, AAnchors);
    else
        created->setGeometry(ARect);
    return created;
}

// The controls of the download toolbar sit side by side in their design order, each as wide as its
// content: the CJK glyphs are wider than on the design's system, so the design's places would not fit.
ElidedComboBox *selector(QWidget *AParent, const char *AName, const QStringList &AItems, int AIndex) {
    auto *created = new ElidedComboBox(AParent);
    created->setObjectName(QString::fromLatin1(AName));
    created->addItems(AItems);
    created->setCurrentIndex(AIndex);
    created->setMaxVisibleItems(10);
    created->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return created;
}

QLabel *stripLabel(QWidget *AParent, const char *AName, const QString &AText) {
    auto *created = new QLabel(AText, AParent);
    created->setObjectName(QString::fromLatin1(AName));
    return created;
}

// AGroups left to right: the controls of a group (a label and its selector) close together, the groups
// apart. Room to spare stays empty at the right: a selector wider than its content only looks broken.
void layOutStrip(QWidget *AStrip, const QList<QList<QWidget *>> &AGroups) {
    auto *layout = new QHBoxLayout(AStrip);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->setSpacing(2);
    for (int group = 0; group < AGroups.size(); ++group) {
        if (group > 0)
            layout->addSpacing(8);
        for (QWidget *control : AGroups[group])
            layout->addWidget(control);
    }
    layout->addStretch(1);
}

// A report-style list: grid lines, several whole rows selectable, not editable, the given columns.
QTableWidget *reportList(QWidget *AParent, const char *AName, const QRect &ARect,
                         const QList<std::pair<QString, int>> &AColumns) {
    auto *list = placed<QTableWidget>(AParent, AName, ARect, allSides);
    list->setColumnCount(static_cast<int>(AColumns.size()));
    QHeaderView *header = list->horizontalHeader();
    header->setMinimumSectionSize(0);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    for (int column = 0; column < AColumns.size(); ++column) {
        list->setHorizontalHeaderItem(column, new QTableWidgetItem(AColumns[column].first));
        header->resizeSection(column, AColumns[column].second);
    }
    list->verticalHeader()->hide();
    list->verticalHeader()->setDefaultSectionSize(20);
    list->setShowGrid(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setWordWrap(false);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Tab leaves the list for the next control; the arrows move within it.
    list->setTabKeyNavigation(false);
    return list;
}

// The width of a list column whose cells show AText whole.
int cellWidthFor(const QTableWidget *AList, const QString &AText) {
    const int margin = AList->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, AList) + 1;
    return AList->fontMetrics().horizontalAdvance(AText) + 2 * margin + 1; // and the grid line
}

QScrollBar *linkedScrollBar(QTableWidget *AList, const char *AName) {
    const QRect listRect = AList->geometry();
    auto *bar = placed<QScrollBar>(AList->parentWidget(), AName,
                                   QRect(listRect.right() + 1, listRect.top(), 10, listRect.height()),
                                   akTop | akRight | akBottom);
    bar->setOrientation(Qt::Vertical);
    LinkScrollBar(AList, bar);
    return bar;
}

} // namespace

TForm1::TForm1(QWidget *AParent) : QWidget(AParent) {
    setObjectName(QStringLiteral("Form1"));
    ApplyMlSkin(this);
    setWindowTitle(caption);
    resize(clientSize.width() + 2 * frameWidth,
           clientSize.height() + MlSkinTitleBar::barHeight + 2 * frameWidth);
    new MlSkinFrameResizer(this);
    AnchorChild(new MlSkinTitleBar(title, true, this),
                QRect(frameWidth, frameWidth, clientSize.width(), MlSkinTitleBar::barHeight),
                akLeft | akTop | akRight);
    auto *client = placed<QWidget>(
        this, "client", QRect(QPoint(frameWidth, frameWidth + MlSkinTitleBar::barHeight), clientSize),
        allSides);
    mlpnl1 = panel(client, "mlpnl1", QRect(0, 0, 584, topPanelHeight), akLeft | akTop | akRight);
    // Placed by placeListPanels, not by anchors: their share of the height depends on the height.
    mlpnl3 = panel(client, "mlpnl3", QRect(0, topPanelHeight, 584, trackPanelDesignHeight));
    mlpnl2 = panel(client, "mlpnl2",
                   QRect(0, topPanelHeight + trackPanelDesignHeight, 584, downloadPanelDesignHeight));
    FStatusLine = placed<QStatusBar>(client, "statusLine",
                                     QRect(0, clientSize.height() - statusLineHeight, 584, statusLineHeight),
                                     akLeft | akRight | akBottom);
    FStatusLine->setSizeGripEnabled(false);
    createTopPanel();
    createTrackList();
    createDownloadArea();
    createMenus();
    createKeyboardCommands();
    nameControls();
    // Smaller, the top controls would slide under the download toolbar and the track list would vanish:
    // the width of the design, and room for a few track rows.
    setMinimumSize(width(), height() - (mlpnl3->height() - minimumTrackListHeight));

    clhtp1.SetUserAgent(userAgent);
    wireDownLoader();
    tmr1 = new QTimer(this);
    tmr1->setObjectName(QStringLiteral("tmr1"));
    tmr1->setInterval(1000);
    connect(tmr1, &QTimer::timeout, this, &TForm1::tmr1Timer);

    if (const QScreen *desktop = screen())
        move(desktop->availableGeometry().center() - rect().center());
    FormCreate();
}

void TForm1::createTopPanel() {
    mllbl1 = label(mlpnl1, "mllbl1", QStringLiteral("专辑ID："), QPoint(3, 24));
    mledt1 = placed<QLineEdit>(mlpnl1, "mledt1", besideLabel(mllbl1, QRect(45, 18, 76, 26)));
    mledt1->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), mledt1));
    mledt1->setText(QStringLiteral("6233693"));
    btn1 = placed<QPushButton>(mlpnl1, "btn1", QRect(127, 17, 75, 27));
    btn1->setText(QStringLiteral("解析"));
    connect(btn1, &QPushButton::clicked, this, &TForm1::btn1Click);
    mlsknchckbx1 = placed<QCheckBox>(mlpnl1, "mlsknchckbx1", QRect(208, 22, 87, 17));
    mlsknchckbx1->setText(QStringLiteral("下载加序号"));
    mlsknchckbx1->setChecked(true);

    mlskngrpbx1 = placed<QGroupBox>(mlpnl1, "mlskngrpbx1", QRect(299, 3, 277, 52), akLeft | akTop | akRight);
    mlskngrpbx1->setTitle(QStringLiteral("      下载到哪个文件夹？先设置再下载。。。。。。"));
    mledt2 = placed<QLineEdit>(mlskngrpbx1, "mledt2", QRect(16, 23, 169, 26), akLeft | akTop | akRight);
    mledt2->setReadOnly(true);
    btn2 = placed<QPushButton>(mlskngrpbx1, "btn2", QRect(191, 22, 75, 27), akTop | akRight);
    btn2->setText(QStringLiteral("浏览"));
    connect(btn2, &QPushButton::clicked, this, &TForm1::btn2Click);
}

void TForm1::createTrackList() {
    lv2 = reportList(mlpnl3, "lv2", QRect(2, 2, 570, mlpnl3->height() - 4),
                     {{QStringLiteral("№"), numberColumnDesignWidth},
                      {QStringLiteral("音频名称"), 530},
                      {QStringLiteral("URL"), 0}});
    mlsknscrlbr1 = linkedScrollBar(lv2, "mlsknscrlbr1");
    lv2->viewport()->installEventFilter(this);
}

void TForm1::createDownloadArea() {
    mlpnl4 = panel(mlpnl2, "mlpnl4", QRect(2, 2, 580, 31), akLeft | akTop | akRight);
    mllbl2 = stripLabel(mlpnl4, "mllbl2", QStringLiteral("下载列表管理"));
    mllbl3 = stripLabel(mlpnl4, "mllbl3", QStringLiteral("同时下载的最大任务数："));
    mlcbb1 = selector(mlpnl4, "mlcbb1",
                      {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "20", "30", "40", "50", "100"}, 4);
    connect(mlcbb1, &QComboBox::activated, this, &TForm1::mlcbb1Change);
    mllbl5 = stripLabel(mlpnl4, "mllbl5", QStringLiteral("每个任务线程数："));
    mlcbb2 = selector(mlpnl4, "mlcbb2", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 0);
    connect(mlcbb2, &QComboBox::activated, this, &TForm1::mlcbb2Change);
    MlSkinLabel1 = stripLabel(mlpnl4, "MlSkinLabel1", QStringLiteral("优先等级："));
    ElidedComboBox *priority = selector(mlpnl4, "mlcbb3",
                                        {QStringLiteral("偏低（下载线程在系统中优先权限低）"),
                                         QStringLiteral("正常（下载线程在系统中由系统正常调度）"),
                                         QStringLiteral("最高（下载线程在系统中优先权限最高）")},
                                        1);
    // Whole, the priority texts would take the strip twice over: "偏低（…" and the rest in the list.
    priority->SetShortestShown(3);
    mlcbb3 = priority;
    connect(mlcbb3, &QComboBox::activated, this, &TForm1::mlcbb3Change);
    layOutStrip(mlpnl4, {{mllbl2}, {mllbl3, mlcbb1}, {mllbl5, mlcbb2}, {MlSkinLabel1, mlcbb3}});
    // The toolbar has no room left for the total speed: it stands at the right of the status line, the
    // reason of the last failure at its left.
    DownSpeed = stripLabel(FStatusLine, "DownSpeed", QString());
    DownSpeed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DownSpeed->setMinimumWidth(DownSpeed->fontMetrics().horizontalAdvance(widestSpeedText()));
    FStatusLine->addPermanentWidget(DownSpeed);
    DownTimeLeft = stripLabel(FStatusLine, "DownTimeLeft", QString());
    DownTimeLeft->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    DownTimeLeft->setMinimumWidth(DownTimeLeft->fontMetrics().horizontalAdvance(TimeLeftText(35999.0)));
    FStatusLine->addPermanentWidget(DownTimeLeft);
    DownTimeLeft->hide();

    lv1 = reportList(mlpnl2, "lv1", QRect(2, 33, 570, 200),
                     {{QStringLiteral("≡"), 35},
                      {QStringLiteral("文件名称"), 290},
                      {QStringLiteral("大小"), 80},
                      {QStringLiteral("进度"), 80},
                      {QStringLiteral("速度"), 80}});
    // Size, progress and speed, right-aligned, each as wide as the widest text it can show.
    const QString widestNumbers[] = {FormatSize(1023LL << 30), ProgressText(1, 1), widestSpeedText()};
    for (int column = 2; column <= 4; ++column)
        lv1->horizontalHeader()->resizeSection(
            column, qMax(lv1->columnWidth(column), cellWidthFor(lv1, widestNumbers[column - 2])));
    connect(lv1, &QTableWidget::doubleClicked, this, &TForm1::lv1DblClick);
    mlsknscrlbr2 = linkedScrollBar(lv1, "mlsknscrlbr2");
    lv1->viewport()->installEventFilter(this);
}

void TForm1::createMenus() {
    const auto menu = [this](const char *AName, QTableWidget *AList,
                             const QList<std::pair<QString, void (TForm1::*)()>> &AItems) {
        auto *created = new QMenu(this);
        created->setObjectName(QString::fromLatin1(AName));
        for (int i = 0; i < AItems.size(); ++i) {
            QAction *action = created->addAction(AItems[i].first, this, AItems[i].second);
            action->setObjectName(
                QStringLiteral("N%1").arg(AName == std::string_view("pm1") ? i + 1 : i + 3));
        }
        connect(AList, &QWidget::customContextMenuRequested, created,
                [created, AList](const QPoint &APosition) {
                    created->popup(AList->viewport()->mapToGlobal(APosition));
                });
        return created;
    };
    pm1 = menu("pm1", lv2,
               {{QStringLiteral("下载选中的音频"), &TForm1::N1Click},
                {QStringLiteral("下载全部音频"), &TForm1::N2Click}});
    pm2 = menu("pm2", lv1,
               {{QStringLiteral("开始"), &TForm1::N3Click},
                {QStringLiteral("暂停"), &TForm1::N4Click},
                {QStringLiteral("全部开始"), &TForm1::N5Click},
                {QStringLiteral("全部暂停"), &TForm1::N6Click},
                {QStringLiteral("删除"), &TForm1::N7Click},
                {QStringLiteral("全部清空"), &TForm1::N8Click}});
}

void TForm1::createKeyboardCommands() {
    connect(mledt1, &QLineEdit::returnPressed, btn1, &QPushButton::click);
    for (QPushButton *button : {btn1, btn2})
        ClickOnEnter(button);
    AddListKeys(lv2);
    // Enter toggles a row as a double click does; Delete is the menu's "删除" (N7), and like it
    // unavailable while a command waits for downloads to end.
    QAction *deleteRows = pm2->actions().at(4);
    AddListKeys(
        lv1, [this] { lv1DblClick(); }, [deleteRows] { deleteRows->trigger(); });
    // The title bar's buttons come last, after the download list; the album box first.
    QWidget *previous = lv1;
    for (const char *name : {"minimizeButton", "maximizeButton", "closeButton"}) {
        auto *button = findChild<QWidget *>(QString::fromLatin1(name));
        setTabOrder(previous, button);
        previous = button;
    }
    mledt1->setFocus();
}

void TForm1::nameControls() {
    const std::pair<QWidget *, QString> names[] = {
        {mledt1, QStringLiteral("专辑ID")},
        {mlskngrpbx1, QStringLiteral("下载到哪个文件夹？先设置再下载")},
        {mledt2, QStringLiteral("下载到哪个文件夹")},
        {lv2, QStringLiteral("音频列表")},
        {mlsknscrlbr1, QStringLiteral("音频列表滚动条")},
        {lv1, QStringLiteral("下载列表管理")},
        {mlsknscrlbr2, QStringLiteral("下载列表滚动条")},
        {mlcbb1, QStringLiteral("同时下载的最大任务数")},
        {mlcbb2, QStringLiteral("每个任务线程数")},
        {mlcbb3, QStringLiteral("优先等级")},
    };
    for (const auto &[control, name] : names)
        control->setAccessibleName(name);
    const std::pair<QLabel *, QWidget *> labelled[] = {
        {mllbl1, mledt1}, {mllbl3, mlcbb1}, {mllbl5, mlcbb2}, {MlSkinLabel1, mlcbb3}};
    for (const auto &[label, control] : labelled)
        label->setBuddy(control);
}

void TForm1::FormCreate() {
    DownloadFolder = DefaultDownloadFolder(QCoreApplication::applicationDirPath());
    mledt2->setText(DownloadFolder);
}

void TForm1::ShowDemoMode() {
    // A permanent widget: the failure messages at the left of the line never cover it.
    auto *notice = new QLabel(QStringLiteral("演示模式：专辑来自本机演示服务器"), FStatusLine);
    notice->setObjectName(QStringLiteral("demoModeNotice"));
    FStatusLine->insertPermanentWidget(0, notice);
}

void TForm1::resizeEvent(QResizeEvent *AEvent) {
    QWidget::resizeEvent(AEvent);
    placeListPanels();
    FormResize();
}

void TForm1::placeListPanels() {
    // Below the design height only the track list gives up rows (down to the minimum height); above it the
    // lists share the extra height, the download list taking the larger half.
    const QWidget *client = mlpnl3->parentWidget();
    const int growth = client->height() - clientSize.height();
    const int trackHeight = trackPanelDesignHeight + (growth > 0 ? growth / 2 : growth);
    mlpnl3->setGeometry(0, topPanelHeight, client->width(), trackHeight);
    mlpnl2->setGeometry(0, topPanelHeight + trackHeight, client->width(),
                        client->height() - statusLineHeight - topPanelHeight - trackHeight);
}

bool TForm1::eventFilter(QObject *AWatched, QEvent *AEvent) {
    // A list's visible area settles after the window's own resize: the columns follow it then.
    if (AEvent->type() == QEvent::Resize && (AWatched == lv1->viewport() || AWatched == lv2->viewport()))
        FormResize();
    return QWidget::eventFilter(AWatched, AEvent);
}

void TForm1::FormResize() {
    // The title columns take what the other columns leave of the list's visible area, so that no
    // horizontal scroll bar appears at any size.
    for (QTableWidget *list : {lv1, lv2}) {
        QHeaderView *header = list->horizontalHeader();
        int others = 0;
        for (int column = 0; column < header->count(); ++column)
            others += column == 1 ? 0 : header->sectionSize(column);
        header->resizeSection(1, qMax(0, list->viewport()->width() - others));
    }
}

void TForm1::btn1Click() {
    lv2->setRowCount(0);
    const QString albumId = mledt1->text();
    if (albumId.isEmpty()) {
        ShowMessage(caption, QStringLiteral("专辑ID不能为空！"));
        return;
    }
    // The requests keep the event loop running, so a second press must not start a listing over this one.
    btn1->setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { btn1->setEnabled(true); });
    // A server that does not answer holds the listing until its time-out: the cursor says it is busy.
    setCursor(Qt::BusyCursor);
    const auto cursorIdleAgain = qScopeGuard([this] { unsetCursor(); });
    const TAlbumListingResult result = TAlbumListing(clhtp1).List(
        AlbumApiHost(), albumId, [this](const QList<AlbumTrack> &ATracks) { AddTrackRows(ATracks); });
    switch (result.outcome) {
    case TAlbumListingResult::lsNoData:
        ShowMessage(caption, QStringLiteral("暂时无法获取数据！"));
        return;
    case TAlbumListingResult::lsBadReply:
        qWarning("album %s: %s", qUtf8Printable(albumId), qUtf8Printable(result.error));
        ShowMessage(caption, QStringLiteral("专辑数据格式不正确，解析已中止！"));
        return;
    case TAlbumListingResult::lsListed:
        break;
    }
    NumberTrackRows();
    FitNumberColumn();
    MlSkinMessageBox(QStringLiteral("提示"), ListingCompletionText(result, lv2->rowCount()), smiSuccess,
                     smbOK, this);
}

QString TForm1::ListingCompletionText(const TAlbumListingResult &AResult, int AListed) {
    const QString completion = QStringLiteral("解析完成！共列出%1首音频").arg(AListed);
    if (AResult.failedPages.isEmpty())
        return completion + QStringLiteral("。");
    QStringList pages;
    for (const int page : AResult.failedPages)
        pages << QString::number(page);
    return completion + QStringLiteral("，其中第%1页获取失败，缺少%2首。")
                            .arg(pages.join(QStringLiteral("、")))
                            .arg(AResult.missingTracks);
}

void TForm1::AddTrackRows(const QList<AlbumTrack> &ATracks) {
    // Rows are added whole, with no event served in between: a download command run during the listing
    // sees only complete rows.
    for (const AlbumTrack &track : ATracks) {
        const int row = lv2->rowCount();
        lv2->insertRow(row);
        lv2->setItem(row, 0, new QTableWidgetItem);
        lv2->setItem(row, 1, new QTableWidgetItem(track.title));
        lv2->setItem(row, 2, new QTableWidgetItem(track.playUrl));
    }
}

void TForm1::NumberTrackRows() {
    const int count = lv2->rowCount();
    for (int row = 0; row < count; ++row) {
        lv2->item(row, 0)->setText(trackNumberText(row, count));
        QCoreApplication::processEvents();
    }
}

void TForm1::FitNumberColumn() {
    // The numbers are zero-padded to one width: the last one is as wide as any.
    const int count = lv2->rowCount();
    const int needed = count == 0 ? 0 : cellWidthFor(lv2, lv2->item(count - 1, 0)->text());
    lv2->horizontalHeader()->resizeSection(0, qMax(numberColumnDesignWidth, needed));
    FormResize();
}
