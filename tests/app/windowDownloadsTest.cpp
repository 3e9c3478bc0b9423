#include "album/displayFormats.h"
#include "album/fileNaming.h"
#include "app/gatedFileServer.h"
#include "app/modalAnswerer.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "app/waitFor.h"
#include "demoAlbumServer.h"
#include "download/itemReport.h"
#include "support/refusingPort.h"

#include "download/clResourceState.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString queued = QStringLiteral("〓");
const QString running = QStringLiteral("►");
const QString paused = QStringLiteral("‖");
const QString failed = QStringLiteral("×");
constexpr int longWaitMs = 120000;

QByteArray fileBytes(const QString &APath) {
    QFile file(APath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WindowDownloadsTest : public ::testing::Test {
protected:
    WindowDownloadsTest() {
        form.DownloadFolder = folder.path() + u'/';
        // Held bodies must not run into the time-out while a test looks at them.
        form.clMdloader1.SetTimeOut(600000);
    }
    ~WindowDownloadsTest() override {
        files.open();
        form.clMdloader1.Stop();
        waitFor([&] { return !form.clMdloader1.IsBusy(); }, longWaitMs);
    }

    // Track rows as a listing leaves them: number, title, play URL.
    void addTracks(int ACount, size_t ASize, int AFirst = 1) {
        for (int n = AFirst; n < AFirst + ACount; ++n) {
            const int row = form.lv2->rowCount();
            form.lv2->insertRow(row);
            form.lv2->setItem(row, 0,
                              new QTableWidgetItem(QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'))));
            form.lv2->setItem(row, 1, new QTableWidgetItem(QStringLiteral("曲目%1").arg(n)));
            form.lv2->setItem(
                row, 2, new QTableWidgetItem(QString::fromStdString(files.addFile(n, ASize)) + "?sign=1"));
        }
    }
    // A track "坏" whose file the server does not have, tried once.
    void addMissingTrack() {
        const int row = form.lv2->rowCount();
        form.lv2->insertRow(row);
        form.lv2->setItem(row, 0, new QTableWidgetItem("1"));
        form.lv2->setItem(row, 1, new QTableWidgetItem("坏"));
        form.lv2->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(files.server.url("/missing"))));
        form.clMdloader1.SetTryCount(1);
    }
    QStringList symbols() const {
        QStringList texts;
        for (int row = 0; row < form.lv1->rowCount(); ++row)
            texts << form.lv1->item(row, 0)->text();
        return texts;
    }
    QString cell(int ARow, int AColumn) const { return form.lv1->item(ARow, AColumn)->text(); }
    bool waitForSymbols(const QStringList &AExpected) {
        return waitFor([&] { return symbols() == AExpected; }, longWaitMs);
    }
    void select(std::initializer_list<int> ARows) {
        form.lv1->clearSelection();
        for (const int row : ARows)
            form.lv1->selectRow(row);
    }
    void chooseLimit(const char *AValue) {
        form.mlcbb1->setCurrentText(AValue);
        form.mlcbb1Change();
    }
    QString finishedFile(int ANumber) const {
        return folder.filePath(
            QStringLiteral("%1 曲目%2.bin").arg(ANumber, 2, 10, QLatin1Char('0')).arg(ANumber));
    }
    TclDownLoadItem *item(int ARow) { return form.clMdloader1.DownLoadList().Items(ARow); }
    QString statusLine() const { return form.findChild<QStatusBar *>("statusLine")->currentMessage(); }
    bool waitIdle() {
        return waitFor([&] { return !form.clMdloader1.IsBusy(); }, longWaitMs);
    }

    QTemporaryDir folder;
    GatedFileServer files;
    std::unique_ptr<ModalAnswerer> answerer = std::make_unique<ModalAnswerer>(smbYes);
    TForm1 form;
};

TEST_F(WindowDownloadsTest, theLimitBoundsRunningRowsAndRaisingOrLoweringItMovesTheRightRows) {
    files.holdAt(0);
    addTracks(20, 50000);
    form.N2Click();
    EXPECT_EQ(form.lv1->rowCount(), 20);
    QStringList expected = QList<QString>(5, running) + QList<QString>(15, queued);
    ASSERT_TRUE(waitForSymbols(expected)) << qPrintable(symbols().join(" "));
    EXPECT_EQ(form.RunningCount, 5);

    chooseLimit("10");
    expected = QList<QString>(10, running) + QList<QString>(10, queued);
    ASSERT_TRUE(waitForSymbols(expected)) << qPrintable(symbols().join(' '));

    // Lowering demotes the bottom-most running rows and returns once no more than two run.
    chooseLimit("2");
    EXPECT_LE(form.RunningCount, 2);
    EXPECT_EQ(form.clMdloader1.MaxStartedItems(), 2);
    EXPECT_TRUE(form.mlcbb1->isEnabled());
    expected = QList<QString>(2, running) + QList<QString>(18, queued);
    ASSERT_TRUE(waitForSymbols(expected)) << qPrintable(symbols().join(' '));

    // The same value again does nothing.
    chooseLimit("2");
    EXPECT_EQ(symbols(), expected);

    files.open();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0 && !form.clMdloader1.IsBusy(); }, longWaitMs));
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(fileBytes(finishedFile(n)), files.bytes(n)) << n;
    EXPECT_EQ(QDir(folder.path()).entryList({"*.vdl"}), QStringList());
    EXPECT_EQ(form.RunningCount, 0);
    EXPECT_TRUE(form.DownSpeed->text().isEmpty());
}

TEST_F(WindowDownloadsTest, progressSizeAndSpeedCellsFollowTheData) {
    const size_t size = 400000;
    files.holdAt(size / 4);
    addTracks(1, size);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return cell(0, 3) == "25.00%"; }, longWaitMs)) << qPrintable(cell(0, 3));
    EXPECT_EQ(cell(0, 2), FormatSize(size));
    // The speed shows at the next tick of the one-second timer.
    ASSERT_TRUE(waitFor([&] { return cell(0, 4).endsWith("/S"); }, longWaitMs)) << qPrintable(cell(0, 4));
    EXPECT_EQ(symbols(), QStringList{running});
    // The total speed shows once a second while the manager is busy.
    ASSERT_TRUE(waitFor([&] { return !form.DownSpeed->text().isEmpty(); }, longWaitMs));

    // The size cell is written once: a restart does not write it again.
    form.lv1->item(0, 2)->setText("mark");
    select({0});
    form.N4Click();
    EXPECT_EQ(symbols(), QStringList{paused});
    ASSERT_TRUE(waitIdle());
    files.holdAt(size / 2);
    form.N3Click();
    ASSERT_TRUE(waitFor([&] { return cell(0, 3) == "50.00%"; }, longWaitMs)) << qPrintable(cell(0, 3));
    EXPECT_EQ(cell(0, 2), "mark");

    files.open();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0; }, longWaitMs));
    EXPECT_EQ(fileBytes(finishedFile(1)), files.bytes(1));
}

TEST_F(WindowDownloadsTest, pauseStartDeleteAndClearActOnTheirRows) {
    files.holdAt(1000);
    addTracks(4, 60000);
    form.mlcbb2->setCurrentIndex(1); // two parts each
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running, running, running}));
    // Each file is created once its download has been split into parts.
    ASSERT_TRUE(waitFor([&] { return QDir(folder.path()).entryList({"*.vdl"}).size() == 4; }, longWaitMs));

    select({1});
    form.N4Click();
    EXPECT_EQ(symbols(), (QStringList{running, paused, running, running}));
    // Started again while its threads still end: the user is told, and the rest of the command is skipped.
    form.N3Click();
    if (item(1)->IsBusy()) {
        EXPECT_TRUE(answerer->anyWithText("Operation is in progress"));
    }
    ASSERT_TRUE(waitFor([&] { return !item(1)->IsBusy(); }, longWaitMs));
    form.N3Click();
    ASSERT_TRUE(waitForSymbols({running, running, running, running}));

    // Double-click toggles a running row to paused and back.
    select({2});
    form.lv1DblClick();
    EXPECT_EQ(symbols()[2], paused);
    ASSERT_TRUE(waitFor([&] { return !item(2)->IsBusy(); }, longWaitMs));
    form.lv1DblClick();
    ASSERT_TRUE(waitForSymbols({running, running, running, running}));

    // Deleting a running row waits for it to end; its incomplete file stays.
    const QString deletedFile = item(3)->LocalFile();
    select({3});
    form.N7Click();
    EXPECT_EQ(form.lv1->rowCount(), 3);
    EXPECT_EQ(form.clMdloader1.DownLoadList().Count(), 3);
    EXPECT_TRUE(QFile::exists(deletedFile));

    form.N6Click();
    EXPECT_FALSE(form.clMdloader1.IsBusy());
    EXPECT_EQ(symbols(), (QStringList{paused, paused, paused}));

    const QStringList incomplete = QDir(folder.path()).entryList({"*.vdl"});
    EXPECT_TRUE(incomplete.contains(QFileInfo(deletedFile).fileName()));
    form.N8Click();
    EXPECT_EQ(form.lv1->rowCount(), 0);
    EXPECT_EQ(form.clMdloader1.DownLoadList().Count(), 0);
    EXPECT_EQ(QDir(folder.path()).entryList({"*.vdl"}), incomplete) << "clearing leaves the files";
}

TEST_F(WindowDownloadsTest, aDeletedHalfDoneRowIsContinuedUnderItsOwnNameWhenItsTrackIsQueuedAgain) {
    files.holdAt(30000);
    addTracks(1, 60000);
    form.mlcbb2->setCurrentIndex(0); // one part, which stops at the gate
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return item(0)->ResourceState().BytesProceed() >= 30000; }, longWaitMs));
    select({0});
    form.N7Click();
    const QString partial = finishedFile(1) + ".vdl";
    ASSERT_TRUE(QFile::exists(partial));
    ASSERT_TRUE(QFile::exists(partial + ".resume"));

    const size_t requestsBefore = files.ranges().size();
    files.open();
    form.N2Click();
    EXPECT_EQ(cell(0, 1), "01 曲目1");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(fileBytes(finishedFile(1)), files.bytes(1));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"01 曲目1.bin"}));
    // The information request asks for the first byte only, and the data of the second download starts where
    // the first one's stopped.
    const std::vector<std::string> ranges = files.ranges();
    ASSERT_GT(ranges.size(), requestsBefore + 1);
    EXPECT_EQ(ranges[requestsBefore], "bytes=0-0");
    for (size_t i = requestsBefore + 1; i < ranges.size(); ++i)
        EXPECT_EQ(ranges[i].rfind("bytes=30000-", 0), 0u) << ranges[i];
}

TEST_F(WindowDownloadsTest, queueingWhileIdleReplacesTheListAndWhileBusyAppends) {
    files.holdAt(1000);
    addTracks(2, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running}));
    // Paused once their files exist, which then stay on disk.
    ASSERT_TRUE(waitFor(
        [&] { return QFileInfo::exists(item(0)->LocalFile()) && QFileInfo::exists(item(1)->LocalFile()); },
        longWaitMs));
    form.N6Click();
    ASSERT_EQ(symbols(), (QStringList{paused, paused}));

    // Idle: the paused rows and their items go, their files stay, and a track queued again continues its
    // paused file under its own name.
    form.lv2->clearSelection();
    form.lv2->selectRow(1);
    form.N1Click();
    ASSERT_EQ(form.lv1->rowCount(), 1);
    EXPECT_EQ(form.clMdloader1.DownLoadList().Count(), 1);
    EXPECT_EQ(cell(0, 1), "02 曲目2");
    ASSERT_TRUE(waitForSymbols({running}));

    // Busy: appended after the running one; the other track continues its paused file, and the track that
    // runs already takes a name of its own.
    form.N2Click();
    EXPECT_EQ(form.lv1->rowCount(), 3);
    EXPECT_EQ(form.clMdloader1.DownLoadList().Count(), 3);
    EXPECT_EQ(cell(1, 1), "01 曲目1");
    EXPECT_EQ(cell(2, 1), "02 曲目2（1）");
}

TEST_F(WindowDownloadsTest, aTakenNameIsNumberedWhenTheDownloadStarts) {
    addTracks(1, 20000);
    QFile taken(finishedFile(1));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("older file");
    taken.close();
    files.holdAt(1000);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return cell(0, 1) == "01 曲目1（1）"; }, longWaitMs)) << qPrintable(cell(0, 1));
    EXPECT_TRUE(item(0)->LocalFile().endsWith("/01 曲目1（1）.bin.vdl"));
    files.open();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0; }, longWaitMs));
    EXPECT_EQ(fileBytes(folder.filePath("01 曲目1（1）.bin")), files.bytes(1));
    EXPECT_EQ(fileBytes(finishedFile(1)), "older file");
}

TEST_F(WindowDownloadsTest, aFailedRowShowsACrossAndADoubleClickQueuesItAgain) {
    addMissingTrack();
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({failed}));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form.RunningCount, 0);
    select({0});
    form.lv1DblClick();
    EXPECT_EQ(symbols(), QStringList{queued});
    ASSERT_TRUE(waitForSymbols({failed}));
}

TEST_F(WindowDownloadsTest, aRowShowsWhatItReceivedInTheLastTickAndNoSpeedUnlessItRuns) {
    const size_t size = 400000;
    files.holdAt(size / 4);
    addTracks(2, size);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return cell(0, 3) == "25.00%" && cell(1, 3) == "25.00%"; }, longWaitMs));
    // The ticks are the test's own from here on.
    form.tmr1->stop();
    for (const int column : {2, 3, 4})
        EXPECT_EQ(form.lv1->item(0, column)->textAlignment(), Qt::AlignRight | Qt::AlignVCenter) << column;
    form.tmr1Timer();
    EXPECT_TRUE(cell(0, 4).endsWith("/S")) << qPrintable(cell(0, 4));
    // Nothing arrived in this tick.
    form.tmr1Timer();
    EXPECT_EQ(cell(0, 4), FormatSpeed(0));
    EXPECT_EQ(cell(1, 4), FormatSpeed(0));
    EXPECT_EQ(form.DownSpeed->text(), FormatSpeed(0));

    // A paused row shows no speed, at once and after the next tick.
    select({0});
    form.N4Click();
    EXPECT_EQ(cell(0, 4), "");
    ASSERT_TRUE(waitFor([&] { return !item(0)->IsBusy(); }, longWaitMs));
    form.tmr1Timer();
    EXPECT_EQ(cell(0, 4), "");
    EXPECT_EQ(form.DownSpeed->text(), cell(1, 4)) << "the total counts the running rows only";

    // Resumed where the gate still holds it: the bytes of the earlier run are not this tick's.
    form.N3Click();
    ASSERT_TRUE(waitForSymbols({running, running}));
    form.tmr1->stop();
    form.tmr1Timer();
    EXPECT_EQ(cell(0, 4), FormatSpeed(0));
    EXPECT_EQ(cell(0, 3), "25.00%");
}

TEST_F(WindowDownloadsTest, aFailedRowSaysWhyInChineseInItsToolTipAndTheStatusLineUntilQueuedAgain) {
    const QString reason = "服务器上没有这个文件（HTTP 404）";
    addMissingTrack();
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({failed}));
    for (int column = 0; column < form.lv1->columnCount(); ++column)
        EXPECT_EQ(form.lv1->item(0, column)->toolTip(), reason);
    ASSERT_TRUE(waitIdle());
    const QString status = statusLine();
    EXPECT_TRUE(status.contains("“1 坏”下载失败：" + reason)) << qPrintable(status);
    EXPECT_EQ(status.count("404"), 1) << qPrintable(status);
    EXPECT_EQ(cell(0, 4), "") << "a failed row shows no speed";

    // Queued again, the row is no longer failed: its reason goes from the status line and the tool tip.
    select({0});
    form.lv1DblClick();
    EXPECT_EQ(symbols(), QStringList{queued});
    EXPECT_EQ(statusLine(), "");
    EXPECT_EQ(form.lv1->item(0, 1)->toolTip(), "");
    ASSERT_TRUE(waitForSymbols({failed}));
}

TEST_F(WindowDownloadsTest, aFailureBesideRunningDownloadsStaysWhollyInViewOrInTheToolTipAtTheSmallestSize) {
    const QString whole = "“1 坏”下载失败：服务器上没有这个文件（HTTP 404）";
    auto *line = form.findChild<QStatusBar *>("statusLine");
    // Every widget the status line can show beside the message: the demo notice, the total speed, the time
    // left (shown from the first tick on, after the failure).
    form.ShowDemoMode();
    form.show();
    form.resize(form.minimumSize());
    files.holdAt(1000);
    addTracks(1, 30000);
    addMissingTrack();
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, failed}));
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "widened" : "smallest");
        if (wide)
            form.resize(1400, form.height());
        form.tmr1Timer();
        QApplication::processEvents();
        ASSERT_TRUE(form.DownTimeLeft->isVisible());
        const QString shown = statusLine();
        EXPECT_TRUE(shown.startsWith("“1 坏”下载失败")) << qPrintable(shown);
        EXPECT_TRUE(shown == whole || line->toolTip() == whole) << qPrintable(shown);
        if (wide) {
            EXPECT_EQ(shown, whole);
        }
        // The message is drawn left of the permanent widgets: all of it is in view.
        int messageEnd = line->width();
        for (const QWidget *permanent : line->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (permanent->isVisible())
                messageEnd = qMin(messageEnd, permanent->x());
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), messageEnd - line->contentsRect().x())
            << qPrintable(shown);
    }
}

TEST_F(WindowDownloadsTest, whenTheLastDownloadEndsTheStatusLineSaysHowManyFinishedAndFailed) {
    addTracks(3, 20000);
    form.N2Click();
    EXPECT_EQ(statusLine(), "");
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0 && !form.clMdloader1.IsBusy(); }, longWaitMs));
    EXPECT_EQ(statusLine(), "下载完成：3 个成功，0 个失败");

    // Paused rows are counted as such.
    form.lv2->setRowCount(0);
    files.holdAt(1000);
    addTracks(2, 30000, 6);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running}));
    select({0});
    form.N4Click();
    select({1});
    form.N4Click();
    ASSERT_TRUE(waitIdle());
    ASSERT_TRUE(waitFor([&] { return !statusLine().isEmpty(); }, longWaitMs));
    EXPECT_EQ(statusLine(), "下载已停止：0 个成功，0 个失败，2 个暂停");
    files.open();

    // A failure among them: counted, and the last failure's reason stays in view where there is room.
    form.resize(1000, form.height());
    form.show();
    form.lv2->setRowCount(0);
    addTracks(2, 20000, 4);
    addMissingTrack();
    form.N2Click();
    EXPECT_EQ(statusLine(), "") << "a new start makes the summary stale";
    ASSERT_TRUE(
        waitFor([&] { return symbols() == QStringList{failed} && !form.clMdloader1.IsBusy(); }, longWaitMs));
    ASSERT_TRUE(waitFor([&] { return statusLine().startsWith("下载完成"); }, longWaitMs));
    EXPECT_EQ(statusLine(), "下载完成：2 个成功，1 个失败；“1 坏”下载失败：服务器上没有这个文件（HTTP 404）");
}

TEST_F(WindowDownloadsTest, enterOnARowTogglesItAndDeleteRemovesTheSelectedRows) {
    files.holdAt(1000);
    addTracks(3, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running, running}));
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.lv1->setFocus(Qt::TabFocusReason);
    form.lv1->setCurrentCell(1, 1);
    QTest::keyClick(form.lv1, Qt::Key_Return);
    EXPECT_EQ(symbols(), (QStringList{running, paused, running}));
    ASSERT_TRUE(waitFor([&] { return !item(1)->IsBusy(); }, longWaitMs));
    QTest::keyClick(form.lv1, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(waitForSymbols({running, running, running}));

    // Delete removes the selected rows as "删除" does; their files stay.
    const QString deletedFile = item(2)->LocalFile();
    select({0});
    form.lv1->selectionModel()->select(form.lv1->model()->index(2, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(form.lv1, Qt::Key_Delete);
    EXPECT_EQ(form.lv1->rowCount(), 1);
    EXPECT_EQ(form.clMdloader1.DownLoadList().Count(), 1);
    EXPECT_EQ(cell(0, 1), "02 曲目2");
    EXPECT_TRUE(QFile::exists(deletedFile));
}

TEST_F(WindowDownloadsTest, aStartRefusedWhileTheDownloadEndsKeepsTheRowsSymbol) {
    files.holdAt(1000);
    addTracks(1, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running}));
    select({0});
    form.N4Click();
    // Its threads end only once the event loop has carried their last events over.
    ASSERT_TRUE(item(0)->IsBusy());
    form.N3Click();
    EXPECT_TRUE(answerer->anyWithText("Operation is in progress"));
    EXPECT_EQ(symbols(), QStringList{paused});
}

TEST_F(WindowDownloadsTest, loweringTheLimitRequeuesADemotedRowThatEndsAfterAnother) {
    files.holdAt(0);
    addTracks(3, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running, running}));
    select({0});
    form.N4Click();
    // Row 0's end reaches the window before the demoted row's: the order in which the demoted row was
    // left behind. The outcome checked holds in either order.
    QThread::msleep(300);
    chooseLimit("2");
    ASSERT_TRUE(waitForSymbols({paused, running, running})) << qPrintable(symbols().join(' '));
    // Every row showing "〓" waits in the manager's queue, and every waiting item shows "〓".
    for (int row = 0; row < form.lv1->rowCount(); ++row)
        EXPECT_EQ(form.clMdloader1.IsWaiting(item(row)), symbols()[row] == queued) << row;
}

TEST_F(WindowDownloadsTest, aThreadCountChangeLeavesDownloadsSplitIntoPartsAlone) {
    files.holdAt(1000);
    addTracks(3, 90000);
    form.mlcbb1->setCurrentText("1");
    form.mlcbb1Change();
    form.mlcbb2->setCurrentIndex(2);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return item(0)->ResourceState().Count() == 3; }, longWaitMs));
    select({0});
    form.N4Click();
    ASSERT_TRUE(waitFor([&] { return !item(0)->IsBusy(); }, longWaitMs));

    form.mlcbb2->setCurrentIndex(0);
    form.mlcbb2Change();
    EXPECT_EQ(item(0)->ThreadCount(), 3) << "split into parts, though paused";
    // The first one's slot went to the second; the third still waits.
    EXPECT_EQ(item(2)->ThreadCount(), 1) << "not split yet";
}

TEST_F(WindowDownloadsTest, closingWhileIdleDeletesUnfinishedFilesWithoutAQuestion) {
    files.holdAt(1000);
    addTracks(2, 30000);
    form.N2Click();
    ASSERT_TRUE(
        waitFor([&] { return QFile::exists(item(0)->LocalFile()) && QFile::exists(item(1)->LocalFile()); },
                longWaitMs));
    form.N6Click();
    const QStringList unfinished = {item(0)->LocalFile(), item(1)->LocalFile()};
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(answerer->messages().isEmpty());
    for (const QString &file : unfinished)
        EXPECT_FALSE(QFile::exists(file)) << qPrintable(file);
}

TEST_F(WindowDownloadsTest, closingWhileBusyAsksAndNoKeepsEverythingRunning) {
    answerer = std::make_unique<ModalAnswerer>(smbNo);
    const ModalAnswerer &no = *answerer;
    files.holdAt(1000);
    addTracks(2, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running}));
    form.show();
    EXPECT_FALSE(form.close());
    ASSERT_FALSE(no.messages().isEmpty());
    EXPECT_EQ(no.messages().last().caption, "感谢使用");
    EXPECT_EQ(no.messages().last().text, "正在下载音频，真的要关闭吗？\r\n本工具不保存任何下载记录！！！");
    EXPECT_EQ(no.messages().last().icon, smiQuestion);
    EXPECT_TRUE(form.clMdloader1.IsBusy());
    EXPECT_EQ(symbols(), (QStringList{running, running}));
    files.open();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0; }, longWaitMs));
    EXPECT_EQ(fileBytes(finishedFile(2)), files.bytes(2));
}

TEST_F(WindowDownloadsTest, closingWhileBusyWithYesStopsWaitsAndKeepsOnlyFinishedFiles) {
    addTracks(1, 20000);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0 && !form.clMdloader1.IsBusy(); }, longWaitMs));
    files.holdAt(1000);
    form.lv2->setRowCount(0);
    addTracks(3, 30000, 2);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running, running}));
    const QStringList unfinished = {item(0)->LocalFile(), item(1)->LocalFile(), item(2)->LocalFile()};
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.clMdloader1.IsBusy());
    for (const QString &file : unfinished)
        EXPECT_FALSE(QFile::exists(file)) << qPrintable(file);
    EXPECT_EQ(fileBytes(finishedFile(1)), files.bytes(1)) << "a finished file stays";
}

TEST_F(WindowDownloadsTest, commandsDuringAWaitAreHeldAndACloseComesAfterIt) {
    files.holdAt(0);
    addTracks(3, 30000);
    form.N2Click();
    ASSERT_TRUE(waitForSymbols({running, running, running}));
    form.show();
    bool menusDisabled = false;
    bool closedDuringTheWait = true;
    // Runs inside the wait of "pause all".
    QTimer::singleShot(0, &form, [&] {
        menusDisabled = !form.pm2->actions().at(4)->isEnabled() && !form.pm1->actions().at(0)->isEnabled() &&
                        !form.mlcbb1->isEnabled();
        form.pm2->actions().at(4)->trigger(); // delete: held off
        form.lv1DblClick();
        closedDuringTheWait = form.close();
    });
    select({0, 1, 2});
    form.N6Click();
    EXPECT_TRUE(menusDisabled);
    EXPECT_FALSE(closedDuringTheWait);
    EXPECT_EQ(symbols(), (QStringList{paused, paused, paused}));
    EXPECT_TRUE(form.pm2->actions().at(4)->isEnabled());
    // The close asked for during the wait follows it.
    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }, longWaitMs));
}

TEST_F(WindowDownloadsTest, aListingServesDownloadCommandsOnTheRowsAlreadyListed) {
    DemoAlbumServer demo;
    demo.addAlbum(DemoAlbumServer::generatedAlbum("4040", 40, "曲"));
    demo.start();
    qputenv("VORTLANE_API_BASE", QByteArray::fromStdString(demo.baseUrl()));
    demo.failPage("4040", 2);
    int rowsWhenQueued = -1;
    int downloadsQueued = -1;
    // The first page's rows are there while later pages are asked for.
    QTimer *poll = new QTimer(&form);
    QObject::connect(poll, &QTimer::timeout, &form, [&] {
        if (rowsWhenQueued < 0 && form.lv2->rowCount() > 0) {
            rowsWhenQueued = form.lv2->rowCount();
            form.N2Click();
            // Counted before the event loop runs again: a download that ends later removes its row.
            downloadsQueued = form.lv1->rowCount();
        }
    });
    poll->start(0);
    form.mledt1->setText("4040");
    form.btn1Click();
    qunsetenv("VORTLANE_API_BASE");
    EXPECT_EQ(rowsWhenQueued, 20);
    EXPECT_EQ(downloadsQueued, 20);
    form.clMdloader1.Stop();
    ASSERT_TRUE(waitIdle());
}

TEST_F(WindowDownloadsTest, aWholeDemoAlbumLandsUnderNumberedNames) {
    DemoAlbumServer demo;
    demo.start();
    qputenv("VORTLANE_API_BASE", QByteArray::fromStdString(demo.baseUrl()));
    form.mledt1->setText("6233693");
    form.btn1Click();
    qunsetenv("VORTLANE_API_BASE");
    ASSERT_EQ(form.lv2->rowCount(), 44);
    form.mlcbb2->setCurrentIndex(2);
    form.N2Click();
    ASSERT_TRUE(waitFor([&] { return form.lv1->rowCount() == 0 && !form.clMdloader1.IsBusy(); }, longWaitMs))
        << qPrintable(symbols().join(' ')) << listedItemsReport(form.clMdloader1);
    for (int row = 0; row < 44; ++row) {
        const QString url = form.lv2->item(row, 2)->text();
        const QString name = form.lv2->item(row, 0)->text() + u' ' +
                             CleanFileName(form.lv2->item(row, 1)->text()) + PlayUrlExtension(url);
        const std::optional<std::string> expected = demo.fileBytes(QUrl(url).path().toStdString());
        ASSERT_TRUE(expected.has_value()) << qPrintable(url);
        EXPECT_EQ(fileBytes(folder.filePath(name)), QByteArray::fromStdString(*expected)) << qPrintable(name);
    }
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 44);
    EXPECT_EQ(QDir(folder.path()).entryList({"*.vdl"}), QStringList());
}

TEST_F(WindowDownloadsTest, theQueuedRowsOfAGoneServerFailAtOnceWithItsReasonAndTheTimeLeftClearsAtTheEnd) {
    RefusingPort gone;
    ASSERT_NE(gone.port(), 0);
    for (int n = 1; n <= 12; ++n) {
        form.lv2->insertRow(n - 1);
        form.lv2->setItem(n - 1, 0, new QTableWidgetItem(QString::number(n)));
        form.lv2->setItem(n - 1, 1, new QTableWidgetItem(QStringLiteral("去%1").arg(n)));
        form.lv2->setItem(
            n - 1, 2,
            new QTableWidgetItem(QString::fromStdString(gone.url("/" + std::to_string(n) + ".mp3"))));
    }
    form.clMdloader1.SetTryCount(2);
    form.clMdloader1.SetReconnectAfter(100);
    form.N2Click();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(symbols(), QList<QString>(12, failed));
    const QString reason = form.lv1->item(0, 1)->toolTip();
    EXPECT_TRUE(reason.contains("12029")) << qPrintable(reason);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ(form.lv1->item(row, 1)->toolTip(), reason) << row;
    // Every run counted as running was counted out again.
    EXPECT_EQ(form.RunningCount, 0);
    EXPECT_TRUE(form.DownTimeLeft->text().isEmpty());
}

} // namespace
