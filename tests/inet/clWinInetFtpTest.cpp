/*
 * Exercises the FTP side of the WinInet-style calls against a real FTP server whose root is a
 * local folder. The tests put files straight into that folder, act on them over FTP, and compare
 * what the calls report, or what remains on disk, with what was written. The fixture's connect()
 * keeps the session and returns the connection; file and find handles are then opened from that
 * connection. Failures are judged by GetLastError(), which has to be read before another call of
 * the layer changes it, and the server's reply is added as diagnosis.
 */
#include "winInetTestClient.h"

#include "support/ftpTestServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The high half is widened before the shift, since a 32-bit value cannot be shifted by 32 bits.
quint64 fileTimeTicks(const FILETIME &time) {
    return (quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// A FILETIME counts 100-nanosecond ticks from 1601, so ten million make a second, and 11644473600
// seconds lie between 1601 and 1970. For 2021-03-04 05:06:07 UTC, 132593079670000000 ticks become
// 13259307967 seconds and then 1614834367. Fractions of a second are dropped.
qint64 unixSeconds(const FILETIME &time) {
    return static_cast<qint64>(fileTimeTicks(time) / 10000000ULL) - 11644473600LL;
}

// Every entry of a search, by name: the first one and then the next ones up to ERROR_NO_MORE_FILES.
// The last error is that of the search when it fails, else that of the call after the last entry.
std::map<QString, WIN32_FIND_DATAW> findAll(HINTERNET connection, const QString &search) {
    // A name that came twice would keep its first entry, because emplace does not overwrite.
    std::map<QString, WIN32_FIND_DATAW> entries;
    WIN32_FIND_DATAW entry;
    // The find handle closes when the function returns, before the caller looks at the last error,
    // so the close must leave that error as it was.
    InternetHandle find(FtpFindFirstFile(connection, search, &entry, INTERNET_FLAG_RELOAD, 0));
    if (!find)
        return entries;
    // FtpFindFirstFile has already filled the first entry, so it is stored before the next one is
    // asked for. The same structure is refilled on each round, hence the copy in the map.
    do
        entries.emplace(entry.cFileName, entry);
    while (InternetFindNextFile(find.get(), &entry));
    return entries;
}

// A set makes the comparison independent of the order in which the server lists its files.
std::set<QString> namesOf(const std::map<QString, WIN32_FIND_DATAW> &entries) {
    std::set<QString> names;
    for (const auto &entry : entries)
        names.insert(entry.first);
    return names;
}

// The length goes in as the buffer's capacity and comes back as the length of the text. A failed
// call gives an empty string, so this can be streamed into any failure message.
std::string lastResponseInfo() {
    char text[512] = {};
    quint32 length = sizeof(text);
    quint32 code = 0;
    return InternetGetLastResponseInfo(&code, text, &length) ? std::string(text, length) : std::string();
}

// Each test gets a server of its own with song.mp3 in its root, so deletions in one test do not
// reach another.
class clWinInetFtpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FtpTestServer::isAvailable())
            GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FServer.isRunning()) << FServer.error().toStdString();
        writeFile("song.mp3", FContent);
    }

    // The assertion leaves only this function, not the test that called it. The file is closed on
    // return, so its content is on disk before any FTP call asks for it.
    void writeFile(const QString &name, const std::string &content) {
        QFile file(QDir(FServer.rootFolder()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }
    // Looks at the disk instead of asking over FTP, so the result does not depend on the calls
    // under test.
    bool existsOnServer(const QString &name) const {
        return QFileInfo::exists(QDir(FServer.rootFolder()).filePath(name));
    }

    // The session lives in the fixture because the connection is derived from it; a second call
    // replaces it and thereby closes the earlier one. Flags of 0 select active mode, where the
    // server opens the data connection to the client.
    InternetHandle connect(quint32 flags = INTERNET_FLAG_PASSIVE) {
        FSession.reset(InternetOpen("vortlane-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
        return InternetHandle(
            InternetConnect(FSession.get(), "127.0.0.1", static_cast<INTERNET_PORT>(FServer.port()),
                            FServer.userName().toUtf8().constData(), FServer.password().toUtf8().constData(),
                            INTERNET_SERVICE_FTP, flags, 0));
    }

    // The session is declared after the server and so closes before the server stops. The content
    // is 300000 + 7 = 300007 bytes, with a distinct ending that shows whether the tail arrived.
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
        // The size comes in two halves; 300007 fits the low one, so the high one must be set to 0.
        EXPECT_EQ(FtpGetFileSize(file.get(), &high), FContent.size());
        EXPECT_EQ(high, 0u);
        std::string body;
        EXPECT_TRUE(readWholeBody(file.get(), body));
        // Compared inside EXPECT_TRUE so that a failure prints the byte count and not 300 KB of
        // text.
        EXPECT_TRUE(body == FContent) << "got " << body.size() << " bytes";
    }
}

TEST_F(clWinInetFtpTest, findFirstFileGivesTheSizeAndTheLastWriteTimeInUtc) {
    const QDateTime modified(QDate(2021, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    {
        // ReadWrite keeps the content, whereas WriteOnly would empty the file; setFileTime needs
        // the file open. The block closes it before the server is asked.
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
    EXPECT_EQ(unixSeconds(found.ftLastWriteTime), modified.toSecsSinceEpoch());
    EXPECT_FALSE(InternetFindNextFile(find.get(), &found)) << "one file, one entry";
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
}

TEST_F(clWinInetFtpTest, aFolderSearchWalksTheEntriesOfTheFolder) {
    const QDir root(FServer.rootFolder());
    ASSERT_TRUE(root.mkpath("album/disc 2"));
    writeFile("album/a.mp3", "abc");
    writeFile("album/b side.mp3", "12345");
    writeFile(QStringLiteral("album/曲目.mp3"), "1234567");
    // Two seconds before the year ends in UTC, so a time shifted by a zone ahead of UTC would land
    // in 2021.
    const QDateTime modified(QDate(2020, 12, 31), QTime(23, 59, 58), QTimeZone::utc());
    {
        QFile file(root.filePath("album/a.mp3"));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    for (quint32 flags : {quint32(INTERNET_FLAG_PASSIVE), quint32(0)}) {
        SCOPED_TRACE(flags ? "passive" : "active");
        InternetHandle connection = connect(flags);
        const auto entries = findAll(connection.get(), QStringLiteral("/album/"));
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES) << lastResponseInfo();
        // Fatal on purpose: at() below throws for a name that is not there. The sizes 3, 5 and 7
        // differ, so each can only match its own name, including the ones with a space or Chinese
        // characters.
        ASSERT_EQ(namesOf(entries),
                  (std::set<QString>{"a.mp3", "b side.mp3", QStringLiteral("曲目.mp3"), "disc 2"}));
        EXPECT_EQ(entries.at("a.mp3").nFileSizeLow, 3u);
        EXPECT_EQ(entries.at("a.mp3").dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(unixSeconds(entries.at("a.mp3").ftLastWriteTime), modified.toSecsSinceEpoch());
        EXPECT_EQ(entries.at("b side.mp3").nFileSizeLow, 5u);
        EXPECT_EQ(entries.at(QStringLiteral("曲目.mp3")).nFileSizeLow, 7u);
        EXPECT_EQ(entries.at("disc 2").dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST_F(clWinInetFtpTest, aWildcardKeepsTheNamesThatMatch) {
    ASSERT_TRUE(QDir(FServer.rootFolder()).mkpath("album/disc2"));
    ASSERT_TRUE(QDir(FServer.rootFolder()).mkpath("empty"));
    writeFile("album/a.mp3", "a");
    writeFile("album/b.ogg", "b");
    writeFile("album/notes", "n");
    // "*.*" also takes names without a dot, such as notes and disc2, and the leading slash is
    // optional. An empty folder and a missing one both give no names; only the last error tells
    // them apart.
    const struct {
        QString search;
        std::set<QString> names;
        quint32 lastError;
    } cases[] = {
        {"/album/*.mp3", {"a.mp3"}, ERROR_NO_MORE_FILES},
        {"album/*.*", {"a.mp3", "b.ogg", "notes", "disc2"}, ERROR_NO_MORE_FILES},
        {"/album/?.ogg", {"b.ogg"}, ERROR_NO_MORE_FILES},
        {"/album/d*", {"disc2"}, ERROR_NO_MORE_FILES},
        {"/album/*.wav", {}, ERROR_NO_MORE_FILES},
        {"/", {"album", "empty", "song.mp3"}, ERROR_NO_MORE_FILES},
        {"*.mp3", {"song.mp3"}, ERROR_NO_MORE_FILES},
        {"/empty/", {}, ERROR_NO_MORE_FILES},
        {"/missing/", {}, ERROR_INTERNET_EXTENDED_ERROR},
    };
    InternetHandle connection = connect();
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.search.toStdString());
        EXPECT_EQ(namesOf(findAll(connection.get(), testCase.search)), testCase.names);
        EXPECT_EQ(GetLastError(), testCase.lastError) << lastResponseInfo();
    }
}

TEST_F(clWinInetFtpTest, findNextFileWantsAFindHandle) {
    InternetHandle connection = connect();
    WIN32_FIND_DATAW entry;
    EXPECT_FALSE(InternetFindNextFile(connection.get(), &entry));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    // A search may be opened without a place for its first entry, but InternetFindNextFile insists
    // on one.
    InternetHandle find(FtpFindFirstFile(connection.get(), QStringLiteral("/"), nullptr, 0, 0));
    ASSERT_TRUE(find);
    EXPECT_FALSE(InternetFindNextFile(find.get(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The raw value is kept because reset() empties the wrapper; after the close the value must be
    // refused as no handle at all, not as one of the wrong type.
    const HINTERNET closed = find.get();
    find.reset();
    EXPECT_FALSE(InternetFindNextFile(closed, &entry));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(clWinInetFtpTest, aMissingFileFailsWithTheServersReply) {
    InternetHandle connection = connect();
    InternetHandle file(
        FtpOpenFile(connection.get(), "no-such.mp3", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(file);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_EXTENDED_ERROR);
    // 550 is the FTP reply for an unavailable file, and rfind at position 0 tests that the text
    // starts with it.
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
    // The line break would end the DELE command and start a second one. Both files must still
    // exist afterwards, which shows that neither half was carried out.
    EXPECT_FALSE(FtpDeleteFile(connection.get(), "song.mp3\r\nDELE other.mp3"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(existsOnServer("other.mp3"));
    EXPECT_TRUE(existsOnServer("song.mp3"));
}

TEST_F(clWinInetFtpTest, aWrongPasswordIsALoginFailure) {
    // Builds its own session because connect() logs in with the server's real credentials. The
    // login error is expected at the first use of the connection, not at InternetConnect.
    FSession.reset(InternetOpen("vortlane-test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    InternetHandle connection(InternetConnect(FSession.get(), "127.0.0.1",
                                              static_cast<INTERNET_PORT>(FServer.port()), "tester", "wrong",
                                              INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, 0));
    InternetHandle file(FtpOpenFile(connection.get(), "song.mp3", GENERIC_READ, FTP_TRANSFER_TYPE_BINARY, 0));
    EXPECT_FALSE(file);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_LOGIN_FAILURE);
}

} // namespace
