/*
 * Checks the parts of an album query that need no network: building the page URL, counting pages,
 * reading the total and the tracks from a JSON reply, and choosing the API host from the
 * environment. Replies are passed in as text, and tracks come back through a callback, one at a
 * time. A reply of the wrong shape must end in EAlbumReplyError, while a wrong host setting gives
 * an empty host.
 */
#include "album/albumQuery.h"
#include "album/albumApiHost.h"
#include "app/qtPrinters.h"

#include <gtest/gtest.h>

namespace {

// The id stays text, so the leading zeros of 0042 survive. Its reserved characters are
// percent-encoded: & becomes %26, = becomes %3D and # becomes %23, which leaves the real page key
// as the only one.
TEST(AlbumQueryTest, pageUrlCarriesTheIdAsTypedButCannotGainQueryKeys) {
    EXPECT_EQ(albumPageUrl("http://127.0.0.1:8123", "0042", 3),
              "http://127.0.0.1:8123/m-revision/common/album/"
              "queryAlbumTrackRecordsByPage?albumId=0042&page=3&pageSize=20");
    EXPECT_EQ(albumPageUrl("https://h", "1&page=9#x", 1),
              "https://h/m-revision/common/album/"
              "queryAlbumTrackRecordsByPage?albumId=1%26page%3D9%23x&page=1&pageSize=20");
}

TEST(AlbumQueryTest, pageCountIsTheCeilingOfTwentiethsAndAtLeastOne) {
    // 2147483647 / 20 is 107374182.35, so 107374183 pages. Rounding up by adding 19 first would
    // overflow 32 bits at this total. Zero and negative totals still give one page.
    const std::pair<qint32, int> cases[] = {{-5, 1}, {0, 1},  {1, 1},  {20, 1},
                                            {21, 2}, {40, 2}, {41, 3}, {2147483647, 107374183}};
    for (const auto &[total, pages] : cases)
        EXPECT_EQ(albumPageCount(total), pages) << total;
}

// When the reader throws, the tracks gathered here are lost with the local list; a test that needs
// them passes its own callback.
QList<AlbumTrack> readTracks(const QString &AReply) {
    QList<AlbumTrack> tracks;
    readAlbumTracks(AReply, [&](const AlbumTrack &ATrack) { tracks.append(ATrack); });
    return tracks;
}

TEST(AlbumQueryTest, readsTotalAndTracksOfAWellFormedReply) {
    const QString reply =
        QStringLiteral(R"({"ret":0,"data":{"totalCount":"45","other":1,"trackDetailInfos":[)"
                       R"({"trackInfo":{"title":"第一集","playPath":"http://h/1.m4a"}},)"
                       R"({"trackInfo":{"title":"付费","playPath":""}},)"
                       R"({"trackInfo":{"title":"无地址"}},)"
                       R"({"trackInfo":{"title":12345,"playPath":null}}]}})");
    EXPECT_EQ(readAlbumTotalCount(reply), 45);
    const QList<AlbumTrack> tracks = readTracks(reply);
    ASSERT_EQ(tracks.size(), 4);
    EXPECT_EQ(tracks[0].title, "第一集");
    EXPECT_EQ(tracks[0].playUrl, "http://h/1.m4a");
    // An empty, an absent and a null playPath all read as an empty URL, and the track is still
    // delivered.
    EXPECT_EQ(tracks[1].playUrl, "");
    EXPECT_EQ(tracks[2].playUrl, "");
    EXPECT_EQ(tracks[3].title, "12345");
    EXPECT_EQ(tracks[3].playUrl, "");
}

TEST(AlbumQueryTest, repliesOfTheWrongShapeAreErrors) {
    // A total must be a whole number that fits qint32, as a number or as text: 3000000000 exceeds
    // 2147483647, and 12x must not be read as 12.
    const char *const wrongTotals[] = {"",
                                       "null",
                                       "[]",
                                       R"({"data":[]})",
                                       R"({"data":{}})",
                                       R"({"data":{"totalCount":"12x"}})",
                                       R"({"data":{"totalCount":2.5}})",
                                       R"({"data":{"totalCount":3000000000}})",
                                       R"({"data":{"totalCount":true}})"};
    for (const char *reply : wrongTotals)
        EXPECT_THROW(readAlbumTotalCount(QString::fromUtf8(reply)), EAlbumReplyError) << reply;

    const char *const wrongTracks[] = {
        R"({"data":{"totalCount":1}})",
        R"({"data":{"trackDetailInfos":{}}})",
        R"({"data":{"trackDetailInfos":[3]}})",
        R"({"data":{"trackDetailInfos":[{"trackInfo":"x"}]}})",
        R"({"data":{"trackDetailInfos":[{"trackInfo":{"title":["a"],"playPath":"u"}}]}})",
        R"({"data":{"trackDetailInfos":[{"trackInfo":{"title":"a","playPath":{}}}]}})"};
    for (const char *reply : wrongTracks)
        EXPECT_THROW(readTracks(QString::fromUtf8(reply)), EAlbumReplyError) << reply;
}

// Tracks are handed over while the array is read, so the two before the bad third element have
// reached the callback when the exception comes, and the fourth never does.
TEST(AlbumQueryTest, aBadElementComesAfterTheTracksBeforeIt) {
    QList<AlbumTrack> given;
    EXPECT_THROW(readAlbumTracks(QStringLiteral(R"({"data":{"trackDetailInfos":[)"
                                                R"({"trackInfo":{"title":"一","playPath":"u1"}},)"
                                                R"({"trackInfo":{"title":"二","playPath":"u2"}},)"
                                                R"({"trackInfo":7},)"
                                                R"({"trackInfo":{"title":"四","playPath":"u4"}}]}})"),
                                 [&](const AlbumTrack &ATrack) { given.append(ATrack); }),
                 EAlbumReplyError);
    ASSERT_EQ(given.size(), 2);
    EXPECT_EQ(given[1].title, "二");
}

TEST(AlbumApiHostTest, builtInUnlessSetAndNothingWhenTheOverrideIsNoHostBase) {
    const std::pair<const char *, const char *> cases[] = {
        {nullptr, defaultAlbumApiHost},
        {"", defaultAlbumApiHost},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"https://api.example.test/", "https://api.example.test"},
        {"127.0.0.1:8123", ""},
        {"ftp://127.0.0.1", ""},
        {"http://h/some/path", ""},
        {"http://h?x=1", ""},
        {"http://user:secret@h", ""},
    };
    for (const auto &[value, expected] : cases) {
        if (value)
            qputenv("VORTLANE_API_BASE", value);
        else
            qunsetenv("VORTLANE_API_BASE");
        // The host must follow the variable at each call; a value kept from the first call would
        // fail the later rows.
        EXPECT_EQ(AlbumApiHost(), QString::fromLatin1(expected)) << (value ? value : "(unset)");
    }
    // The environment belongs to the whole process, so the last row's value would otherwise reach
    // tests that run later.
    qunsetenv("VORTLANE_API_BASE");
}

} // namespace
