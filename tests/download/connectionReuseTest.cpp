// Downloads of one server share its connections: an album's files, fetched a few at once, go over
// connections that earlier requests left, not new ones per file. A file's information request asks for all of
// it from the first byte, and its first part reads on in that answer; a part that leaves the rest of an answer
// unread (the first of several) costs that connection. nginx's log tells which connection carried each
// request.

#include "downloadFixture.h"

#include "support/nginxTestServer.h"

#include <set>

namespace {

TEST(DownloadConnections, ThePartsOfAnAlbumFetchedFiveAtOnceGoOverConnectionsThatEarlierRequestsLeft) {
    if (!NginxTestServer::isAvailable())
        GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
    struct Case {
        qint32 threads;
        size_t mostConnections;
    };
    // One part each: five streams, and a few more where a file ends while another's connection is busy.
    // Two parts each: the first part's connection goes with the rest of its answer, so one per file, and
    // those of the second parts running at once. Without reuse every request would open one.
    const std::vector<Case> cases = {{1, 10}, {2, 20 + 10}};
    constexpr int files = 20;
    QTemporaryDir served;
    ASSERT_TRUE(served.isValid());
    for (int i = 0; i < files; ++i) {
        QFile file(served.filePath(QStringLiteral("track%1.mp3").arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(patternContent(200000 + i * 1000, i));
    }
    for (const Case &scenario : cases) {
        SCOPED_TRACE(std::to_string(scenario.threads) + " parts each");
        NginxTestServer::Options options;
        options.logRequests = true;
        NginxTestServer nginx(served.path(), options);
        ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();
        Downloads downloads;
        downloads.loader.SetMaxStartedItems(5);
        std::vector<TclDownLoadItem *> items;
        for (int i = 0; i < files; ++i) {
            items.push_back(downloads.add(nginx.url("/track" + std::to_string(i) + ".mp3"),
                                          QStringLiteral("track%1.mp3").arg(i)));
            items.back()->SetThreadCount(scenario.threads);
        }
        for (TclDownLoadItem *item : items)
            item->Start();
        ASSERT_TRUE(downloads.waitUntilIdle());

        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(items[i]->ResourceState().LastStatus(), psSuccess) << i;
            EXPECT_EQ(fileSha256(items[i]->LocalFile()), sha256(patternContent(200000 + i * 1000, i))) << i;
        }
        std::set<std::string> connections;
        for (const auto &request : nginx.loggedRequests())
            connections.insert(request.connection);
        EXPECT_LE(connections.size(), scenario.mostConnections);
        RecordProperty(std::to_string(scenario.threads) + "-part-connections", static_cast<int>(connections.size()));
    }
}

} // namespace
