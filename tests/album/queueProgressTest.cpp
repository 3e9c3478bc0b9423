// The progress figures of a queue of downloads against servers that pace their answers, as a far server
// with a capped rate does: no speed before a second of data and never above what the server gives, a time
// left that counts the downloads still waiting for a slot, and a speed that falls to 0 when a download
// receives nothing.

#include "album/queueProgress.h"

#include "download/clMultiDownLoader.h"
#include "inet/clDispatchingWait.h"
#include "support/localHttpServer.h"
#include "support/pacedServer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace {

constexpr qint32 generousWait = 120000;

// A controller whose figures are read ten times a second, as a redraw reads them, until a condition holds.
struct WatchedQueue {
    struct Update {
        qint64 milliseconds;
        TQueueProgress::TFigures figures;
        int waiting; // downloads still to come that do not run yet
    };

    WatchedQueue() {
        loader.SetLocalFolder(folder.path());
        // A paced answer is slow, never stalled: only the stall of the test may keep a read waiting.
        loader.SetTimeOut(60000);
        loader.OnProcessCompleted = [this](TclMultiInternetControl *, TclInternetItem *AItem) {
            ended[AItem] = AItem->ResourceState().LastStatus();
        };
    }

    TclDownLoadItem *add(const std::string &AUrl, const QString &AName) {
        TclDownLoadItem *item = loader.DownLoadList().Add();
        item->SetURL(QString::fromStdString(AUrl));
        item->SetLocalFile(folder.filePath(AName));
        // One connection each: the server's pace is then the download's.
        item->SetThreadCount(1);
        return item;
    }

    TQueueProgress::TQueuedState stateOf(int AIndex) const {
        const auto end = ended.find(loader.DownLoadList().Items(AIndex));
        if (end == ended.end())
            return TQueueProgress::qsToCome;
        return end->second == psSuccess ? TQueueProgress::qsFinished : TQueueProgress::qsOther;
    }

    bool watchUntil(const std::function<bool()> &ACondition) {
        QElapsedTimer clock;
        clock.start();
        QTimer redraw;
        QObject::connect(&redraw, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            const TQueueProgress::TFigures figures =
                progress.Update(now, loader.DownLoadList(), [this](int AIndex) { return stateOf(AIndex); });
            int waiting = 0;
            for (int i = 0; i < loader.DownLoadList().Count(); ++i)
                waiting +=
                    stateOf(i) == TQueueProgress::qsToCome && !loader.DownLoadList().Items(i)->IsBusy();
            updates.push_back({now, figures, waiting});
        });
        redraw.start(100);
        return DispatchingWait(ACondition, generousWait);
    }

    QTemporaryDir folder;
    TclMultiDownLoader loader;
    TQueueProgress progress;
    std::map<const TclInternetItem *, TclProcessStatus> ended;
    std::vector<Update> updates;
};

TEST(QueueProgress, SpeedsAreShownAfterASecondWithinTheServersPaceAndTheTimeLeftCountsTheWaitingTracks) {
    // 10,240 bytes a second on each connection.
    const double pace = 10240;
    PacedServer server({.block = 2048, .pause = std::chrono::milliseconds(200)});
    constexpr qint64 trackSize = 24 * 1024;
    constexpr int trackCount = 6;
    const QByteArray content(trackSize, 'v');
    WatchedQueue queue;
    queue.loader.SetMaxStartedItems(2);
    for (int i = 0; i < trackCount; ++i) {
        const std::string path = "/paced/track" + std::to_string(i) + ".mp3";
        server.addResource(path, content);
        queue.add(server.url(path), QStringLiteral("track%1.mp3").arg(i));
    }
    for (int i = 0; i < trackCount; ++i)
        queue.loader.DownLoadList().Items(i)->Start();
    ASSERT_TRUE(queue.watchUntil([&] { return !queue.loader.IsBusy(); }));

    for (const auto &[item, status] : queue.ended)
        EXPECT_EQ(status, psSuccess);
    EXPECT_EQ(queue.ended.size(), static_cast<size_t>(trackCount));
    // The two connections together give at most twice the pace; the samples of a paced answer come in
    // blocks, which a measure over a second or more may catch one extra of.
    const double ceiling = 1.5 * pace;
    std::map<int, qint64> firstSeenRunning;
    bool speedShown = false;
    bool timeLeftShownWhileTracksWaited = false;
    for (const WatchedQueue::Update &update : queue.updates) {
        SCOPED_TRACE(update.milliseconds);
        for (const TQueueProgress::TRunningFigures &running : update.figures.running) {
            const qint64 firstSeen =
                firstSeenRunning.emplace(running.index, update.milliseconds).first->second;
            if (!running.speed)
                continue;
            speedShown = speedShown || *running.speed > 0;
            EXPECT_GE(update.milliseconds - firstSeen, TTransferRate::shortestMilliseconds);
            EXPECT_LE(*running.speed, ceiling);
        }
        if (update.figures.speed) {
            EXPECT_LE(*update.figures.speed, 2 * ceiling);
        }
        if (update.waiting == 0 || !update.figures.secondsLeft)
            continue;
        // Even at the fastest the server allows, the waiting tracks alone take this long.
        EXPECT_GE(*update.figures.secondsLeft, update.waiting * trackSize / (2 * ceiling));
        timeLeftShownWhileTracksWaited = timeLeftShownWhileTracksWaited || update.waiting >= 2;
    }
    EXPECT_TRUE(speedShown);
    EXPECT_TRUE(timeLeftShownWhileTracksWaited);
}

// Serves a file that sends its first 64 KiB at about 20 KB a second and then nothing, until released.
class StallingServer {
public:
    static constexpr size_t size = 128 * 1024;
    static constexpr size_t sentBeforeStall = 64 * 1024;

    StallingServer() {
        FServer.server().Get("/stall.mp3", [this](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_content_provider(size, "audio/mpeg",
                                           [this](size_t AOffset, size_t, httplib::DataSink &ASink) {
                                               if (AOffset < sentBeforeStall) {
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                   return ASink.write(FBlock.data(), FBlock.size());
                                               }
                                               while (!FReleased)
                                                   std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                               return false;
                                           });
        });
        FServer.start();
    }
    // The answer in its stall ends: the server's thread may then stop.
    ~StallingServer() { release(); }
    void release() { FReleased = true; }
    std::string url() const { return FServer.url("/stall.mp3"); }

private:
    const std::string FBlock = std::string(1024, 's');
    std::atomic<bool> FReleased{false};
    LocalHttpServer FServer; // last: stopped before what its handler uses goes
};

TEST(QueueProgress, ADownloadThatReceivesNothingShowsItsSpeedFallingToZeroWhileItStillRuns) {
    StallingServer server;
    WatchedQueue queue;
    TclDownLoadItem *item = queue.add(server.url(), QStringLiteral("stall.mp3"));
    item->Start();
    const auto speed = [&]() -> std::optional<double> {
        if (queue.updates.empty() || queue.updates.back().figures.running.isEmpty())
            return std::nullopt;
        return queue.updates.back().figures.running.front().speed;
    };
    bool shownMoving = false;
    ASSERT_TRUE(queue.watchUntil([&] {
        shownMoving = shownMoving || speed().value_or(0) > 0;
        return shownMoving && speed() == 0.0;
    }));
    EXPECT_TRUE(item->IsBusy());
    EXPECT_EQ(item->ResourceState().BytesProceed(), static_cast<qint64>(StallingServer::sentBeforeStall));
    EXPECT_EQ(queue.updates.back().figures.speed, 0.0) << "the total falls with it";
    server.release();
    queue.loader.Stop(item);
    ASSERT_TRUE(DispatchingWait([&] { return !queue.loader.IsBusy(); }, generousWait));
}

} // namespace
