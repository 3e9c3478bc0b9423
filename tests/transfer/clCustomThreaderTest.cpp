// The threader core: retry arithmetic, stopping, URL parsing, the proxy text, the end notification.

#include "transfer/clCustomThreader.h"
#include "transfer/clDownLoadThreader.h"
#include "transfer/clThreadPriority_linux.h"

#include "inet/clDispatchingWait.h"

#include "rawHttpServer.h"
#include "support/localHttpServer.h"
#include "support/serverProcess.h"
#include "threaderRecorder.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A port on 127.0.0.1 where nothing listens: bound once by the system, then released.
int closedPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof(address));
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// Small time-outs keep failing runs quick; the waits of the tests themselves have no limit but the suite's.
void useQuickTimings(TclCustomThreader &AThreader, qint32 ATryCount, qint32 AReconnectAfter = 100) {
    AThreader.SetTryCount(ATryCount);
    AThreader.SetReconnectAfter(AReconnectAfter);
    AThreader.SetTimeOut(5000);
}

struct NotFoundServer {
    NotFoundServer() {
        server.server().Get(".*", [this](const httplib::Request &, httplib::Response &response) {
            ++requests;
            response.status = 404;
            response.set_content("missing", "text/plain");
        });
        server.start();
    }
    LocalHttpServer server;
    std::atomic<int> requests{0};
};

} // namespace

TEST(CustomThreaderRetry, OneTryAgainstAClosedPortFailsOnceWithoutPause) {
    TclCustomThreader threader(QStringLiteral("http://127.0.0.1:%1/file").arg(closedPort()), nullptr);
    // A pause would never end: the test would hang instead of passing.
    useQuickTimings(threader, 1, -1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(recorder.statuses, (std::vector<TclProcessStatus>{psProcess, psFailed}));
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_FALSE(recorder.errors[0].text.isEmpty());
    EXPECT_EQ(recorder.errors[0].code, threader.LastErrorCode());
    EXPECT_GE(threader.LastErrorCode(), 12000);
    EXPECT_EQ(recorder.terminations, 1);
}

TEST(CustomThreaderRetry, ThreeTriesAgainstNotFoundRunThreeTimesAndReportOnce) {
    NotFoundServer notFound;
    TclCustomThreader threader(QString::fromStdString(notFound.server.url("/missing")), nullptr);
    useQuickTimings(threader, 3);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(notFound.requests.load(), 3);
    EXPECT_EQ(threader.Status(), psFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].text, QStringLiteral("HTTP resource access error occured, code = 404"));
    EXPECT_EQ(recorder.errors[0].code, 404);
    EXPECT_EQ(threader.LastError(), recorder.errors[0].text);
    EXPECT_EQ(threader.LastErrorCode(), 404);
    EXPECT_EQ(recorder.resourceInfoEvents, 0);
}

TEST(CustomThreaderRetry, StopDuringThePauseEndsItAndTerminatesWithoutError) {
    NotFoundServer notFound;
    TclCustomThreader threader(QString::fromStdString(notFound.server.url("/missing")), nullptr);
    // Without Stop the pause would last for ever.
    useQuickTimings(threader, 3, -1);
    ThreaderRecorder recorder(threader);
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        while (notFound.requests.load() < 1)
            std::this_thread::yield();
        threader.Stop();
        stopped = true;
    });
    runToEnd(threader);
    stopper.join();

    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(threader.Status(), psTerminated);
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_TRUE(threader.LastError().isEmpty());
    EXPECT_EQ(notFound.requests.load(), 1);
}

// Stop arrives once the data request's headers are in and no byte of its body will come: the read is cut
// short.
struct StopDuringReadCase {
    qint32 tryCount;
    TclProcessStatus expected;
};

class CustomThreaderStopDuringRead : public ::testing::TestWithParam<StopDuringReadCase> {};

TEST_P(CustomThreaderStopDuringRead, EndsAsTheTriesLeftDecideAndRecordsNothing) {
    RawHttpServer stalling([](const std::string &, int) {
        return RawHttpServer::answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Length: 100000\r\n", "");
    });
    stalling.setHoldOpen(true);
    TclDownLoadThreader threader(QString::fromStdString(stalling.url()), nullptr, false);
    useQuickTimings(threader, GetParam().tryCount, -1);
    threader.SetTimeOut(60000);
    threader.SetDoNotGetResourceInfo(true);
    ThreaderRecorder recorder(threader);
    // The answer's headers are read: the next thing the threader does is reading the stalled body.
    threader.OnGetResourceInfo = [&threader](TclCustomThreader *, TclResourceInfo *) { threader.Stop(); };
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), GetParam().expected);
    EXPECT_TRUE(recorder.errors.empty());
    EXPECT_TRUE(threader.LastError().isEmpty());
    EXPECT_EQ(stalling.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(TriesLeftOrNot, CustomThreaderStopDuringRead,
                         ::testing::Values(StopDuringReadCase{3, psTerminated},
                                           StopDuringReadCase{1, psFailed}));

TEST(CustomThreaderKeptConnection, ARunAfterATimedOutRunOpensFreshHandles) {
    // The first request is never answered: its time-out closes the handles of the kept actions.
    RawHttpServer server([](const std::string &, int AIndex) {
        if (AIndex == 0)
            return std::string();
        return RawHttpServer::answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Length: 5\r\n", "12345");
    });
    server.setHoldOpen(true);
    TclDownLoadThreader threader(QString::fromStdString(server.url()), nullptr, false);
    useQuickTimings(threader, 3);
    threader.SetTimeOut(500);
    threader.SetKeepConnection(true);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
    EXPECT_EQ(recorder.data, QByteArray("12345"));
}

TEST(CustomThreaderUrl, AnUnparsableUrlFailsAtOnceWithAClearError) {
    TclCustomThreader threader(QStringLiteral("not a url"), nullptr);
    useQuickTimings(threader, 5, -1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].code, 12005);
    EXPECT_FALSE(recorder.errors[0].text.isEmpty());
    EXPECT_EQ(recorder.urlParsings, 1);
}

TEST(CustomThreaderUrl, AParserGivenByTheOwnerIsUsedAsItIs) {
    NotFoundServer notFound;
    TclUrlParser parsed;
    ASSERT_TRUE(parsed.Parse(QString::fromStdString(notFound.server.url("/given"))));
    TclCustomThreader threader(QStringLiteral("http://unused.invalid/other"), nullptr);
    threader.SetURLParser(parsed);
    useQuickTimings(threader, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(recorder.urlParsings, 0);
    EXPECT_EQ(threader.URL(), QStringLiteral("http://unused.invalid/other"));
    EXPECT_EQ(notFound.requests.load(), 1);
}

TEST(CustomThreaderInfo, DoNotGetResourceInfoAsksNothingAndNamesANewRecordAfterThePath) {
    NotFoundServer notFound;
    TclCustomThreader threader(QString::fromStdString(notFound.server.url("/album/track.mp3")), nullptr);
    threader.SetDoNotGetResourceInfo(true);
    useQuickTimings(threader, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_EQ(notFound.requests.load(), 0);
    EXPECT_EQ(recorder.resourceInfoEvents, 0);
    ASSERT_NE(threader.ResourceInfo(), nullptr);
    EXPECT_EQ(threader.ResourceInfo()->Name(), QStringLiteral("/album/track.mp3"));
}

TEST(CustomThreaderEnd, WaitOnTheMainThreadServesTheEndOfASelfFreeingThreader) {
    NotFoundServer notFound;
    auto *threader = new TclCustomThreader(QString::fromStdString(notFound.server.url("/x")), nullptr);
    useQuickTimings(*threader, 1);
    threader->SetFreeOnTerminate(true);
    std::vector<TclProcessStatus> statuses;
    bool statusFinalAtEnd = false;
    threader->OnStatusChanged = [&statuses](TclCustomThreader *, TclProcessStatus AStatus) {
        statuses.push_back(AStatus);
    };
    threader->OnTerminate = [&](TclCustomThreader *ASender) {
        statusFinalAtEnd = ASender->Status() == psFailed;
    };
    threader->Perform();
    // The thread cannot free itself before its end event ran here, inside this wait.
    threader->Wait();

    EXPECT_TRUE(statusFinalAtEnd);
    EXPECT_EQ(statuses, (std::vector<TclProcessStatus>{psProcess, psFailed}));
}

TEST(CustomThreaderEnd, AProgramReturningFromMainWhileASelfFreeingThreaderEndsExitsNormally) {
    // The race between the process's end and the thread's own end goes either way; several runs give both.
    QTemporaryDir folder;
    const std::string errors = folder.filePath(QStringLiteral("errors.txt")).toStdString();
    // The process ends while the thread still frees itself, and the libraries' exit handlers run beside it:
    // what that thread holds then is no leak, and its last steps have no order with the exit that a
    // sanitizer could see. The sanitizers' checks of the child are off; its exit code is what counts.
    const QByteArray addressOptions = qgetenv("ASAN_OPTIONS");
    const QByteArray threadOptions = qgetenv("TSAN_OPTIONS");
    qputenv("ASAN_OPTIONS", addressOptions + ":detect_leaks=0");
    qputenv("TSAN_OPTIONS", threadOptions + ":report_bugs=0");
    const auto restoreOptions = qScopeGuard([&addressOptions, &threadOptions] {
        qputenv("ASAN_OPTIONS", addressOptions);
        qputenv("TSAN_OPTIONS", threadOptions);
    });
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const int exitCode = runToEnd(TEST_BINARY_DIR "/exitWhileAThreadEnds", {}, errors);
        QFile output(QString::fromStdString(errors));
        ASSERT_EQ(exitCode, 0) << (output.open(QIODevice::ReadOnly) ? output.readAll().toStdString() : "");
    }
}

TEST(CustomThreaderEnd, WaitOnAnotherThreadIsAPlainWait) {
    NotFoundServer notFound;
    TclCustomThreader threader(QString::fromStdString(notFound.server.url("/x")), nullptr);
    useQuickTimings(threader, 1);
    // No handlers: nothing has to be served on the main thread.
    threader.Perform();
    std::thread waiter([&threader] { threader.Wait(); });
    waiter.join();
    EXPECT_EQ(threader.Status(), psFailed);
}

TEST(CustomThreaderEnd, FreeingARunningThreaderStopsItAndWaitsForIt) {
    RawHttpServer stalling([](const std::string &, int) {
        return RawHttpServer::answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Length: 100000\r\n", "");
    });
    stalling.setHoldOpen(true);
    std::vector<TclProcessStatus> statuses;
    {
        TclThreaderInstance<TclDownLoadThreader> threader(QString::fromStdString(stalling.url()), nullptr,
                                                          false);
        useQuickTimings(threader, 1, -1);
        threader.SetTimeOut(60000);
        threader.SetDoNotGetResourceInfo(true);
        threader.OnStatusChanged = [&statuses](TclCustomThreader *, TclProcessStatus AStatus) {
            statuses.push_back(AStatus);
        };
        bool reading = false;
        threader.OnGetResourceInfo = [&reading](TclCustomThreader *, TclResourceInfo *) { reading = true; };
        threader.Perform();
        ASSERT_TRUE(DispatchingWait([&reading] { return reading; }));
    }
    // The read of the last try was cut short: the threader ended, and said so, before it was freed.
    EXPECT_EQ(statuses, (std::vector<TclProcessStatus>{psProcess, psFailed}));
}

struct ProxyCase {
    const char *url;
    const char *httpServer;
    const char *ftpServer;
    const char *expected;
};

class CustomThreaderProxyText : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CustomThreaderProxyText, IsBuiltFromTheSettingsOfTheUrlType) {
    TclCustomThreader threader(QString(), nullptr);
    TclUrlParser parser;
    ASSERT_TRUE(parser.Parse(QString::fromLatin1(GetParam().url)));
    threader.SetURLParser(parser);
    TclHttpProxySettings http;
    http.SetServer(QString::fromLatin1(GetParam().httpServer));
    http.SetPort(3128);
    threader.SetHttpProxySettings(http);
    TclFtpProxySettings ftp;
    ftp.SetServer(QString::fromLatin1(GetParam().ftpServer));
    ftp.SetPort(2121);
    threader.SetFtpProxySettings(ftp);
    EXPECT_EQ(threader.ProxyText(), QString::fromLatin1(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Table, CustomThreaderProxyText,
                         ::testing::Values(ProxyCase{"https://host/f", "P", "", "https=https://P:3128"},
                                           ProxyCase{"http://host/f", "P", "", "http=http://P:3128"},
                                           ProxyCase{"https://host/f", "ftp://P", "", "https=ftp://P:3128"},
                                           ProxyCase{"http://host/f", "HTTP://P", "", "http=HTTP://P:3128"},
                                           ProxyCase{"https://host/f", "", "F", ""},
                                           ProxyCase{"ftp://host/f", "P", "F", "ftp=ftp://F:2121"},
                                           ProxyCase{"ftp://host/f", "P", "", ""},
                                           ProxyCase{"mailto:someone@host", "P", "F", ""}));

TEST(ThreadPriority, LevelsMoveTheNiceValueOfTheCallingThreadOnly) {
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, 0);
    int niceBelowNormal = 0;
    std::thread lowered([&] {
        SetCurrentThreadPriorityLevel(-1);
        niceBelowNormal = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    });
    lowered.join();
    EXPECT_EQ(niceBelowNormal, processNice + 1);
    EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), processNice);
    // Raising may be refused without privilege; it must then leave the thread as it is, not fail.
    std::thread raised([] { SetCurrentThreadPriorityLevel(1); });
    raised.join();
}
