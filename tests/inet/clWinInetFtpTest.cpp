#include "winInetTestClient.h"

#include "support/ftpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string lastResponseInfo() {
    char text[512] = {};
    quint32 length = sizeof(text);
    quint32 code = 0;
    return InternetGetLastResponseInfo(&code, text, &length) ? std::string(text, length) : std::string();
}

class clWinInetFtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpTestServer::isAvailable())
            GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FServer.isRunning()) << FServer.error().toStdString();
        writeFile("song.mp3", FContent);
    }

    void writeFile(const QString &name, const std::string &content) {
        QFile file(QDir(FServer.rootFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }
    bool existsOnServer(const QString &name) const {
        return QFileInfo::exists(QDir(FServer.rootFolder()).filePath(name));
    }

    InternetHandle connect(quint32 flags = INTERNET_FLAG_PASSIVE) {
        FSession.reset(InternetOpen("vortlane-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
        return InternetHandle(
            InternetConnect(FSession.get(), "127.0.0.1", static_cast<INTERNET_PORT>(FServer.port()),
                            FServer.userName().toUtf8().constData(), FServer.password().toUtf8().constData(),
                            INTERNET_SERVICE_FTP, flags, 0));
    }

    FtpTestServer FServer;
    InternetHandle FSession;
    const std::string FContent = std::string(300000, 'a') + "the end";
};

TEST_F(clWinInetFtpTest, anOpenFileTellsItsSizeAndReadsWhole) {
    for (quint32 flags : {quint32(INTERNET_FLAG_PASSIVE), quint32(0)}) {
        SCOPED_TRACE(flags ? "passive" : "active");
        InternetHandle connection = connect(flags);
        InternetHandle file(
            FtpOpenFile(connection.get(), "/song.mp3", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
        ASSERT_TRUE(file) << GetLastError() << " " << lastResponseInfo();
        quint32 high = 0;
        EXPECT_EQ(FtpGetFileSize(file.get(), &high), FContent.size());
        EXPECT_EQ(high, 0u);
        std::string body;
        EXPECT_TRUE(readWholeBody(file.get(), body));
        EXPECT_TRUE(body == FContent) << "got " << body.size() << " bytes";
    }
}

TEST_F(clWinInetFtpTest, findFirstFileGivesTheSizeAndTheLastWriteTimeInUtc) {
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    {
        QFile file(QDir(FServer.rootFolder()).filePath("song.mp3"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    InternetHandle connection = connect();
    WIN32_FIND_DATAW found;
    InternetHandle find(
        FtpFindFirstFile(connection.get(), QStringLiteral("/song.mp3"), &found, INTERNET_FLAG_RELOAD, 0));
    ASSERT_TRUE(find) << GetLastError() << " " << lastResponseInfo();
    EXPECT_EQ(found.cFileName, QStringLiteral("song.mp3"));
    EXPECT_EQ(found.nFileSizeLow, FContent.size());
    EXPECT_EQ(found.nFileSizeHigh, 0u);
    const quint64 ticks =
        (quint64(found.ftLastWriteTime.dwHighDateTime) << 32) | found.ftLastWriteTime.dwLowDateTime;
    const qint64 unixSeconds = static_cast<qint64>(ticks / 10000000ULL) - 11644473600LL;
    EXPECT_EQ(unixSeconds, modified.toSecsSinceEpoch());
}

TEST_F(clWinInetFtpTest, aMissingFileFailsWithTheServersReply) {
    InternetHandle connection = connect();
    InternetHandle file(
        FtpOpenFile(connection.get(), "no-such.mp3", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(file);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(lastResponseInfo().rfind("550", 0), 0u) << lastResponseInfo();
}

TEST_F(clWinInetFtpTest, deleteFileAndRemoveDirectoryAct) {
    ASSERT_TRUE(QDir(FServer.rootFolder()).mkdir("album"));
    InternetHandle connection = connect();
    EXPECT_TRUE(FtpDeleteFile(connection.get(), "song.mp3")) << lastResponseInfo();
    EXPECT_FALSE(existsOnServer("song.mp3"));
    EXPECT_TRUE(FtpRemoveDirectory(connection.get(), "/album")) << lastResponseInfo();
    EXPECT_FALSE(existsOnServer("album"));

    EXPECT_FALSE(FtpDeleteFile(connection.get(), "song.mp3"));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    EXPECT_EQ(lastResponseInfo().rfind("550", 0), 0u) << lastResponseInfo();
}

TEST_F(clWinInetFtpTest, aNameCannotCarryASecondCommand) {
    writeFile("other.mp3", "x");
    InternetHandle connection = connect();
    EXPECT_FALSE(FtpDeleteFile(connection.get(), "song.mp3\r\nDELE other.mp3"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(existsOnServer("other.mp3"));
    EXPECT_TRUE(existsOnServer("song.mp3"));
}

TEST_F(clWinInetFtpTest, aWrongPasswordIsALoginFailure) {
    FSession.reset(InternetOpen("vortlane-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    InternetHandle connection(InternetConnect(FSession.get(), "127.0.0.1",
                                              static_cast<INTERNET_PORT>(FServer.port()), "tester", "wrong",
                                              INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    InternetHandle file(FtpOpenFile(connection.get(), "song.mp3", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(file);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
}

} // namespace
