// The delete threader: the DELETE request and its answers, the FTP delete and remove-directory commands
// against a real server, and a server that stops answering.

#include "transfer/clDeleteThreader.h"

#include "support/deleteTestServer.h"
#include "support/ftpTestServer.h"
#include "support/stallingFtpServer.h"
#include "threaderRecorder.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The pauses are short; the time-out is long enough that only a server that stops answering reaches it,
// also on a loaded machine.
void useQuickRetries(TclCustomThreader &AThreader, qint32 ATryCount, qint32 ATimeOut = 30000) {
    AThreader.SetTryCount(ATryCount);
    AThreader.SetReconnectAfter(50);
    AThreader.SetTimeOut(ATimeOut);
}

// Nothing but the status and the end reach the owner: no information, no data.
void expectNoInformationOrData(const ThreaderRecorder &ARecorder) {
    EXPECT_EQ(ARecorder.resourceInfoEvents, 0);
    EXPECT_TRUE(ARecorder.positions.empty());
    EXPECT_EQ(ARecorder.terminations, 1);
}

} // namespace

class DeleteThreaderHttpSuccess : public ::testing::TestWithParam<int> {};

TEST_P(DeleteThreaderHttpSuccess, OneDeleteRequestWithoutInformationOrData) {
    DeleteServer server(GetParam(), GetParam() == 204 ? std::string() : std::string("deleted"));
    TclDeleteThreader threader(server.url("/old%20track.mp3"));
    useQuickRetries(threader, 5);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
    EXPECT_EQ(server.requests(), std::vector<std::string>{"DELETE /old%20track.mp3"});
    EXPECT_EQ(recorder.statuses, (std::vector<TclProcessStatus>{psProcess, psSuccess}));
    EXPECT_TRUE(recorder.errors.empty());
    expectNoInformationOrData(recorder);
}

INSTANTIATE_TEST_SUITE_P(StatusesBelow400, DeleteThreaderHttpSuccess, ::testing::Values(204, 200, 202));

TEST(DeleteThreaderHttp, NotFoundEveryTimeFailsAfterTryCountRunsWithItsCode) {
    DeleteServer server(404);
    TclDeleteThreader threader(server.url("/missing"));
    useQuickRetries(threader, 5);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(server.requests(), std::vector<std::string>(5, "DELETE /missing"));
    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 404);
    EXPECT_EQ(threader.LastError(), QStringLiteral("HTTP resource access error occured, code = 404"));
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].code, 404);
    expectNoInformationOrData(recorder);
}

// The last "/" tells a folder from a file; each URL removes exactly what it names.
struct FtpDeleteCase {
    const char *urlPath;
    bool fileRemains;
    bool folderRemains;
};

class DeleteThreaderFtp : public ::testing::TestWithParam<FtpDeleteCase> {};

TEST_P(DeleteThreaderFtp, RemovesTheFileOrTheFolderTheUrlNames) {
    if (!FtpTestServer::isAvailable())
        GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
    FtpTestServer ftp;
    ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
    const QDir root(ftp.rootFolder());
    // A file and an empty folder of the same name, Chinese text and a blank in it.
    ASSERT_TRUE(root.mkdir(QStringLiteral("旧 folder")));
    QFile file(root.filePath(QStringLiteral("旧 file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
    file.close();

    const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3%4")
                            .arg(ftp.userName(), ftp.password())
                            .arg(ftp.port())
                            .arg(QString::fromUtf8(GetParam().urlPath));
    TclDeleteThreader threader(url);
    threader.SetPassiveFTPMode(true);
    useQuickRetries(threader, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
    EXPECT_EQ(root.exists(QStringLiteral("旧 file")), GetParam().fileRemains);
    EXPECT_EQ(root.exists(QStringLiteral("旧 folder")), GetParam().folderRemains);
    expectNoInformationOrData(recorder);
}

INSTANTIATE_TEST_SUITE_P(FileOrFolder, DeleteThreaderFtp,
                         ::testing::Values(FtpDeleteCase{"/旧 file", false, true},
                                           FtpDeleteCase{"/%E6%97%A7%20folder/", true, false}));

TEST(DeleteThreaderFtpFailure, AMissingFileFailsWithTheServersReply) {
    if (!FtpTestServer::isAvailable())
        GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
    FtpTestServer ftp;
    ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
    TclDeleteThreader threader(QStringLiteral("ftp://%1:%2@127.0.0.1:%3/never-there")
                                   .arg(ftp.userName(), ftp.password())
                                   .arg(ftp.port()));
    threader.SetPassiveFTPMode(true);
    useQuickRetries(threader, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_GE(threader.LastErrorCode(), 12000);
    EXPECT_FALSE(threader.LastError().isEmpty());
    ASSERT_EQ(recorder.errors.size(), 1u);
}

// The server takes the log-in and then never answers the command: every run ends with the time-out, and
// the job ends after its tries instead of waiting for ever.
struct StalledCase {
    const char *urlPath;
    const char *verb;
};

class DeleteThreaderFtpStalled : public ::testing::TestWithParam<StalledCase> {};

TEST_P(DeleteThreaderFtpStalled, EndsWithTheTimeOutAfterItsTries) {
    StallingFtpServer server({GetParam().verb});
    ASSERT_NE(server.port(), 0);
    TclDeleteThreader threader(
        QStringLiteral("ftp://user:secret@127.0.0.1:%1%2").arg(server.port()).arg(GetParam().urlPath));
    threader.SetPassiveFTPMode(true);
    useQuickRetries(threader, 2, 2000);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 258);
    EXPECT_EQ(threader.LastError(), QStringLiteral("Request timeout"));
    // Each run reached the command, unless a loaded machine took longer than the time-out to log in.
    const std::vector<std::string> stalled = server.stalledCommands();
    ASSERT_FALSE(stalled.empty());
    EXPECT_LE(stalled.size(), 2u);
    for (const std::string &command : stalled)
        EXPECT_EQ(command.substr(0, command.find(' ')), GetParam().verb);
}

INSTANTIATE_TEST_SUITE_P(FileOrFolder, DeleteThreaderFtpStalled,
                         ::testing::Values(StalledCase{"/file", "DELE"}, StalledCase{"/folder/", "RMD"}));
