/*
 * Runs the album listing over HTTP against a demo server and checks what it reports when pages
 * fail. The failure tests add a generated album, choose the pages that are to fail and call the
 * fixture's list(), which gathers the titles handed to the callback. They then compare the result,
 * the titles and the server's request counts, so the number of tries is checked as well as the
 * outcome.
 */
#include "album/albumListing.h"
#include "app/qtPrinters.h"
#include "demoAlbumServer.h"
#include "httpkit/clHttp.h"

#include <gtest/gtest.h>

namespace {

struct StartedDemoServer : DemoAlbumServer {
    StartedDemoServer() { start(); }
};

class AlbumPagingTest : public ::testing::Test {
protected:
    TAlbumListingResult list(const std::string &AAlbumId) {
        titles.clear();
        return TAlbumListing(http).List(QString::fromStdString(demo.baseUrl()),
                                        QString::fromStdString(AAlbumId),
                                        [this](const QList<AlbumTrack> &ATracks) {
                                            for (const AlbumTrack &track : ATracks)
                                                titles << track.title;
                                        });
    }

    // Members are destroyed in reverse order, so the HTTP client goes before the server it talks
    // to.
    StartedDemoServer demo;
    TclHttp http;
    QStringList titles;
};

TEST_F(AlbumPagingTest, laterPageThatFailsIsTriedThreeTimesThenCountedAsMissing) {
    struct Case {
        int total;
        QList<int> failing;   // pages that fail every try
        qint32 missingTracks; // the last page holds what the total leaves
    };
    // With 20 tracks a page, 95 tracks leave 95 - 80 = 15 for page 5, so losing pages 2 and 5
    // costs 20 + 15 = 35.
    const Case cases[] = {{100, {3}, 20}, {100, {3, 5}, 40}, {95, {5}, 15}, {95, {2, 5}, 35}};
    int albumNumber = 0;
    for (const Case &testCase : cases) {
        // A new id for each case, 611 to 614, keeps the request counts of one case out of the
        // next.
        const std::string id = "61" + std::to_string(++albumNumber);
        SCOPED_TRACE(id);
        demo.addAlbum(DemoAlbumServer::generatedAlbum(id, testCase.total, "T"));
        for (const int page : testCase.failing)
            demo.failPage(id, page);
        const TAlbumListingResult result = list(id);
        EXPECT_EQ(result.outcome, TAlbumListingResult::lsListed);
        EXPECT_EQ(result.failedPages, testCase.failing);
        EXPECT_EQ(result.missingTracks, testCase.missingTracks);
        EXPECT_EQ(titles.size(), testCase.total - testCase.missingTracks);
        for (const int page : testCase.failing)
            EXPECT_EQ(demo.pageRequests(id, page), TAlbumListing::pageTries) << "page " << page;
    }
}

TEST_F(AlbumPagingTest, laterPageThatFailsOnceOrTwiceIsListedWhole) {
    for (const int failures : {1, 2}) {
        const std::string id = "62" + std::to_string(failures);
        demo.addAlbum(DemoAlbumServer::generatedAlbum(id, 45, "T"));
        demo.failPage(id, 2, failures);
        const TAlbumListingResult result = list(id);
        EXPECT_EQ(result.outcome, TAlbumListingResult::lsListed);
        EXPECT_TRUE(result.failedPages.isEmpty());
        EXPECT_EQ(result.missingTracks, 0);
        ASSERT_EQ(titles.size(), 45);
        // Index 20 is the first track of page 2: the retried page's tracks follow the 20 of page
        // 1.
        EXPECT_EQ(titles[20], "T21");
        EXPECT_EQ(demo.pageRequests(id, 2), failures + 1);
    }
}

TEST_F(AlbumPagingTest, firstPageThatFailsIsNotRetriedAndListsNothing) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("630", 45, "T"));
    demo.failPage("630", 1);
    const TAlbumListingResult result = list("630");
    EXPECT_EQ(result.outcome, TAlbumListingResult::lsNoData);
    EXPECT_FALSE(result.error.isEmpty());
    EXPECT_EQ(demo.albumRequests("630"), 1);
    EXPECT_TRUE(titles.isEmpty());
}

TEST_F(AlbumPagingTest, tracksOfAPageAreThoseOfTheTotalThatFallOnIt) {
    // Page 3 of 40 tracks starts past the end and counts 0, not a negative number; 21 tracks leave
    // one for page 2.
    const std::tuple<qint32, int, qint32> cases[] = {{0, 1, 0},   {20, 1, 20}, {21, 2, 1},
                                                     {95, 5, 15}, {95, 4, 20}, {40, 3, 0}};
    for (const auto &[total, page, tracks] : cases)
        EXPECT_EQ(albumPageTrackCount(total, page), tracks) << total << " page " << page;
}

} // namespace
