// Downloads that outlive their run: an unfinished file with its resume record is continued by the next
// download of the same track (a new controller stands for a new process), only the missing bytes fetched,
// under the track's own name; anything else at that name is a stranger's and stays untouched.

#include "album/downloadClosing.h"
#include "album/downloadFinish.h"
#include "album/downloadQueue.h"
#include "app/qtPrinters.h"
#include "download/downloadFixture.h"

#include "download/clFileClaim.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

constexpr qsizetype trackSize = 2 * 1024 * 1024;

class DownloadContinueTest : public ::testing::Test {
protected:
    DownloadContinueTest() {
        server.setFile("/album/track.wav", RangeFileServer::File(content, "\"v1\""));
        NewRun();
    }

    // A new controller, as a new process would have: nothing of the last one's memory is left.
    void NewRun() {
        control.reset();
        control = std::make_unique<TclMultiDownLoader>();
        control->SetKeepResumeRecords(true);
        control->SetReconnectAfter(100);
    }

    // The play URL of one listing: its signature changes from one listing to the next.
    QString playUrl(int AListing) const {
        return QString::fromStdString(server.url("/album/track.wav")) +
               QStringLiteral("?sign=%1").arg(AListing);
    }

    TQueuedDownload queue(int AListing) {
        TQueuedDownload queued =
            QueueDownload(control->DownLoadList(), folder, "1 ", "曲", playUrl(AListing), luContinue);
        queued.item->SetThreadCount(4);
        return queued;
    }

    // Runs AItem until some of each part is written, then stops it as an interrupt would.
    void stopHalfway(TclDownLoadItem *AItem) {
        server.setPacing(16 * 1024, 20000);
        AItem->Start(true);
        ASSERT_TRUE(DispatchingWait(
            [AItem] {
                const TclResourceStateList &state = AItem->ResourceState();
                if (state.Count() < 4)
                    return false;
                for (int i = 0; i < state.Count(); ++i)
                    if (state.Items(i)->BytesProceed() < 64 * 1024)
                        return false;
                return true;
            },
            generousWait));
        AItem->Stop();
        ASSERT_TRUE(DispatchingWait([this] { return !control->IsBusy(); }, generousWait));
        server.setPacing(0, 0);
    }

    void runToTheEnd(TclDownLoadItem *AItem) {
        AItem->Start(true);
        ASSERT_TRUE(DispatchingWait([this] { return !control->IsBusy(); }, generousWait));
        ASSERT_EQ(AItem->ResourceState().LastStatus(), psSuccess);
        ASSERT_TRUE(FinishDownloadFile(AItem).renamed);
    }

    // The bytes the ranges ask for; a range may reach a byte beyond its part, which the part does not read.
    qint64 bytesAsked(const std::vector<std::string> &ARanges) const {
        qint64 total = 0;
        for (const std::string &range : ARanges) {
            const size_t dash = range.find('-');
            const qint64 first = std::stoll(range.substr(0, dash));
            const qint64 last = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : trackSize - 1;
            total += std::min<qint64>(last, trackSize - 1) - first + 1;
        }
        return total;
    }

    QStringList files() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    const QByteArray content = patternContent(trackSize);
    RangeFileServer server;
    QTemporaryDir directory;
    const QString folder = directory.path() + u'/';
    const QString finished = folder + "1 曲.wav";
    std::unique_ptr<TclMultiDownLoader> control;
};

TEST_F(DownloadContinueTest, theNextRunFetchesOnlyWhatIsMissingUnderTheTracksOwnName) {
    stopHalfway(queue(1).item);
    ASSERT_EQ(files(), QStringList({"1 曲.wav.vdl", "1 曲.wav.vdl.resume"}));
    NewRun();
    server.clearRequests();

    const TQueuedDownload again = queue(2);
    EXPECT_TRUE(again.continued);
    EXPECT_EQ(again.shownName, "1 曲");
    const qint64 continuedFrom = again.item->ResourceState().BytesProceed();
    EXPECT_GE(continuedFrom, 4 * 64 * 1024) << "the continued bytes count as done from the start";
    runToTheEnd(again.item);

    EXPECT_EQ(fileSha256(finished), sha256(content));
    EXPECT_EQ(files(), QStringList({"1 曲.wav"}));
    // The information request asks for all from the first byte, and its answer goes unread where no part
    // starts there; the parts ask only for what was missing.
    std::vector<std::string> ranges = server.ranges("/album/track.wav");
    std::erase(ranges, std::string("0-"));
    EXPECT_GE(bytesAsked(ranges), trackSize - continuedFrom);
    EXPECT_LE(bytesAsked(ranges), trackSize - continuedFrom + static_cast<qint64>(ranges.size()));
}

TEST_F(DownloadContinueTest, aChangedResourceStartsOverInTheSameFile) {
    stopHalfway(queue(1).item);
    const QByteArray changed = patternContent(trackSize, 7);
    server.setFile("/album/track.wav", RangeFileServer::File(changed, "\"v2\""));
    NewRun();

    const TQueuedDownload again = queue(2);
    EXPECT_TRUE(again.continued);
    runToTheEnd(again.item);
    EXPECT_EQ(fileSha256(finished), sha256(changed));
    EXPECT_EQ(files(), QStringList({"1 曲.wav"}));
}

TEST_F(DownloadContinueTest, startingOverKeepsTheNameButFetchesEveryByteAgain) {
    stopHalfway(queue(1).item);
    NewRun();
    const TQueuedDownload again =
        QueueDownload(control->DownLoadList(), folder, "1 ", "曲", playUrl(2), luStartOver);
    EXPECT_TRUE(again.continued);
    EXPECT_EQ(again.item->ResourceState().BytesProceed(), 0);
    runToTheEnd(again.item);
    EXPECT_EQ(fileSha256(finished), sha256(content));
    EXPECT_EQ(files(), QStringList({"1 曲.wav"}));
}

TEST_F(DownloadContinueTest, leftoversThatAreNotProvablyThisTracksAreKeptAndTheTrackTakesTheNextName) {
    const QByteArray strangers = "a stranger's bytes";
    const auto writeFile = [](const QString &APath, const QByteArray &ABytes) {
        QFile file(APath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ABytes);
    };
    // No record at all, and a record of another resource.
    writeFile(folder + "1 曲.wav.vdl", strangers);
    stopHalfway(QueueDownload(control->DownLoadList(), folder, "2 ", "曲", playUrl(1), luContinue).item);
    NewRun();
    ASSERT_TRUE(QFile::rename(folder + "2 曲.wav.vdl.resume", folder + "1 曲.wav.vdl.resume"));
    QFile::remove(folder + "2 曲.wav.vdl");
    server.setFile("/other.wav", RangeFileServer::File(content, "\"v1\""));

    const TQueuedDownload other = QueueDownload(control->DownLoadList(), folder, "1 ", "曲",
                                                QString::fromStdString(server.url("/other.wav")), luContinue);
    EXPECT_FALSE(other.continued);
    EXPECT_EQ(other.shownName, "1 曲（1）");
    runToTheEnd(other.item);
    EXPECT_EQ(fileSha256(folder + "1 曲（1）.wav"), sha256(content));
    QFile kept(folder + "1 曲.wav.vdl");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), strangers);
}

TEST_F(DownloadContinueTest, aLeftoverThatAnotherProcessHoldsIsNeitherContinuedNorTouched) {
    stopHalfway(queue(1).item);
    NewRun();
    TclFileClaim otherProcess;
    ASSERT_EQ(otherProcess.Claim(folder + "1 曲.wav.vdl"), coClaimed);
    const QByteArray before = fileSha256(folder + "1 曲.wav.vdl");

    const TQueuedDownload again = queue(2);
    EXPECT_TRUE(again.heldElsewhere);
    EXPECT_FALSE(again.continued);
    EXPECT_EQ(again.shownName, "1 曲（1）");
    control->DownLoadList().Delete(again.item);
    RemoveUnfinishedDownloadFiles(control->DownLoadList());
    EXPECT_EQ(fileSha256(folder + "1 曲.wav.vdl"), before);
    EXPECT_TRUE(QFile::exists(folder + "1 曲.wav.vdl.resume"));
}

TEST_F(DownloadContinueTest, cleanUpRemovesOnlyTheFilesADownloadMadeItself) {
    // Three downloads: one stopped halfway (its file is its own), one queued but never started, and one that
    // failed because another program took its name between the queueing and the start.
    TclDownLoadItem *own = queue(1).item;
    stopHalfway(own);
    TclDownLoadItem *neverStarted =
        QueueDownload(control->DownLoadList(), folder, "2 ", "曲", playUrl(1), luContinue).item;
    TclDownLoadItem *refused =
        QueueDownload(control->DownLoadList(), folder, "3 ", "曲", playUrl(1), luContinue).item;
    for (const TclDownLoadItem *item : {neverStarted, refused}) {
        QFile stranger(item->LocalFile());
        ASSERT_TRUE(stranger.open(QIODevice::WriteOnly));
        stranger.write("not ours");
    }
    refused->Start(true);
    ASSERT_TRUE(DispatchingWait([this] { return !control->IsBusy(); }, generousWait));
    ASSERT_EQ(refused->ResourceState().LastStatus(), psFailed);

    RemoveUnfinishedDownloadFiles(control->DownLoadList());
    EXPECT_EQ(files(), QStringList({"2 曲.wav.vdl", "3 曲.wav.vdl"}));
}

} // namespace
