// vortlane-cli end to end: the program runs as a child process against the demo album server.

#include "app/qtPrinters.h"
#include "demoAlbumServer.h"
#include "support/refusingPort.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sys/prctl.h>
#include <unistd.h>

#include <linux/capability.h>

namespace {

// Starts the built program in a temporary folder, points it at a demo server living in the test
// process, and compares exit status, both output streams and the files left with what that server
// served. A test goes through run(), which calls startCli(), waits for the end and hands back a
// CliRun; the interrupt test calls startCli() itself because it must act on a live process. The
// fixture's environmentChanges, childSetup and shellArguments are read at each start, so they must
// be set before it and stay in force for later runs of the same test. GoogleTest builds a new
// fixture per test, so no server state or file passes from one test to another.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts in its constructor, so the server is already up when the fixture's other members and the
// test body come into being. Albums can still be added later, as many tests do just before a run.
struct StartedDemoServer : DemoAlbumServer {
    StartedDemoServer() { start(); }
};

class VortlaneCliTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps GoogleTest from running the test body, so no test goes on
    // without a folder of its own.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Returns as soon as the child is running; the caller has to wait for its end. The ASSERT at
    // the end leaves only this method, not the test that called it.
    void startCli(QProcess &AProcess, const QStringList &AArguments, const QString &ALang = "C.UTF-8") {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The inherited environment is kept and only overridden where a test depends on it: the
        // API base leads the program to the demo server, and LANG chooses the language of its
        // messages.
        environment.insert("VORTLANE_API_BASE", QString::fromStdString(demo.baseUrl()));
        environment.insert("LANG", ALang);
        // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG. Left in place, a developer's
        // own settings would decide the language and the text comparisons would fail on that
        // machine.
        environment.remove("LANGUAGE");
        environment.remove("LC_ALL");
        environment.remove("LC_MESSAGES");
        // Applied last, so a test can replace even the values set above, as the malformed base
        // test does with VORTLANE_API_BASE.
        for (const auto &[name, value] : environmentChanges)
            environment.insert(name, value);
        AProcess.setProcessEnvironment(environment);
        // Relative folders such as "-o chosen" are therefore created inside the temporary folder.
        AProcess.setWorkingDirectory(folder.path());
        // The modifier runs in the child between fork and exec, where only async-signal-safe calls
        // are allowed; keep such functions down to plain system calls.
        if (childSetup)
            AProcess.setChildProcessModifier(childSetup);
        // A shell passes arguments as raw bytes, which a QStringList cannot hold.
        if (!shellArguments.isEmpty())
            AProcess.start("/bin/sh", {"-c", "exec \"$0\" " + shellArguments, QStringLiteral(VORTLANE_CLI)});
        else
            AProcess.start(QStringLiteral(VORTLANE_CLI), AArguments);
        ASSERT_TRUE(AProcess.waitForStarted(60000));
    }

    // An exit code of -1 stands for a child that died of a signal, so it can't be confused with a
    // status the program chose. Waiting also drains both pipes into QProcess's buffers, so a run
    // with much output does not block on a full pipe.
    CliRun run(const QStringList &AArguments, const QString &ALang = "C.UTF-8") {
        QProcess process;
        startCli(process, AArguments, ALang);
        EXPECT_TRUE(process.waitForFinished(240000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // Hidden files are listed too, so a leftover with a leading dot would be noticed. Subfolders
    // are not; tests that care about folders look at them separately.
    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    // Every file named is in the folder with the bytes the server serves at its track's path.
    void expectFiles(const std::map<QString, std::string> &ANamesAndPaths) {
        // The names are gathered while the contents are checked, then compared with the whole
        // folder. A surplus file, such as a partial download or its record, fails the test just as
        // a missing one does. The bytes are compared inside EXPECT_TRUE so that a mismatch prints
        // the name and not the binary content.
        QStringList expected;
        for (const auto &[name, path] : ANamesAndPaths) {
            expected << name;
            QFile file(folder.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qUtf8Printable(name);
            EXPECT_TRUE(file.readAll().toStdString() == demo.fileBytes(path).value()) << qUtf8Printable(name);
        }
        // Equality of the lists depends on order, so the expected names are sorted to match the
        // sorted listing.
        expected.sort();
        EXPECT_EQ(files(), expected);
    }

    StartedDemoServer demo;
    QTemporaryDir folder;
    // For the runs that need them: variables set besides the usual ones, a step in the child before the
    // program starts, and arguments given as shell words (replacing those of run()).
    std::map<QString, QString> environmentChanges;
    std::function<void()> childSetup;
    // Inserted unquoted into the shell script, so quotes and $(printf ...) are evaluated by the
    // shell. When it is not empty the argument list is ignored. The program's path is passed as $0
    // and started with exec, so it takes the shell's place and the process id and exit status are
    // its own.
    QString shellArguments;
};

// The text form is compared as a whole: one line per track, fields separated by tabs, with nothing
// before or after.
TEST_F(VortlaneCliTest, listPrintsNumberTitleAndUrlAsTextOrJson) {
    const std::string base = demo.baseUrl();
    const CliRun text = run({"list", "1000003"});
    EXPECT_EQ(text.exitCode, 0) << qUtf8Printable(text.err);
    EXPECT_EQ(text.out, QString::fromStdString("1\t春江花月夜（古筝）\t" + base + "/audio/1000003/1.wav\n" +
                                               "2\t二泉映月·二胡独奏\t" + base + "/audio/1000003/2.wav\n" +
                                               "3\t《渔舟唱晚》——合奏\t" + base + "/audio/1000003/3.wav\n"));

    const CliRun json = run({"list", "6233693", "--json"});
    EXPECT_EQ(json.exitCode, 0) << qUtf8Printable(json.err);
    // Output that is not JSON gives an empty array, and the fatal size check then stops the test
    // before any index is used.
    const QJsonArray tracks = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(tracks.size(), 44);
    EXPECT_EQ(tracks[0].toObject().value("number").toInt(), 1);
    // Track 7 is not free: the seventh listed is the eighth of the album.
    EXPECT_EQ(tracks[6].toObject().value("title").toString().section(u' ', 0, 0), "第8集");
    // Index 43 is the last of the 44 entries. One track before it is left out, so its address ends
    // in 45.wav.
    EXPECT_EQ(tracks[43].toObject().value("url").toString(),
              QString::fromStdString(base + "/audio/6233693/45.wav"));
}

TEST_F(VortlaneCliTest, getWithAndWithoutNumbersGivesTheServersBytes) {
    const CliRun numbered = run({"get", "1000003"});
    EXPECT_EQ(numbered.exitCode, 0) << qUtf8Printable(numbered.err);
    expectFiles({{"1 春江花月夜（古筝）.wav", "/audio/1000003/1.wav"},
                 {"2 二泉映月·二胡独奏.wav", "/audio/1000003/2.wav"},
                 {"3 《渔舟唱晚》——合奏.wav", "/audio/1000003/3.wav"}});
    // The folder is emptied so that the second run has to download again, and so that the numbered
    // names don't count as surplus in the next comparison.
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
    // The list expands to six tracks: 1, 3, 5, 6, 7 and 12.
    const CliRun result = run({"get", "7100", "--tracks", "1,3,5-7,12", "-j", "2"});
    EXPECT_EQ(result.exitCode, 0) << qUtf8Printable(result.err);
    // Numbers are padded to the width of the album's count, not of the selection's: with 12 tracks
    // in the album, track 1 becomes "01 T1.wav" though only six are fetched.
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

// One failing track gives status 1 but does not stop those after it. With --quiet, standard output
// stays empty while the failure still reaches standard error.
TEST_F(VortlaneCliTest, failingTrackIsListedOnStderrAndTheOthersFinish) {
    demo.addAlbum({"7200",
                   {{"Good one", "/audio/7200/1.wav"},
                    {"Gone", "/audio/7200/2.wav?served=elsewhere"},
                    {"Good three", "/audio/7200/3.wav"}}});
    const CliRun result = run({"get", "7200", "--quiet"});
    EXPECT_EQ(result.exitCode, 1);
    // The comparison covers the whole folder, so it also shows that the failed track 2 left
    // neither a partial file nor a record.
    expectFiles({{"1 Good one.wav", "/audio/7200/1.wav"}, {"3 Good three.wav", "/audio/7200/3.wav"}});
    EXPECT_TRUE(result.out.isEmpty()) << qUtf8Printable(result.out);
    const QStringList errors = result.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 1) << qUtf8Printable(result.err);
    EXPECT_EQ(errors[0], "failed 2 Gone: the server has no such file (HTTP 404)")
        << "the reason, its code once";
}

TEST_F(VortlaneCliTest, secondRunSkipsFinishedFilesAndCompletesTheRest) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("7300", 5, "T"));
    ASSERT_EQ(run({"get", "7300", "--tracks", "2-3"}).exitCode, 0);
    // The count is read after the first run instead of being assumed, since one download may take
    // several requests. An unchanged count afterwards means that the finished file was not
    // requested again.
    const int requestsBefore = demo.fileRequests("/audio/7300/2.wav");
    const CliRun second = run({"get", "7300"});
    EXPECT_EQ(second.exitCode, 0) << qUtf8Printable(second.err);
    EXPECT_EQ(second.out.count(QStringLiteral("skipped ")), 2);
    EXPECT_EQ(demo.fileRequests("/audio/7300/2.wav"), requestsBefore);
    std::map<QString, std::string> expected;
    // With five tracks the number is one digit wide, and the single arg() fills both places of %1:
    // "2 T2.wav".
    for (int number = 1; number <= 5; ++number)
        expected[QStringLiteral("%1 T%1.wav").arg(number)] = "/audio/7300/" + std::to_string(number) + ".wav";
    expectFiles(expected);
}

// The output folder would lie beneath a regular file, which fails for every user, root included,
// without relying on permissions. The request count of zero shows that the folder is dealt with
// before the album is asked for.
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
    // Each pair holds the arguments and a text that the error must contain. Numeric options are
    // tried just outside their limits, such as 0 and 101 for -j. The last two cases are well
    // formed and fail only against the server's answer: album 1000003 has three tracks, so track 4
    // does not exist, and album 999 is not found.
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
    // The trace adds the arguments to each failure message, without which a failing row could not
    // be told from the others.
    for (const auto &[arguments, named] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(named)) << qUtf8Printable(result.err);
    }
    EXPECT_TRUE(files().isEmpty());
    // Help and version that were asked for are results, not errors: status 0, with the text on
    // standard output.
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
    // The listing keeps the titles but sends every download to the refusing port, so the listing
    // itself succeeds and only the transfers fail.
    for (const DemoTrack &track : served.tracks)
        elsewhere.tracks.push_back({track.title, gone.url(track.playPath)});
    demo.addAlbum(elsewhere);
    // Two tries with a short wait exercise the retry while keeping the test quick. The same list
    // is used for the second run, so only the server's state differs between the two.
    const QStringList arguments{"get", "7400",         "-j",  "2",         "--tries",
                                "2",   "--retry-wait", "0.1", "--timeout", "10"};
    const CliRun failed = run(arguments);
    EXPECT_EQ(failed.exitCode, 1);
    const QStringList errors = failed.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), 8) << qUtf8Printable(failed.err);
    QSet<QString> reasons;
    for (const QString &line : errors) {
        EXPECT_TRUE(line.startsWith("failed ")) << qUtf8Printable(line);
        EXPECT_TRUE(line.endsWith(": cannot connect to the server (code 12029)")) << qUtf8Printable(line);
        // Keeps what follows the first colon, leaving out the part that differs by track. Eight
        // equal reasons collapse into one entry of the set.
        reasons.insert(line.section(u':', 1));
    }
    EXPECT_EQ(reasons.size(), 1) << "every track gives the server's one reason";
    EXPECT_TRUE(failed.out.endsWith("0 of 8 track(s) done, 8 failed\n")) << qUtf8Printable(failed.out);
    EXPECT_TRUE(files().isEmpty());

    // The server is back on its port: the same command fetches every track.
    const int port = gone.port();
    // The port has to be given up before the new server can bind to it. The album listing still
    // names that port, so the second run finds the files there without any change to the listing.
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

    demo.addAlbum({"7210", {{"Gone", "/audio/7210/1.wav?served=elsewhere"}}});
    const CliRun failed = run({"get", "7210", "--quiet", "--tries", "1"}, "zh_CN.UTF-8");
    EXPECT_EQ(failed.exitCode, 1);
    // Compared as a whole, so the full-width colon and brackets count as part of the translation.
    EXPECT_EQ(failed.err, "失败 1 Gone：服务器上没有这个文件（HTTP 404）\n");
}

TEST_F(VortlaneCliTest, interruptStopsWithStatus130KeepsUnfinishedFilesAndTheNextRunCompletesThem) {
    QProcess process;
    startCli(process, {"get", "1000002", "-j", "10"});
    // Interrupted once some downloads finished and others run.
    QString out;
    // Each wait is limited to a second and the state is checked again, so the loop also ends if
    // the program exits early. Output is gathered across reads because a word may arrive in two
    // pieces.
    while (out.count(QStringLiteral("finished ")) < 3 && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        out += QString::fromUtf8(process.readAllStandardOutput());
    }
    // This must hold before the signal is sent: processId() is 0 for a process that has ended, and
    // kill() with 0 would signal the test's own process group.
    ASSERT_EQ(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(60000));
    // A normal exit means that the program handled the signal and ended by itself. Its status
    // follows the shell convention, 128 plus the signal's number: SIGINT is 2, hence 130.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 130);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("partial kept — run the same command to continue")))
        << qUtf8Printable(err);
    // Three kinds of file may remain: finished tracks, partial files ending in .vdl, and their
    // .resume records. The loop checks that the last two occur only in pairs, since a continuation
    // needs both, and that a file under its final name is complete.
    const QStringList left = files();
    ASSERT_GE(left.size(), 3);
    for (const QString &name : left) {
        // The text before the first space is the padded track number; toInt() drops the zeros,
        // which gives the number used in the server's path.
        const int number = name.section(u' ', 0, 0).toInt();
        if (name.endsWith(".wav.vdl.resume")) {
            // Cutting off the 7 characters of ".resume" gives the partial file's name.
            EXPECT_TRUE(left.contains(name.chopped(7)))
                << "a record without its file: " << name.toStdString();
            continue;
        }
        if (name.endsWith(".wav.vdl")) {
            EXPECT_TRUE(left.contains(name + ".resume"))
                << "a partial file without its record: " << name.toStdString();
            continue;
        }
        ASSERT_TRUE(name.endsWith(".wav")) << name.toStdString();
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().toStdString() ==
                    demo.fileBytes("/audio/1000002/" + std::to_string(number) + ".wav").value())
            << name.toStdString();
    }

    const CliRun again = run({"get", "1000002", "-j", "10", "--quiet"});
    EXPECT_EQ(again.exitCode, 0) << qUtf8Printable(again.err);
    const QStringList complete = files();
    // Exactly 1000 files, each ending in .wav, leaves no room for a partial file or a record
    // beside the finished tracks.
    ASSERT_EQ(complete.size(), 1000);
    for (const QString &name : complete) {
        ASSERT_TRUE(name.endsWith(".wav") && !name.contains(u'（')) << name.toStdString();
        const int number = name.section(u' ', 0, 0).toInt();
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().toStdString() ==
                    demo.fileBytes("/audio/1000002/" + std::to_string(number) + ".wav").value())
            << name.toStdString();
    }
}

TEST_F(VortlaneCliTest, anArgumentThatIsNotUtf8IsRefusedAndNamed) {
    // "café" in Latin-1; decoded with a replacement character it would be another folder.
    const std::pair<QString, QString> cases[] = {
        {"get 1000003 -o \"$(printf 'caf\\351')\"", "caf\\xE9"},
        {"get 1000003 --tracks \"$(printf '1\\377')\"", "1\\xFF"},
        {"\"$(printf 'g\\303\\251t\\200')\" 1000003", "gét\\x80"},
    };
    for (const auto &[arguments, shown] : cases) {
        SCOPED_TRACE(arguments.toStdString());
        shellArguments = arguments;
        // The empty list is not what the program receives; shellArguments takes its place.
        const CliRun result = run({});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(shown)) << qUtf8Printable(result.err);
    }
    // Unlike files(), this check also notices a folder, which is what a wrongly decoded -o would
    // have left.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(demo.albumRequests("1000003"), 0);
}

TEST_F(VortlaneCliTest, tracksAfterAnIncompleteListingDownloadNothingWithoutTheyDownloadWhatWasListed) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("7400", 45, "T"));
    demo.failPage("7400", 2);
    // With page 2 missing, listed numbers no longer match the album's: entry 25 would be T45
    // instead of T25. Choosing by number could thus fetch the wrong track, so nothing is
    // downloaded, not even tracks 1 to 3, which were listed correctly.
    const CliRun chosen = run({"get", "7400", "--tracks", "1-3,25", "-o", "chosen"});
    EXPECT_EQ(chosen.exitCode, 1);
    EXPECT_TRUE(chosen.err.contains("--tracks")) << qUtf8Printable(chosen.err);
    // The space after the 2 keeps a number such as 20 from matching.
    EXPECT_TRUE(chosen.err.contains("page(s) 2 ")) << qUtf8Printable(chosen.err);
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("chosen")));
    EXPECT_EQ(demo.fileRequests("/audio/7400/1.wav"), 0);

    // Without a selection there is nothing to mistake, so the listed tracks are fetched, but the
    // status is still 1 because the album is incomplete.
    const CliRun all = run({"get", "7400", "-j", "10", "-o", "all"});
    EXPECT_EQ(all.exitCode, 1);
    // Pages 1 and 3: tracks 1 to 20 and 41 to 45, numbered 01 to 25 in the listing.
    EXPECT_EQ(QDir(folder.filePath("all")).entryList(QDir::Files).size(), 25);
    EXPECT_TRUE(QFileInfo::exists(folder.filePath("all/25 T45.wav")));
}

TEST_F(VortlaneCliTest, anOptionsValueIsAValueEvenWhenItLooksLikeHelp) {
    // The word after -o is taken as its value, so the three tracks go into a folder named "-h".
    // The last check is the counterpart: --help in an option's place prints the usage.
    const CliRun result = run({"get", "1000003", "-o", "-h", "-x", "2"});
    EXPECT_EQ(result.exitCode, 0) << qUtf8Printable(result.err);
    EXPECT_FALSE(result.out.contains("Usage")) << qUtf8Printable(result.out);
    EXPECT_EQ(QDir(folder.filePath("-h")).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(run({"get", "1000003", "--tracks", "1", "--help"}).out.contains("Usage"));
}

TEST_F(VortlaneCliTest, aFolderThatCannotBeMadeSaysWhy) {
    ASSERT_TRUE(QDir(folder.path()).mkdir("locked"));
    // Reading and entering stay allowed and writing does not, so the folder can be looked into but
    // nothing can be created in it.
    ASSERT_TRUE(QFile::setPermissions(folder.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner |
                                                                     QFile::ReadOther | QFile::ExeOther));
    // Root passes every permission check while it holds the capability to override them.
    if (::geteuid() == 0)
        childSetup = [] {
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
            ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
        };
    // For root, the capabilities are dropped from the bounding set, which takes effect when the
    // program is executed. This happens in the child alone, so the test process keeps its rights.
    // The results of the calls are not checked; the next condition finds out whether they worked.
    const CliRun result = run({"get", "1000003", "-o", "locked/album"});
    if (QFileInfo::exists(folder.filePath("locked/album")))
        GTEST_SKIP() << "this process cannot give up the right to write into any folder";
    EXPECT_EQ(result.exitCode, 2);
    // The argument was relative, but the message is expected to give the full path.
    EXPECT_TRUE(result.err.contains(folder.filePath("locked/album"))) << qUtf8Printable(result.err);
    EXPECT_TRUE(result.err.contains("Permission denied")) << qUtf8Printable(result.err);
    EXPECT_EQ(demo.albumRequests("1000003"), 0);
}

TEST_F(VortlaneCliTest, aRunEndingWithStatusTwoLeavesNoFolderItMade) {
    ASSERT_TRUE(QDir(folder.path()).mkpath("there/before"));
    // Each pair gives the arguments and the topmost folder that the run would have to create. For
    // "new/deeper" that is "new", so removing only the innermost folder would not be enough; for
    // the third case only "made" may disappear.
    const std::pair<QStringList, QString> cases[] = {
        {{"get", "999", "-o", "new/deeper"}, "new"},
        {{"get", "1000003", "--tracks", "4", "-o", "other"}, "other"},
        {{"get", "999", "-o", "there/before/made"}, "there/before/made"},
    };
    for (const auto &[arguments, made] : cases) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(run(arguments).exitCode, 2);
        EXPECT_FALSE(QFileInfo::exists(folder.filePath(made)));
    }
    // Folders that were there before stay.
    EXPECT_TRUE(QFileInfo(folder.filePath("there/before")).isDir());
    // Here the output folder itself existed before the run, so the failure must leave both it and
    // its contents in place.
    EXPECT_EQ(run({"get", "999", "-o", "there"}).exitCode, 2);
    EXPECT_TRUE(QFileInfo(folder.filePath("there/before")).isDir());
}

TEST_F(VortlaneCliTest, aMalformedApiBaseIsAnErrorNeverTheServicesHost) {
    // Should the program turn to the service all the same, the request goes to a closed local port and
    // the service's name is never looked up.
    environmentChanges = {{"https_proxy", "http://127.0.0.1:9"},
                          {"HTTPS_PROXY", "http://127.0.0.1:9"},
                          {"no_proxy", ""},
                          {"NO_PROXY", ""}};
    for (const QString &base : {QString::fromStdString(demo.baseUrl()).mid(7), QString("ftp://127.0.0.1")}) {
        SCOPED_TRACE(base.toStdString());
        environmentChanges["VORTLANE_API_BASE"] = base;
        for (const QStringList &arguments : {QStringList{"list", "6233693"}, QStringList{"get", "1000003"}}) {
            const CliRun result = run(arguments);
            EXPECT_EQ(result.exitCode, 2);
            // The variable and its value must be quoted exactly as set, so the user can see which
            // setting to correct.
            EXPECT_TRUE(result.err.contains("VORTLANE_API_BASE=\"" + base + "\""))
                << qUtf8Printable(result.err);
        }
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(VortlaneCliTest, underAChineseLocaleOurWordsAreChineseAndTheSystemsComeAfter) {
    QFile blocker(folder.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Case {
        QStringList arguments;
        QString expected;
    };
    // The folder message is expected only up to its full-width colon. The system's reason follows
    // it and may be in another language, so it is left out of the comparison.
    const Case cases[] = {
        {{"get", "999"}, "找不到专辑 999"},
        {{"list", "999"}, "找不到专辑 999"},
        {{"get", "1000003", "-o", "blocker/sub"}, "无法创建文件夹 " + folder.filePath("blocker/sub") + "："},
        {{"get", "1000003", "-j"}, "-j 需要 1 到 100 之间的数字"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.arguments.join(' ').toStdString());
        const CliRun result = run(testCase.arguments, "zh_CN.UTF-8");
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_TRUE(result.err.contains(testCase.expected)) << qUtf8Printable(result.err);
        // These are pieces of the program's English messages, matched with case. A system text
        // such as "Not a directory" does not contain any of them and may therefore appear.
        for (const char *english : {"not found", "HTTP status", "cannot", "could not", "needs"})
            EXPECT_FALSE(result.err.contains(english)) << qUtf8Printable(result.err);
    }
    EXPECT_TRUE(run({"--help"}, "zh_CN.UTF-8").out.contains("用法"));
}

TEST_F(VortlaneCliTest, helpShowsEveryLongOptionOfTheManualPage) {
    QFile page(TEST_SOURCE_DIR "/../packaging/man/vortlane-cli.1");
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    // Manual page source writes a literal hyphen as a backslash and a hyphen; without the
    // replacement the pattern would not find options written that way.
    const QString manual = QString::fromUtf8(page.readAll()).replace("\\-", "-");
    QStringList options;
    // The last character must be a letter, so "--no-number" is taken whole while a hyphen trailing
    // after an option is left out.
    static const QRegularExpression longOption(QStringLiteral("--[a-z][a-z-]*[a-z]"));
    for (QRegularExpressionMatchIterator found = longOption.globalMatch(manual); found.hasNext();)
        options << found.next().captured();
    options.removeDuplicates();
    // Guards the loop below: if the pattern matched nothing, the list would be empty and the
    // comparison would pass without checking an option.
    for (const char *option : {"--output", "--jobs", "--threads", "--quiet", "--help", "--version"})
        EXPECT_TRUE(options.contains(option)) << option;
    // Both languages are checked because a translated help text could lose an option that the
    // English one has.
    for (const char *lang : {"C.UTF-8", "zh_CN.UTF-8"}) {
        const CliRun help = run({"--help"}, lang);
        EXPECT_EQ(help.exitCode, 0);
        for (const QString &option : options)
            EXPECT_TRUE(help.out.contains(option)) << option.toStdString() << " under " << lang;
    }
}

} // namespace
