// The window under load and faults: a hundred tracks against a server that answers with faults, a storm of
// random commands, closing during heavy traffic, and a thousand transfer threads at once. Each ends with
// every track's file either byte-exact under its finished name or its row showing a failure.

#include "album/fileNaming.h"
#include "app/modalAnswerer.h"
#include "app/vtln.h"
#include "download/itemReport.h"
#include "download/soakFixture.h"
#include "support/chaosServer.h"
#include "support/pacedServer.h"

#include "download/clResourceState.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QTableWidget>
#include <QTemporaryDir>

#include <random>

namespace {

// Loads the form with many generated tracks and checks that table rows, loader items and files on
// disk agree. A test starts one of the two servers, calls configure and then addTracks, which
// publishes the contents and fills lv2, and starts everything with N2Click. Waiting goes through
// DispatchingWait, and the contents kept in the fixture are the reference for the hashes of the
// finished files. Speeds, latencies and memory are only reported, not judged.
const QString failedSymbol = QStringLiteral("×");

// The form is declared last and so destroyed first, while the servers, the patterns and the folder
// still exist.
class WindowSoakTest : public ::testing::Test {
protected:
    void startServer(const ChaosServer::Options &AOptions) {
        server = std::make_unique<ChaosServer>(AOptions);
    }
    void startPacedServer(const PacedServer::Options &AOptions) {
        pacedServer = std::make_unique<PacedServer>(AOptions);
    }
    // Serves AContent at APath from whichever server runs; gives its URL.
    std::string publish(const std::string &APath, const QByteArray &AContent) {
        // The paced server wins if it is set. With neither started, server is null, so a test has
        // to start one before addTracks.
        if (pacedServer) {
            pacedServer->addResource(APath, AContent);
            return pacedServer->url(APath);
        }
        server->addResource(APath, AContent);
        return server->url(APath);
    }

    // Track rows as a listing leaves them, each with its own content on the server.
    void addTracks(int ACount, qint64 ALargest, quint64 ASeed) {
        // Meant for one call per test: a second would replace patterns while the server still
        // holds shallow copies of its windows, and would number from 1 again.
        std::mt19937_64 sizes(ASeed);
        patterns = std::make_unique<PatternWindows>(8192 + ALargest, ACount + 1);
        for (int n = 1; n <= ACount; ++n) {
            // Sizes run from 8192 to 8192 + ALargest - 1, within the length given to
            // PatternWindows. For ALargest 262144 that is 8192 to 270335 bytes.
            const qint64 size = 8192 + static_cast<qint64>(sizes() % static_cast<quint64>(ALargest));
            // Track n lies at index n - 1; expectFinishedFilesExact relies on this order.
            contents.push_back(patterns->window(n, size));
            const std::string path = "/album/" + std::to_string(n) + ".m4a";
            const std::string url = publish(path, contents.back());
            const int row = form.lv2->rowCount();
            form.lv2->insertRow(row);
            form.lv2->setItem(row, 0,
                              new QTableWidgetItem(QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'))));
            form.lv2->setItem(row, 1, new QTableWidgetItem(QStringLiteral("曲目%1").arg(n)));
            form.lv2->setItem(row, 2, new QTableWidgetItem(QString::fromStdString(url)));
        }
    }
    // Must build the same name as the number and title set in addTracks: 7 gives "007 曲目7.m4a".
    QString finishedFile(int ANumber) const {
        return folder.filePath(
            QStringLiteral("%1 曲目%2.m4a").arg(ANumber, 3, 10, QLatin1Char('0')).arg(ANumber));
    }
    void configure(const char *ALimit, int AThreads) {
        form.DownloadFolder = folder.path() + u'/';
        form.clMdloader1.SetTimeOut(3000);
        form.mlcbb1->setCurrentText(ALimit);
        form.mlcbb1Change();
        // The thread count is chosen by position, so 10 threads means index 9 and AThreads must be
        // at least 1.
        form.mlcbb2->setCurrentIndex(AThreads - 1);
    }
    // Idle does not mean successful: failed items count as idle too. False means the time bound
    // ran out.
    bool waitIdle() {
        return DispatchingWait([&] { return !form.clMdloader1.IsBusy(); }, soakBoundMilliseconds());
    }
    // Row i belongs to item i, and the row shows the name its item's file carries.
    void expectRowsAligned() {
        // A failed ASSERT leaves only this helper, not the calling test; a caller that loops has
        // to ask HasFatalFailure. The comparison is by prefix because the file name goes on with
        // an extension.
        const TclDownLoadList &list = form.clMdloader1.DownLoadList();
        ASSERT_EQ(form.lv1->rowCount(), list.Count());
        for (int row = 0; row < list.Count(); ++row)
            ASSERT_TRUE(
                QFileInfo(list.Items(row)->LocalFile()).fileName().startsWith(form.lv1->item(row, 1)->text()))
                << row;
    }
    // Every finished file holds its track's bytes; no unfinished file is left under a finished name.
    int expectFinishedFilesExact() {
        // A missing file is no failure here, only left out of the count, so callers judge the
        // number themselves. It may run during downloads, since unfinished data lies under another
        // name.
        int finished = 0;
        for (size_t i = 0; i < contents.size(); ++i) {
            const QString file = finishedFile(static_cast<int>(i) + 1);
            if (!QFile::exists(file))
                continue;
            ++finished;
            EXPECT_TRUE(fileSha256(file) == sha256(contents[i])) << qPrintable(file);
        }
        return finished;
    }

    QTemporaryDir folder;
    // Before the server, which keeps shallow copies of its windows until it goes.
    std::unique_ptr<PatternWindows> patterns;
    std::unique_ptr<ChaosServer> server;
    std::unique_ptr<PacedServer> pacedServer;
    std::vector<QByteArray> contents;
    ModalAnswerer answerer{smbYes};
    TForm1 form;
};

TEST_F(WindowSoakTest, tracksAgainstMixedFaultsEndByteExactOrMarkedFailed) {
    // One seed feeds both the server and the track sizes, and it is printed on failure and in the
    // report so that a run can be repeated with it.
    const quint64 seed = soakSeed(20261216);
    ChaosServer::Options options;
    options.seed = seed;
    options.mix = ChaosServer::evenMix(30);
    // 20 downloads of 10 threads make up to 200 transfers; twice as many workers leave room for
    // those held up in a stall.
    options.workerThreads = 400;
    // Longer than the timeout of 3000 that configure sets, so a stall runs into it.
    options.stallTime = std::chrono::seconds(8);
    startServer(options);
    const int tracks = fullSoak() ? 100 : 40;
    configure("20", 10);
    addTracks(tracks, fullSoak() ? 4 * 1024 * 1024 : 256 * 1024, seed);

    QElapsedTimer clock;
    clock.start();
    form.N2Click();
    ASSERT_TRUE(waitIdle()) << "seed " << seed << ": still running:" << unfinishedItems(form.clMdloader1);
    expectRowsAligned();
    const int finished = expectFinishedFilesExact();
    // The rows left are the failures; each has its item's failure and no finished file.
    for (int row = 0; row < form.lv1->rowCount(); ++row) {
        EXPECT_EQ(form.lv1->item(row, 0)->text(), failedSymbol) << row;
        // Row and item share an index, as expectRowsAligned has just checked.
        const TclProcessStatus status =
            form.clMdloader1.DownLoadList().Items(row)->ResourceState().LastStatus();
        EXPECT_TRUE(status == psFailed || status == psErrors) << row;
    }
    // No track may be lost or counted twice: of 40 tracks, 37 finished files require exactly 3
    // rows.
    EXPECT_EQ(finished + form.lv1->rowCount(), tracks);
    EXPECT_EQ(form.RunningCount, 0);
    soakReport("window_chaos_seed", std::to_string(seed));
    soakReport("window_chaos_outcome", std::to_string(finished) + " byte-exact, " +
                                           std::to_string(form.lv1->rowCount()) + " failed, " +
                                           std::to_string(clock.elapsed()) + " ms");
}

TEST_F(WindowSoakTest, aStormOfCommandsKeepsRowsAlignedAndFilesExact) {
    const quint64 seed = soakSeed(20261217);
    ChaosServer::Options options;
    options.seed = seed;
    // With a single entry in the mix, throttling is the only behaviour, which keeps downloads
    // running while the commands arrive.
    options.mix = {{ChaosFault::throttle, 1}};
    options.throttleBlock = 8192;
    options.throttlePause = std::chrono::milliseconds(1);
    startServer(options);
    const int tracks = 30;
    configure("5", 3);
    addTracks(tracks, 512 * 1024, seed);
    form.N2Click();

    // The seed fixes the sequence of draws, but how many rows are left at a command depends on the
    // progress of the downloads, so two runs can still differ.
    std::mt19937_64 random(seed);
    const int commands = fullSoak() ? 1000 : 200;
    // Stops the storm at the first misalignment, since later commands would only blur its cause.
    for (int command = 0; command < commands && !HasFatalFailure(); ++command) {
        const int rows = form.lv1->rowCount();
        form.lv1->clearSelection();
        // The limit is drawn anew on each pass: the first pick is certain, a second follows in 2
        // of 3 cases, a third in 1 of 3 of those, and a fourth is impossible. The check on rows
        // also prevents a modulo by zero.
        for (int pick = 0; rows > 0 && pick < 1 + static_cast<int>(random() % 3); ++pick)
            form.lv1->selectRow(static_cast<int>(random() % static_cast<quint64>(rows)));
        // Of ten values, N3Click and N4Click get two each, N5Click, N6Click and N7Click one each,
        // and the double click the remaining three, 7 to 9.
        switch (random() % 10) {
        case 0:
        case 1:
            form.N3Click();
            break;
        case 2:
        case 3:
            form.N4Click();
            break;
        case 4:
            form.N5Click();
            break;
        case 5:
            form.N6Click();
            break;
        case 6:
            form.N7Click();
            break;
        default:
            form.lv1DblClick();
            break;
        }
        expectRowsAligned();
        // The downloads move on between two commands, as between two clicks.
        DispatchingWait([] { return false; }, static_cast<qint32>(random() % 20));
    }
    // Whatever the storm left paused, waiting or failed is started until every row is done.
    for (int round = 0; round < 20 && form.lv1->rowCount() > 0; ++round) {
        // A click may find the table already empty, because the loop looks at the row count before
        // this wait.
        ASSERT_TRUE(waitIdle());
        form.N5Click();
    }
    // The last round ends with a click that may have started downloads again.
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(form.lv1->rowCount(), 0);
    // The number is reported and not compared with tracks, because the storm also deletes some.
    const int finished = expectFinishedFilesExact();
    soakReport("window_storm", std::to_string(commands) + " commands, " + std::to_string(finished) + " of " +
                                   std::to_string(tracks) + " tracks finished byte-exact (the rest deleted)");
}

TEST_F(WindowSoakTest, closingDuringHeavyTrafficStopsEverythingAndKeepsOnlyFinishedFiles) {
    ChaosServer::Options options;
    // Weighted one to three, so some files finish soon while slower ones are still running at the
    // close.
    options.mix = {{ChaosFault::none, 1}, {ChaosFault::throttle, 3}};
    options.throttleBlock = 16384;
    startServer(options);
    configure("20", 4);
    addTracks(fullSoak() ? 100 : 40, 1024 * 1024, 7);
    form.show();
    form.N2Click();
    // Each poll hashes the files finished so far. Three of them prove that the close comes after
    // real results, which must survive it.
    ASSERT_TRUE(DispatchingWait([&] { return expectFinishedFilesExact() >= 3; }, soakBoundMilliseconds()));

    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(form.close());
    soakReport("window_close_ms", std::to_string(clock.elapsed()));
    // No wait in between: everything has to be stopped when close() returns.
    EXPECT_FALSE(form.clMdloader1.IsBusy());
    const TclDownLoadList &list = form.clMdloader1.DownLoadList();
    for (int index = 0; index < list.Count(); ++index)
        EXPECT_FALSE(list.Items(index)->IsBusy()) << index;
    EXPECT_EQ(QDir(folder.path()).entryList({"*" + incompleteSuffix}), QStringList());
    // At least three, as further tracks may have finished between the last poll and the close.
    EXPECT_GE(expectFinishedFilesExact(), 3);
}

TEST_F(WindowSoakTest, aThousandTransferThreadsKeepTheWindowResponsive) {
    // Paced, so that the transfers of all tracks overlap.
    startPacedServer({.block = 1024, .pause = std::chrono::milliseconds(100)});
    const int tracks = 100;
    // 100 downloads with 10 threads each give the thousand.
    configure("100", 10);
    addTracks(tracks, fullSoak() ? 2 * 1024 * 1024 : 128 * 1024, 11);
    int mostThreads = 0;
    MainThreadLatency latency(20, [&] {
        int threads = 0;
        const TclDownLoadList &list = form.clMdloader1.DownLoadList();
        for (int index = 0; index < list.Count(); ++index)
            threads += list.Items(index)->ResourceConnectionCount();
        // A sampled maximum: a peak between two samples is missed, so the true figure can be
        // higher.
        mostThreads = std::max(mostThreads, threads);
    });
    PostedEventLatency input(20);
    form.N2Click();
    ASSERT_TRUE(waitIdle()) << unfinishedItems(form.clMdloader1);
    // Both measurements end before the files are hashed below, which would block the main thread
    // and count as lateness.
    latency.stop();
    input.stop();
    EXPECT_EQ(form.lv1->rowCount(), 0) << listedItemsReport(form.clMdloader1);
    EXPECT_EQ(expectFinishedFilesExact(), tracks);
    soakReport("window_scale_threads_at_once", std::to_string(mostThreads));
    soakReport("window_scale_event_lateness_ms", latency.report());
    soakReport("window_scale_input_wait_ms", input.waits().report());
    soakReport("window_scale_peak_rss_kib", std::to_string(peakResidentKib()));
}

} // namespace
