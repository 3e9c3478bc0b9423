// vortlane-cli end to end: the program runs as a child process against the demo album server.

#include "app/qtPrinters.h"
#include "demoAlbumServer.h"
#include "support/refusingPort.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

struct StartedDemoServer : DemoAlbumServer {
    StartedDemoServer() { start(); }
};

class VortlaneCliTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void startCli(QProcess &AProcess, const QStringList &AArguments, const QString &ALang = "C.UTF-8") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VORTLANE_API_BASE", QString::fromStdString(demo.baseUrl()));
        environment.insert("LANG", ALang);
        environment.remove("LANGUAGE");
        environment.remove("LC_ALL");
        environment.remove("LC_MESSAGES");
        AProcess.setProcessEnvironment(environment);
        AProcess.setWorkingDirectory(folder.path());
        AProcess.start(QStringLiteral(VORTLANE_CLI), AArguments);
        ASSERT_TRUE(AProcess.waitForStarted(60000));
    }

    CliRun run(const QStringList &AArguments, const QString &ALang = "C.UTF-8") {
        QProcess process;
        startCli(process, AArguments, ALang);
        EXPECT_TRUE(process.waitForFinished(240000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Every file named is in the folder with the bytes the server serves at its track's path.
    void expectFiles(const std::map<QString, std::string> &ANamesAndPaths) {
        QStringList expected;
        for (const auto &[name, path] : ANamesAndPaths) {
            expected << name;
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qUtf8Printable(name);
            EXPECT_TRUE(file.readAll().toStdString() == demo.fileBytes(path).value()) << qUtf8Printable(name);
        }
        expected.sort();
        EXPECT_EQ(files(), expected);
    }

    StartedDemoServer demo;
    QTemporaryDir folder;
};

TEST_F(VortlaneCliTest, listPrintsNumberTitleAndUrlAsTextOrJson) {
    const std::string base = demo.baseUrl();
    const CliRun text = run({"list", "1000003"});
    EXPECT_EQ(text.exitCode, 0) << qUtf8Printable(text.err);
    EXPECT_EQ(text.out, QString::fromStdString("1\t春江花月夜（古筝）\t" + base + "/audio/1000003/1.wav\n" +
                                               "2\t二泉映月·二胡独奏\t" + base + "/audio/1000003/2.wav\n" +
                                               "3\t《渔舟唱晚》——合奏\t" + base + "/audio/1000003/3.wav\n"));

    const CliRun json = run({"list", "6233693", "--json"});
    EXPECT_EQ(json.exitCode, 0) << qUtf8Printable(json.err);
    const QJsonArray tracks = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(tracks.size(), 44);
    EXPECT_EQ(tracks[0].toObject().value("number").toInt(), 1);
    // Track 7 is not free: the seventh listed is the eighth of the album.
    EXPECT_EQ(tracks[6].toObject().value("title").toString().section(u' ', 0, 0), "第8集");
    EXPECT_EQ(tracks[43].toObject().value("url").toString(),
              QString::fromStdString(base + "/audio/6233693/45.wav"));
}

TEST_F(VortlaneCliTest, getWithAndWithoutNumbersGivesTheServersBytes) {
    const CliRun numbered = run({"get", "1000003"});
    EXPECT_EQ(numbered.exitCode, 0) << qUtf8Printable(numbered.err);
    expectFiles({{"1 春江花月夜（古筝）.wav", "/audio/1000003/1.wav"},
                 {"2 二泉映月·二胡独奏.wav", "/audio/1000003/2.wav"},
                 {"3 《渔舟唱晚》——合奏.wav", "/audio/1000003/3.wav"}});
    for (const QString &file : files())
        QFile::remove(folder.filePath(file));

    const CliRun plain = run({"get", "1000003", "--no-number", "-o", folder.path(), "-x", "3"});
    EXPECT_EQ(plain.exitCode, 0) << qUtf8Printable(plain.err);
    expectFiles({{"春江花月夜（古筝）.wav", "/audio/1000003/1.wav"},
                 {"二泉映月·二胡独奏.wav", "/audio/1000003/2.wav"},
                 {"《渔舟唱晚》——合奏.wav", "/audio/1000003/3.wav"}});
}

TEST_F(VortlaneCliTest, tracksChoosesRangesAndPlainLinesWhenNotATerminal) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("7100", 12, "T"));
    const CliRun result = run({"get", "7100", "--tracks", "1,3,5-7,12", "-j", "2"});
    EXPECT_EQ(result.exitCode, 0) << qUtf8Printable(result.err);
    std::map<QString, std::string> expected;
    for (const int number : {1, 3, 5, 6, 7, 12})
        expected[QStringLiteral("%1 T%2.wav").arg(number, 2, 10, QChar(u'0')).arg(number)] =
            "/audio/7100/" + std::to_string(number) + ".wav";
    expectFiles(expected);
    // One plain line per start and finish, no cursor movement, and the summary.
    EXPECT_FALSE(result.out.contains(u'\x1b'));
    EXPECT_EQ(result.out.count(QStringLiteral("started ")), 6);
    EXPECT_EQ(result.out.count(QStringLiteral("finished ")), 6);
    EXPECT_TRUE(result.out.endsWith("6 of 6 track(s) done, 0 failed\n")) << qUtf8Printable(result.out);
    EXPECT_TRUE(result.err.isEmpty()) << qUtf8Printable(result.err);
}

TEST_F(VortlaneCliTest, failingTrackIsListedOnStderrAndTheOthersFinish) {
    demo.addAlbum({"7200",
                   {{"Good one", "/audio/7200/1.wav"},
                    {"Gone", "/audio/7200/2.wav?served=elsewhere"},
                    {"Good three", "/audio/7200/3.wav"}}});
    const CliRun result = run({"get", "7200", "--quiet"});
    EXPECT_EQ(result.exitCode, 1);
    expectFiles({{"1 Good one.wav", "/audio/7200/1.wav"}, {"3 Good three.wav", "/audio/7200/3.wav"}});
    EXPECT_TRUE(result.out.isEmpty()) << qUtf8Printable(result.out);
    const QStringList errors = result.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 1) << qUtf8Printable(result.err);
    EXPECT_TRUE(errors[0].startsWith("failed 2 Gone: ")) << qUtf8Printable(errors[0]);
    EXPECT_TRUE(errors[0].contains("(code ")) << qUtf8Printable(errors[0]);
}

TEST_F(VortlaneCliTest, secondRunSkipsFinishedFilesAndCompletesTheRest) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("7300", 5, "T"));
    ASSERT_EQ(run({"get", "7300", "--tracks", "2-3"}).exitCode, 0);
    const int requestsBefore = demo.fileRequests("/audio/7300/2.wav");
    const CliRun second = run({"get", "7300"});
    EXPECT_EQ(second.exitCode, 0) << qUtf8Printable(second.err);
    EXPECT_EQ(second.out.count(QStringLiteral("skipped ")), 2);
    EXPECT_EQ(demo.fileRequests("/audio/7300/2.wav"), requestsBefore);
    std::map<QString, std::string> expected;
    for (int number = 1; number <= 5; ++number)
        expected[QStringLiteral("%1 T%1.wav").arg(number)] = "/audio/7300/" + std::to_string(number) + ".wav";
    expectFiles(expected);
}

TEST_F(VortlaneCliTest, unwritableFolderEndsWithStatusTwoBeforeAnyRequest) {
    QFile blocker(folder.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const CliRun result = run({"get", "1000003", "-o", folder.filePath("not-a-folder/sub")});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("not-a-folder")) << qUtf8Printable(result.err);
    EXPECT_EQ(demo.albumRequests("1000003"), 0);
    EXPECT_EQ(files(), QStringList{"not-a-folder"});
}

TEST_F(VortlaneCliTest, badArgumentsEndWithStatusTwoAndNameTheArgument) {
    const std::pair<QStringList, QString> cases[] = {
        {{}, "command"},
        {{"fetch", "1"}, "fetch"},
        {{"list"}, "ALBUM_ID"},
        {{"list", "12a"}, "12a"},
        {{"get", "1", "-j", "0"}, "-j"},
        {{"get", "1", "-j", "101"}, "-j"},
        {{"get", "1", "-x", "11"}, "-x"},
        {{"get", "1", "--tracks", "3-1"}, "--tracks"},
        {{"get", "1", "--tracks", "0"}, "--tracks"},
        {{"get", "1", "-o"}, "-o"},
        {{"get", "1", "--tries", "0"}, "--tries"},
        {{"get", "1", "--tries", "101"}, "--tries"},
        {{"get", "1", "--retry-wait", "-1"}, "--retry-wait"},
        {{"get", "1", "--retry-wait", "1e3"}, "--retry-wait"},
        {{"get", "1", "--retry-wait", "3600.5"}, "--retry-wait"},
        {{"get", "1", "--timeout", "0"}, "--timeout"},
        {{"get", "1", "--timeout", "0.0001"}, "--timeout"},
        {{"get", "1", "--timeout"}, "--timeout"},
        {{"list", "1", "--quiet"}, "--quiet"},
        {{"get", "1000003", "--tracks", "4"}, "--tracks"},
        {{"get", "999"}, "999"},
    };
    for (const auto &[arguments, named] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(named)) << qUtf8Printable(result.err);
    }
    EXPECT_TRUE(files().isEmpty());
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("vortlane-cli get ALBUM_ID"));
    for (const char *option : {"--tries N", "--retry-wait S", "--timeout S"})
        EXPECT_TRUE(help.out.contains(option)) << option;
    const CliRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.startsWith("vortlane-cli ")) << qUtf8Printable(version.out);
}

TEST_F(VortlaneCliTest, aGoneServersTracksAllFailWithItsReasonAndTheNextRunTriesAgain) {
    RefusingPort gone;
    ASSERT_NE(gone.port(), 0);
    const DemoAlbum served = DemoAlbumServer::generatedAlbum("7400", 8, "T");
    DemoAlbum elsewhere{"7400", {}};
    for (const DemoTrack &track : served.tracks)
        elsewhere.tracks.push_back({track.title, gone.url(track.playPath)});
    demo.addAlbum(elsewhere);
    const QStringList arguments{"get", "7400",         "-j",  "2",         "--tries",
                                "2",   "--retry-wait", "0.1", "--timeout", "10"};
    const CliRun failed = run(arguments);
    EXPECT_EQ(failed.exitCode, 1);
    const QStringList errors = failed.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 8) << qUtf8Printable(failed.err);
    QSet<QString> reasons;
    for (const QString &line : errors) {
        EXPECT_TRUE(line.startsWith("failed ")) << qUtf8Printable(line);
        EXPECT_TRUE(line.endsWith("(code 12029)")) << qUtf8Printable(line);
        reasons.insert(line.section(u':', 1));
    }
    EXPECT_EQ(reasons.size(), 1) << "every track gives the server's one reason";
    EXPECT_TRUE(failed.out.endsWith("0 of 8 track(s) done, 8 failed\n")) << qUtf8Printable(failed.out);
    EXPECT_TRUE(files().isEmpty());

    // The server is back on its port: the same command fetches every track.
    const int port = gone.port();
    gone.release();
    DemoAlbumServer back;
    back.addAlbum(served);
    back.start("127.0.0.1", port);
    const CliRun again = run(arguments);
    EXPECT_EQ(again.exitCode, 0) << qUtf8Printable(again.err);
    EXPECT_EQ(files().size(), 8);
    for (int number = 1; number <= 8; ++number) {
        QFile file(folder.filePath(QStringLiteral("%1 T%1.wav").arg(number)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << number;
        EXPECT_TRUE(file.readAll().toStdString() ==
                    back.fileBytes("/audio/7400/" + std::to_string(number) + ".wav").value())
            << number;
    }
}

TEST_F(VortlaneCliTest, messagesAreChineseUnderAChineseLocale) {
    const CliRun result = run({"list", "12a"}, "zh_CN.UTF-8");
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains("不是数字")) << qUtf8Printable(result.err);
}

TEST_F(VortlaneCliTest, interruptStopsWithStatus130RemovesUnfinishedAndKeepsFinishedFiles) {
    QProcess process;
    startCli(process, {"get", "1000002", "-j", "10"});
    // Interrupted once some downloads finished and others run.
    QString out;
    while (out.count(QStringLiteral("finished ")) < 3 && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    ASSERT_EQ(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    out += QString::fromUtf8(process.readAllStandardOutput());
    const QStringList left = files();
    ASSERT_GE(left.size(), 3);
    EXPECT_LT(left.size(), 1000);
    for (const QString &name : left) {
        ASSERT_TRUE(name.endsWith(".wav")) << name.toStdString();
        const int number = name.section(u' ', 0, 0).toInt();
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().toStdString() ==
                    demo.fileBytes("/audio/1000002/" + std::to_string(number) + ".wav").value())
            << name.toStdString();
    }
}

} // namespace
