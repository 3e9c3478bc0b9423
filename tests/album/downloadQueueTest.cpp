/*
 * Queues downloads in a temporary folder and checks which name each one gets when queued items or
 * entries on disk already hold it. No item is started, so the URL is never fetched. The items stay
 * in the fixture's controller, so the order of the calls within a test decides who gets the plain
 * name.
 */
#include "album/downloadQueue.h"
#include "app/qtPrinters.h"

#include "download/clMultiDownLoader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class DownloadQueueTest : public ::testing::Test {
protected:
    QString queue(const QString &ATitle, const QString &APrefix = QString()) {
        const TQueuedDownload queued = QueueDownload(control.DownLoadList(), folder, APrefix, ATitle,
                                                     QStringLiteral("http://127.0.0.1:1/a.mp3"), luContinue);
        EXPECT_EQ(queued.item->LocalFile(), folder + queued.shownName + ".mp3.vdl");
        EXPECT_FALSE(queued.continued);
        return queued.shownName;
    }

    QTemporaryDir directory;
    // Initialised from directory, so it must stay declared after it.
    const QString folder = directory.path() + u'/';
    TclMultiDownLoader control;
};

TEST_F(DownloadQueueTest, namesAreReservedAmongTheControllersItemsWithoutAWindow) {
    // The three titles differ only in a character that is dropped, so all of them compete for one
    // name.
    EXPECT_EQ(queue("同名/曲"), "同名曲");
    EXPECT_EQ(queue("同名:曲"), "同名曲（1）");
    EXPECT_EQ(queue("同名*曲"), "同名曲（2）");
    EXPECT_EQ(queue("///"), "未命名");
    EXPECT_EQ(queue("***"), "未命名（1）");
    // A deleted item gives its name back.
    control.DownLoadList().Delete(0);
    EXPECT_EQ(queue("同名曲"), "同名曲");
}

TEST_F(DownloadQueueTest, whatLiesOnDiskTakesANameLinksAndCompressedCopiesIncluded) {
    // The link's target does not exist, so a check that follows links would take the name for
    // free.
    ASSERT_TRUE(QFile::link(folder + "nowhere", folder + "链接.mp3"));
    ASSERT_TRUE(QDir(folder).mkdir("目录.mp3.vdl"));
    QFile copy(folder + "压缩.mp3.vdl~");
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.close();
    EXPECT_EQ(queue("链接"), "链接（1）");
    EXPECT_EQ(queue("目录"), "目录（1）");
    EXPECT_EQ(queue("压缩"), "压缩（1）");
    EXPECT_EQ(queue("空闲"), "空闲");
}

TEST_F(DownloadQueueTest, anItemMovesAtItsStartOnlyWhenItsNameWasTakenMeanwhile) {
    queue("曲");
    TclDownLoadItem *item = control.DownLoadList().Items(0);
    EXPECT_TRUE(MoveToFreeDownloadName(item).isEmpty()) << "its own reservation is no collision";
    // Only the final name without .vdl appears here; that alone is enough to make the item move.
    QFile appeared(folder + "曲.mp3");
    ASSERT_TRUE(appeared.open(QIODevice::WriteOnly));
    appeared.close();
    EXPECT_EQ(MoveToFreeDownloadName(item), "曲（1）");
    EXPECT_EQ(item->LocalFile(), folder + "曲（1）.mp3.vdl");
}

} // namespace
