// Downloads of one server share its connections: an album's files, fetched a few at once, go over about as
// many connections as run at once, not one or more per file. nginx's log tells which connection carried
// each request.

#include "downloadFixture.h"

#include "support/nginxTestServer.h"

#include <set>

namespace {

TEST(DownloadConnections, AnAlbumFetchedFiveAtOnceGoesOverAboutFiveConnections) {
    if (!NginxTestServer::isAvailable())
        GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
    struct Case {
        qint32 threads;
        size_t mostConnections;
    };
    // One part each: five streams, each taking over a file's first answer for its data, and a few more where
    // a file ends while another's connection is busy. Two parts each: one more connection per file at once.
    const std::vector<Case> cases = {{1, 10}, {2, 20}};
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
