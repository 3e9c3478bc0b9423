// Downloads of one server share its connections: the parts of an album's files, fetched a few at once, go
// over connections that earlier requests left, not new ones per file. The information request of a file
// leaves its answer's body unread, which costs its connection unless the whole body had arrived. nginx's log
// tells which connection carried each request.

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
    // At most one connection per file for its information request, and those of the parts running at once:
    // without reuse every request would open one, two or three per file.
    const std::vector<Case> cases = {{1, 20 + 5}, {2, 20 + 10}};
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
    }
}

} // namespace
