// The controller and a server that is gone: once a run finds every connection to a server refused, the
// downloads still waiting for that server fail at once with the same reason instead of each spending its own
// tries, the downloads of other servers go on, and a later start tries the server again.

#include "download/clMultiDownLoader.h"

#include "downloadFixture.h"

#include "inet/clWinInet.h"
#include "support/refusingPort.h"

#include <map>

namespace {

std::string trackPath(int AIndex) {
    return "/track" + std::to_string(AIndex) + ".mp3";
}

} // namespace

TEST(HostRefusal, TheWaitingDownloadsOfAGoneServerFailAtOnceAndALaterStartTriesAgain) {
    RefusingPort gone;
    ASSERT_NE(gone.port(), 0);
    RangeFileServer other;
    Downloads downloads;
    downloads.loader.SetMaxStartedItems(2);
    downloads.loader.SetTryCount(3);
    // Ten downloads of the gone server, with two of another server waiting among them.
    std::vector<TclDownLoadItem *> goneItems;
    std::vector<int> goneTracks;
    std::vector<TclDownLoadItem *> otherItems;
    for (int i = 0; i < 12; ++i) {
        const QString name = QStringLiteral("track%1.mp3").arg(i);
        if (i == 4 || i == 8) {
            other.setFile(trackPath(i), {patternContent(30000, i)});
            otherItems.push_back(downloads.add(other.url(trackPath(i)), name));
        } else {
            goneItems.push_back(downloads.add(gone.url(trackPath(i)), name));
            goneTracks.push_back(i);
        }
    }
    // A run that reports psProcess with a thread of its own tries the server; one without fails at once.
    std::map<const TclInternetItem *, int> triedRuns;
    std::map<const TclInternetItem *, int> untriedRuns;
    downloads.loader.OnStatusChanged = [&](TclMultiInternetControl *, TclInternetItem *AItem,
                                           TclProcessStatus AStatus) {
        if (AStatus == psProcess)
            ++(AItem->IsBusy() ? triedRuns : untriedRuns)[AItem];
    };
    for (int i = 0; i < downloads.loader.DownLoadList().Count(); ++i)
        downloads.loader.DownLoadList().Items(i)->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    // The two that ran first spent their tries; the eight that waited failed without a connection, each
    // with the reason the server gave.
    const TclErrorItem reason = goneItems[0]->Errors().Items(goneItems[0]->Errors().Count() - 1);
    EXPECT_EQ(reason.Code, static_cast<qint32>(ERROR_INTERNET_CANNOT_CONNECT)) << qUtf8Printable(reason.Text);
    for (size_t i = 0; i < goneItems.size(); ++i) {
        SCOPED_TRACE(i);
        const TclDownLoadItem *item = goneItems[i];
        EXPECT_EQ(downloads.completions(item), 1);
        EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
        ASSERT_EQ(item->Errors().Count(), 1);
        EXPECT_EQ(item->Errors().Items(0).Code, reason.Code);
        EXPECT_EQ(item->Errors().Items(0).Text, reason.Text);
        EXPECT_EQ(triedRuns[item], i < 2 ? 1 : 0);
        EXPECT_EQ(untriedRuns[item], i < 2 ? 0 : 1);
    }
    // The other server's downloads waited among them and finished.
    for (size_t i = 0; i < otherItems.size(); ++i) {
        EXPECT_EQ(otherItems[i]->ResourceState().LastStatus(), psSuccess) << i;
        EXPECT_EQ(fileSha256(otherItems[i]->LocalFile()), sha256(patternContent(30000, i == 0 ? 4 : 8))) << i;
    }

    // The server is back on its port: a later start tries it again, and every download finishes.
    const int port = gone.port();
    gone.release();
    RangeFileServer back(port);
    for (int i = 0; i < 12; ++i)
        back.setFile(trackPath(i), {patternContent(20000, 100 + i)});
    triedRuns.clear();
    untriedRuns.clear();
    for (TclDownLoadItem *item : goneItems)
        item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());
    for (size_t i = 0; i < goneItems.size(); ++i) {
        SCOPED_TRACE(i);
        const TclDownLoadItem *item = goneItems[i];
        EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
        EXPECT_EQ(triedRuns[item], 1);
        EXPECT_EQ(untriedRuns[item], 0);
        EXPECT_EQ(fileSha256(item->LocalFile()), sha256(patternContent(20000, 100 + goneTracks[i])));
    }
}
