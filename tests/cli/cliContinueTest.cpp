// vortlane-cli ended in every way a run can end (Ctrl-C, SIGTERM, SIGHUP, a closed pipe, SIGKILL) and run
// again: the downloads continue from what is on disk, every track ends exact and exactly once, nothing of
// the runs is left, and two runs into one folder never fetch a track twice.
//
//     VORTLANE_SOAK=full   many more interruptions, at other moments

#include "app/qtPrinters.h"
#include "demoAlbumServer.h"
#include "download/downloadFixture.h"
#include "support/chaosServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <random>

namespace {

bool fullForm();
// The full form's album takes forty interruptions and more to complete.
const int trackCount = fullForm() ? 60 : 6;
constexpr qsizetype trackBytes = 512 * 1024;
constexpr int jobs = 2;
constexpr int threads = 2;
// Each connection gets at most a KiB every 4 ms: a track takes about a second over its two connections.
constexpr size_t throttleBlock = 1024;
constexpr std::chrono::milliseconds throttlePause{4};
constexpr double maxBytesPerSecondPerConnection = throttleBlock * 1000.0 / 4;

bool fullForm() {
    static const char *const form = std::getenv("VORTLANE_SOAK");
    return form && std::string(form) == "full";
}

struct StartedDemoServer : DemoAlbumServer {
    StartedDemoServer() { start(); }
};

ChaosServer::Options pacedOptions() {
    ChaosServer::Options options;
    options.seed = 25;
    options.mix = {{ChaosFault::throttle, 1}};
    options.throttleBlock = throttleBlock;
    options.throttlePause = throttlePause;
    return options;
}

class CliContinueTest : public ::testing::Test {
protected:
    CliContinueTest() : tracks(pacedOptions()) {
        DemoAlbum album{"8100", {}};
        for (int n = 1; n <= trackCount; ++n) {
            const std::string path = "/cdn/8100/" + std::to_string(n) + ".wav";
            contents.push_back(patternContent(trackBytes, n));
            tracks.addResource(path, contents.back());
            album.tracks.push_back({"曲" + std::to_string(n), tracks.url(path) + "?sign=listing"});
        }
        albums.addAlbum(album);
    }

    void start(QProcess &AProcess, int AJobs = jobs) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VORTLANE_API_BASE", QString::fromStdString(albums.baseUrl()));
        environment.insert("LANG", "C.UTF-8");
        environment.remove("LANGUAGE");
        environment.remove("LC_ALL");
        AProcess.setProcessEnvironment(environment);
        AProcess.setWorkingDirectory(folder.path());
        AProcess.start(QStringLiteral(VORTLANE_CLI),
                       {"get", "8100", "-j", QString::number(AJobs), "-x", QString::number(threads)});
        ASSERT_TRUE(AProcess.waitForStarted(60000));
    }

    QStringList files() const {
        return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    bool anyRecord() const {
        const QStringList names = files();
        return std::any_of(names.begin(), names.end(),
                           [](const QString &AName) { return AName.endsWith(".resume"); });
    }

    // Every track exact under its own name, and nothing else in the folder.
    void expectEveryTrackExactlyOnce() {
        QStringList expected;
        for (int n = 1; n <= trackCount; ++n) {
            // Numbered as wide as the album's count: "07" in an album of sixty.
            const QString name =
                QStringLiteral("%1 曲%2.wav")
                    .arg(n, static_cast<int>(QString::number(trackCount).size()), 10, QChar(u'0'))
                    .arg(n);
            expected << name;
            EXPECT_EQ(fileSha256(folder.filePath(name)), sha256(contents[n - 1])) << qUtf8Printable(name);
        }
        expected.sort();
        EXPECT_EQ(files(), expected);
    }

    ChaosServer tracks;
    StartedDemoServer albums;
    std::vector<QByteArray> contents;
    QTemporaryDir folder;
};

TEST_F(CliContinueTest, killedAnyWayAtAnyMomentAndRunAgainEveryTrackEndsExactAndOnce) {
    const unsigned seed = fullForm() ? std::random_device{}() : 2512;
    std::cout << "seed " << seed << std::endl;
    std::mt19937 random(seed);
    // The short form has each signal once, in an order of the seed's.
    std::vector<int> interruptSignals = {SIGKILL, SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    std::shuffle(interruptSignals.begin(), interruptSignals.end(), random);
    const int interruptions = fullForm() ? 40 : static_cast<int>(interruptSignals.size());
    qint64 allowance = 0;
    int runs = 0;
    for (;; ++runs) {
        ASSERT_LT(runs, interruptions + 10) << "the runs never completed the album";
        QProcess process;
        start(process);
        if (runs < interruptions) {
            // A moment within the album's first second of transfer.
            const int signal = fullForm() ? interruptSignals[random() % interruptSignals.size()]
                                          : interruptSignals[static_cast<size_t>(runs)];
            const int afterMilliseconds = static_cast<int>(random() % 750);
            // Counted from the first download's start: before it, nothing is on disk to continue.
            QByteArray out;
            while (!out.contains("started ") && process.state() == QProcess::Running) {
                process.waitForReadyRead(1000);
                out += process.readAllStandardOutput();
            }
            if (process.state() == QProcess::Running && !process.waitForFinished(afterMilliseconds)) {
                std::cout << "run " << runs + 1 << ": signal " << signal << " after " << afterMilliseconds
                          << " ms" << std::endl;
                ::kill(static_cast<pid_t>(process.processId()), signal);
                ASSERT_TRUE(process.waitForFinished(60000));
                const QString err = QString::fromUtf8(process.readAllStandardError());
                if (signal == SIGKILL) {
                    EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
                    // Up to about a second of data is not yet in a record; the time is given twice over
                    // for a loaded machine.
                    allowance += static_cast<qint64>(jobs * threads * maxBytesPerSecondPerConnection * 2);
                } else {
                    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal;
                    EXPECT_EQ(process.exitCode(), 128 + signal) << qUtf8Printable(err);
                    EXPECT_TRUE(err.contains("run the same command to continue")) << qUtf8Printable(err);
                    // A stop records all that was written: only what was on its way is fetched again.
                    allowance += jobs * threads * 64 * 1024;
                }
                continue;
            }
        }
        // (A run that ended before its moment has ended already.)
        ASSERT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(120000));
        ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
        if (process.exitCode() == 0)
            break;
        ADD_FAILURE() << "run " << runs << " ended with " << process.exitCode() << ": "
                      << process.readAllStandardError().toStdString();
    }
    expectEveryTrackExactlyOnce();
    const qint64 album = trackCount * trackBytes;
    std::cout << "runs: " << runs + 1 << ", bytes served: " << tracks.bodyBytesSent() << " for an album of "
              << album << std::endl;
    EXPECT_LE(tracks.bodyBytesSent(), album + allowance);
}

TEST_F(CliContinueTest, twoRunsIntoOneFolderNeverFetchATrackTwice) {
    // The first run takes one track at a time, so that it still works on the album while the second lists it.
    QProcess first;
    start(first, 1);
    // Polled: the run's output says nothing while a file is being written.
    for (int waited = 0; !anyRecord() && waited < generousWait; waited += 10)
        QThread::msleep(10);
    ASSERT_TRUE(anyRecord());
    QProcess second;
    start(second);
    ASSERT_TRUE(first.waitForFinished(120000));
    ASSERT_TRUE(second.waitForFinished(120000));
    const QString errors = QString::fromUtf8(first.readAllStandardError() + second.readAllStandardError());
    EXPECT_TRUE(errors.contains("another process is downloading this track")) << qUtf8Printable(errors);
    const QStringList names = files();
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const QString &AName) {
        return AName.contains(u'（');
    })) << qUtf8Printable(names.join(", "));

    // Whatever either left undone, the next run completes.
    QProcess third;
    start(third);
    ASSERT_TRUE(third.waitForFinished(120000));
    EXPECT_EQ(third.exitCode(), 0) << third.readAllStandardError().toStdString();
    expectEveryTrackExactlyOnce();
}

} // namespace
