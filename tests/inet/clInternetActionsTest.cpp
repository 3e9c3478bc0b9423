#include "inet/clInternetActions.h"

#include "inet/clDCUtils.h"
#include "inet/clInternetConnection.h"
#include "requestActions.h"
#include "runOnWorker.h"
#include "support/ftpTestServer.h"
#include "support/localHttpServer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string patternedBody(size_t ASize) {
    std::string body(ASize, '\0');
    for (size_t i = 0; i < ASize; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return body;
}

// Reads the body of AFile in blocks of 8 KiB through one read action, as a download does.
std::string readThroughActions(TclInternetConnection &AConnection, HINTERNET AInternet, HINTERNET AFile) {
    char buffer[8192];
    TclInternetReadFileAction read(&AConnection, AInternet, AFile, buffer);
    read.SetdwNumberOfBytesToRead(sizeof buffer);
    std::string body;
    while (read.FireAction(generousLimit, false) && read.lpdwNumberOfBytesRead() > 0)
        body.append(buffer, read.lpdwNumberOfBytesRead());
    return body;
}

class HttpActionsTest : public ::testing::Test {
protected:
    LocalHttpServer server; // outlives the client's connection, which it would otherwise wait for
    TclInternetConnection connection;
    std::unique_ptr<RequestActions> actions;
};

} // namespace

TEST_F(HttpActionsTest, aGetThroughActionsGivesTheStatusAndTheWholeBody) {
    const std::string body = patternedBody(100000);
    server.server().Get("/file", [&body](const httplib::Request &, httplib::Response &response) {
        response.set_content(body, "application/octet-stream");
    });
    server.start();
    actions =
        std::make_unique<RequestActions>(connection, static_cast<INTERNET_PORT>(server.port()), "/file");
    ASSERT_TRUE(actions->send->FireAction(generousLimit, false));

    quint32 status = 0;
    quint32 length = sizeof status;
    ASSERT_TRUE(HttpQueryInfo(actions->request->hResource(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER,
                              &status, &length, nullptr));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(readThroughActions(connection, actions->open->hResource(), actions->request->hResource()),
              body);
}

TEST_F(HttpActionsTest, aFailedCallThrowsItsCodeAndTextOrReportsThemSilently) {
    quint16 closedPort = 0;
    {
        LocalHttpServer probe;
        probe.start();
        closedPort = static_cast<quint16>(probe.port()); // was just free, and has no listener any more
    }
    actions = std::make_unique<RequestActions>(connection, closedPort, "/file");
    try {
        actions->send->FireAction(generousLimit, false);
        ADD_FAILURE() << "no exception";
    } catch (const EclInternetError &error) {
        EXPECT_EQ(error.ErrorCode(), static_cast<qint32>(ERROR_INTERNET_CANNOT_CONNECT));
        EXPECT_EQ(QString::fromUtf8(error.what()), EclInternetError::GetLastErrorText(error.ErrorCode()));
    }
    EXPECT_FALSE(actions->send->FireAction(generousLimit, true));
    EXPECT_EQ(actions->send->ErrorCode(), static_cast<qint32>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(actions->send->ErrorText(), EclInternetError::GetLastErrorText(actions->send->ErrorCode()));
}

TEST(FtpActionsTest, sizeDateAndContentOfARemoteFile) {
    if (!FtpTestServer::isAvailable())
        GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
    FtpTestServer server;
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    const std::string content = patternedBody(70000);
    QFile file(QDir(server.rootFolder()).filePath("track.mp3"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content.data(), static_cast<qint64>(content.size()));
    file.close();

    TclInternetConnection connection;
    TclInternetOpenAction open(&connection, "test", INTERNET_OPEN_TYPE_DIRECT, "", "", 0);
    ASSERT_TRUE(open.FireAction(-1, false));
    TclConnectAction connect(&connection, open.hResource(), "127.0.0.1",
                             static_cast<INTERNET_PORT>(server.port()), server.userName(), server.password(),
                             INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE);
    ASSERT_TRUE(connect.FireAction(generousLimit, false));

    TclFtpFindFirstFileAction find(&connection, open.hResource(), connect.hResource(), "/track.mp3",
                                   INTERNET_FLAG_RELOAD);
    ASSERT_TRUE(find.FireAction(generousLimit, false));
    EXPECT_EQ(find.lpFindFileData().cFileName, "track.mp3");
    EXPECT_NE(find.lpFindFileData().ftLastWriteTime.dwHighDateTime, 0u);

    TclFtpOpenFileAction openFile(&connection, open.hResource(), connect.hResource(), "/track.mp3",
                                  GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
    ASSERT_TRUE(openFile.FireAction(generousLimit, false));
    TclFtpGetFileSizeAction size(&connection, open.hResource(), openFile.hResource());
    EXPECT_TRUE(size.FireAction(generousLimit, false));
    EXPECT_EQ(size.FileSize(), static_cast<qint64>(content.size()));
    EXPECT_EQ(readThroughActions(connection, open.hResource(), openFile.hResource()), content);
}
