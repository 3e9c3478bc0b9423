// The file download item against real loopback servers: splitting, resuming, compressed bodies, dates,
// refusals, hostile names and misbehaving servers. Every finished file is checked by SHA-256.

#include "download/clDownLoadItem.h"
#include "download/clMultiDownLoader.h"

#include "downloadFixture.h"
#include "support/gzipTestData.h"
#include "support/servedResource.h"
#include "support/testCertificate.h"
#include "support/testFiles.h"
#include "transfer/clDownLoadThreader.h"
#include "transfer/rawHttpServer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

namespace {

using Parts = std::vector<std::pair<qint64, qint64>>; // (position, length)

Parts partsOf(const TclInternetItem &AItem) {
    Parts parts;
    for (int i = 0; i < AItem.ResourceState().Count(); ++i)
        parts.emplace_back(AItem.ResourceState().Items(i)->ResourcePos(),
                           AItem.ResourceState().Items(i)->BytesToProceed());
    return parts;
}

struct SplitCase {
    const char *name;
    qint64 size;
    qint32 threads;
    Parts parts;
};

class DownLoadItemSplit : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(DownLoadItemSplit, SplitsTheResourceAndFetchesEveryByte) {
    RangeFileServer server;
    const QByteArray content = patternContent(GetParam().size);
    server.setFile("/track.mp3", {content});
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->SetThreadCount(GetParam().threads);
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess) << downloads.errors.size();
    EXPECT_EQ(partsOf(*item), GetParam().parts);
    EXPECT_EQ(fileSha256(downloads.folder.filePath(QStringLiteral("track.mp3"))), sha256(content));
    EXPECT_EQ(downloads.completions(item), 1);
    EXPECT_EQ(downloads.busyChanges, (std::vector<bool>{true, false}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownLoadItemSplit,
    ::testing::Values(SplitCase{"HundredThousandInFive",
                                100000,
                                5,
                                {{0, 20000}, {20000, 20000}, {40000, 20000}, {60000, 20000}, {80000, 20000}}},
                      SplitCase{"HundredThousandInTen",
                                100000,
                                10,
                                {{0, 10000},
                                 {10000, 10000},
                                 {20000, 10000},
                                 {30000, 10000},
                                 {40000, 10000},
                                 {50000, 10000},
                                 {60000, 10000},
                                 {70000, 10000},
                                 {80000, 10000},
                                 {90000, 10000}}},
                      SplitCase{"TwentyThousandInTwo", 20000, 5, {{0, 10000}, {10000, 10000}}},
                      SplitCase{"EightThousandInOne", 8000, 5, {{0, 8000}}}),
    [](const ::testing::TestParamInfo<SplitCase> &AInfo) { return std::string(AInfo.param.name); });

TEST(DownLoadItem, AResourceOfUnknownSizeOrWithoutRangesIsFetchedInOnePart) {
    const QByteArray content = patternContent(50000);
    RangeFileServer server;
    RangeFileServer::File unknownSize{content};
    unknownSize.knownLength = false;
    server.setFile("/unknown.mp3", unknownSize);
    // Ranges ignored: every request gets the whole resource with 200, without "Accept-Ranges".
    RawHttpServer noRanges([&content](const std::string &, int) {
        return RawHttpServer::answer(
            "200 OK",
            "Content-Type: audio/mpeg\r\nLast-Modified: Tue, 15 Dec 2026 10:00:00 GMT\r\n"
            "Content-Length: 50000\r\n",
            content.toStdString());
    });
    Downloads downloads;
    TclDownLoadItem *unknown = downloads.add(server.url("/unknown.mp3"), QStringLiteral("unknown.mp3"));
    TclDownLoadItem *plain = downloads.add(noRanges.url("/noranges.mp3"), QStringLiteral("noranges.mp3"));
    unknown->Start();
    plain->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(partsOf(*unknown), (Parts{{0, 0}}));
    EXPECT_EQ(partsOf(*plain), (Parts{{0, 50000}}));
    for (const TclDownLoadItem *item : {unknown, plain}) {
        EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
        EXPECT_EQ(fileSha256(item->LocalFile()), sha256(content)) << item->LocalFile().toStdString();
    }
}

namespace {

// A download of 400,000 bytes in five parts from a slow server, stopped from inside its data event once it
// has 100,000 bytes; then started again at full speed.
struct StoppedDownload {
    explicit StoppedDownload(const QByteArray &AContent, bool AValidators = true) {
        RangeFileServer::File file{AContent};
        file.validators = AValidators;
        server.setFile("/track.mp3", file);
        server.setPacing(4096, 2000);
        item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
        downloads.loader.OnDataItemProceed = [this](TclMultiInternetControl *ASender, TclInternetItem *,
                                                    TclResourceInfo *, TclResourceStateItem *, const char *,
                                                    qint32) {
            if (item->ResourceState().BytesProceed() >= 100000)
                ASender->Stop(item);
        };
        item->Start();
        stopped = downloads.waitUntilIdle() && downloads.completedStatus.back() == psTerminated;
    }
    // Starts the item again and gives the ranges it asked for, sorted, after its information request.
    std::vector<std::string> restart() {
        downloads.loader.OnDataItemProceed = nullptr;
        server.setPacing(0, 0);
        server.clearRequests();
        item->Start();
        EXPECT_TRUE(downloads.waitUntilIdle());
        std::vector<std::string> asked = server.ranges("/track.mp3");
        EXPECT_FALSE(asked.empty());
        EXPECT_EQ(asked.front(), "0-0") << "the information request, which asks for one byte: the first part "
                                           "goes on past the first byte";
        asked.erase(asked.begin());
        std::sort(asked.begin(), asked.end());
        return asked;
    }

    RangeFileServer server;
    Downloads downloads;
    TclDownLoadItem *item;
    bool stopped;
};

} // namespace

TEST(DownLoadItemResume, AStoppedDownloadContinuesEveryPartWhereItStopped) {
    const QByteArray content = patternContent(400000);
    StoppedDownload download(content);
    ASSERT_TRUE(download.stopped);
    const TclDownLoadItem *item = download.item;
    EXPECT_EQ(QFileInfo(item->LocalFile()).size(), content.size()) << "sized at the start";
    ASSERT_EQ(item->ResourceState().Count(), 5);
    std::vector<std::string> expected;
    for (int i = 0; i < item->ResourceState().Count(); ++i) {
        const TclResourceStateItem *part = item->ResourceState().Items(i);
        if (part->BytesProceed() < part->BytesToProceed())
            expected.push_back(std::to_string(part->ResourcePos() + part->BytesProceed()) + "-" +
                               std::to_string(part->ResourcePos() + part->BytesToProceed()));
    }
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(download.restart(), expected) << "only what was missing is fetched again";
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(content));
}

struct StartOverCase {
    const char *name;
    // What happens between the runs: the file is cut short, or the server has a new version.
    bool truncateFile;
    bool newVersion;
    // The server names the version (entity tag and date), else nothing tells one from another.
    bool validators;
};

class DownLoadItemStartOver : public ::testing::TestWithParam<StartOverCase> {};

TEST_P(DownLoadItemStartOver, FetchesTheWholeResourceAgainIntoANewFile) {
    const QByteArray first = patternContent(400000, 1);
    const QByteArray second = patternContent(400000, 2);
    StoppedDownload download(first, GetParam().validators);
    ASSERT_TRUE(download.stopped);
    if (GetParam().truncateFile) {
        ASSERT_TRUE(QFile::resize(download.item->LocalFile(), 1000));
    }
    if (GetParam().newVersion) {
        RangeFileServer::File file(second, "\"2\"");
        file.validators = GetParam().validators;
        download.server.setFile("/track.mp3", file);
    }

    // Every part asks for all of its own again: the information request asked only for the first byte.
    EXPECT_EQ(download.restart(), (std::vector<std::string>{"0-80000", "160000-240000", "240000-320000",
                                                            "320000-400000", "80000-160000"}));
    EXPECT_EQ(download.item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(download.item->LocalFile()), sha256(GetParam().newVersion ? second : first));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownLoadItemStartOver,
    ::testing::Values(StartOverCase{"FileCutShort", true, false, true},
                      StartOverCase{"ResourceChanged", false, true, true},
                      StartOverCase{"ResourceChangedWithoutValidators", false, true, false}),
    [](const ::testing::TestParamInfo<StartOverCase> &AInfo) { return std::string(AInfo.param.name); });

TEST(DownLoadItem, ARequestSentAheadIsReadByTheRunInPlaceOfItsOwn) {
    const QByteArray content = patternContent(300000);
    RangeFileServer server;
    server.setFile("/next.mp3", content);
    server.setFile("/gone.mp3", content);
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/next.mp3"), QStringLiteral("next.mp3"));
    item->SetThreadCount(3);
    TclDownLoadItem *deleted = downloads.add(server.url("/gone.mp3"), QStringLiteral("gone.mp3"));

    ASSERT_TRUE(item->PrepareStart());
    EXPECT_FALSE(item->PrepareStart()) << "one request ahead at most";
    ASSERT_TRUE(deleted->PrepareStart());
    // Polled: a request sent ahead raises no event.
    for (int waited = 0; server.ranges("/next.mp3").empty() && waited < generousWait; waited += 10)
        QThread::msleep(10);
    ASSERT_EQ(server.ranges("/next.mp3"), std::vector<std::string>{"0-"}) << "sent before any run";
    // Started at once: whether the answer is in yet or not, the run reads it.
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(content));
    std::vector<std::string> asked = server.ranges("/next.mp3");
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"0-", "100000-200000", "200000-300000"}))
        << "the information request and the first part read the answer sent ahead";

    // An item that goes with its request ahead still on the way stops it; no file is made.
    downloads.loader.DownLoadList().Delete(deleted);
    EXPECT_FALSE(QFile::exists(downloads.folder.filePath(QStringLiteral("gone.mp3"))));
}

TEST(DownLoadItem, ACompressedBodyGoesToTheTildeFileInOnePartAndIsUnpacked) {
    RangeFileServer server;
    const QByteArray content = patternContent(300000);
    RangeFileServer::File file{gzipMember(content)};
    file.contentEncoding = "gzip";
    server.setFile("/page.html", file);
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/page.html"), QStringLiteral("page.html"));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(item->ResourceState().Count(), 1);
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(content));
    EXPECT_FALSE(QFile::exists(item->LocalFile() + QLatin1Char('~')));
}

TEST(DownLoadItem, ALinkAtTheNameOfTheUnpackedFileFailsTheDownloadAndIsNotWrittenThrough) {
    RangeFileServer server;
    const QByteArray body = gzipMember(patternContent(30000));
    RangeFileServer::File file{body};
    file.contentEncoding = "gzip";
    server.setFile("/page.html", file);
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/page.html"), QStringLiteral("page.html"));
    const QString victim = downloads.folder.filePath(QStringLiteral("victim.txt"));
    {
        QFile user(victim);
        ASSERT_TRUE(user.open(QIODevice::WriteOnly));
        user.write("the user's file");
    }
    ASSERT_TRUE(QFile::link(victim, item->LocalFile()));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    ASSERT_GT(item->Errors().Count(), 0);
    EXPECT_TRUE(item->Errors().Items(0).Text.startsWith(QStringLiteral("Cannot create")))
        << item->Errors().Items(0).Text.toStdString();
    QFile user(victim);
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), QByteArray("the user's file"));
    EXPECT_TRUE(QFileInfo(item->LocalFile()).isSymLink());
    QFile kept(item->LocalFile() + QLatin1Char('~'));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == body) << "the downloaded bytes stay";
}

// Two downloads named alike: the later one fails on the earlier one's file instead of truncating it.
TEST(DownLoadItem, ANewDownloadNeverTruncatesAFileItDidNotMake) {
    RangeFileServer server;
    server.setFile("/first.mp3", {patternContent(300000, 1)});
    server.setFile("/second.mp3", {patternContent(200000, 2)});
    Downloads downloads;
    TclDownLoadItem *first = downloads.add(server.url("/first.mp3"), QStringLiteral("same.mp3"));
    TclDownLoadItem *second = downloads.add(server.url("/second.mp3"), QStringLiteral("same.mp3"));
    first->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());
    ASSERT_EQ(first->ResourceState().LastStatus(), psSuccess);
    second->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(second->ResourceState().LastStatus(), psFailed);
    ASSERT_EQ(second->Errors().Count(), 1);
    EXPECT_TRUE(second->Errors().Items(0).Text.contains(QStringLiteral("exists already")))
        << second->Errors().Items(0).Text.toStdString();
    EXPECT_EQ(fileSha256(first->LocalFile()), sha256(patternContent(300000, 1)));
}

namespace {

enum TNameInTheWay { niwFile, niwLinkToAFile, niwDanglingLink };

struct NameInTheWayCase {
    const char *name;
    TNameInTheWay what;
    bool compressed;      // the name the data goes to is the tilde file's
    bool replaceAnswered; // an OnFileExists handler answers faReplace
};

} // namespace

class DownLoadItemNameInTheWay : public ::testing::TestWithParam<NameInTheWayCase> {};

// What lies at the name a new download writes to is kept as it is, and a link there is never followed:
// the download fails with the reason.
TEST_P(DownLoadItemNameInTheWay, TheDownloadFailsAndLeavesItAlone) {
    const NameInTheWayCase &param = GetParam();
    const QByteArray content = patternContent(100000);
    RangeFileServer server;
    RangeFileServer::File file{param.compressed ? gzipMember(content) : content};
    if (param.compressed)
        file.contentEncoding = "gzip";
    server.setFile("/track.mp3", file);
    Downloads downloads;
    if (param.replaceAnswered)
        downloads.loader.OnFileExists = [](TclMultiDownLoader *, const QString &, QString &,
                                           TclFileExistsAction &AAction) { AAction = faReplace; };
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("target.mp3"));
    if (param.what == niwLinkToAFile)
        writeFileContent(target, "kept");
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    const QString inTheWay = item->LocalFile() + (param.compressed ? QStringLiteral("~") : QString());
    if (param.what == niwFile)
        writeFileContent(inTheWay, "kept");
    else
        ASSERT_TRUE(QFile::link(target, inTheWay));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    ASSERT_EQ(item->Errors().Count(), 1);
    const QString error = item->Errors().Items(0).Text;
    EXPECT_TRUE(error.contains(inTheWay)) << error.toStdString();
    EXPECT_TRUE(error.contains(param.what == niwFile ? QStringLiteral("exists already")
                                                     : QStringLiteral("symbolic link")))
        << error.toStdString();
    EXPECT_EQ(QFileInfo(inTheWay).isSymLink(), param.what != niwFile);
    EXPECT_EQ(contentOf(param.what == niwFile ? inTheWay : target),
              param.what == niwDanglingLink ? QByteArray("missing") : QByteArray("kept"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownLoadItemNameInTheWay,
    ::testing::Values(NameInTheWayCase{"AFile", niwFile, false, false},
                      NameInTheWayCase{"ALinkToAFile", niwLinkToAFile, false, false},
                      NameInTheWayCase{"ALinkToAFileWithReplaceAnswered", niwLinkToAFile, false, true},
                      NameInTheWayCase{"ADanglingLink", niwDanglingLink, false, false},
                      NameInTheWayCase{"ALinkAtTheTildeName", niwLinkToAFile, true, false},
                      NameInTheWayCase{"ADanglingLinkAtTheTildeName", niwDanglingLink, true, false}),
    [](const ::testing::TestParamInfo<NameInTheWayCase> &AInfo) { return std::string(AInfo.param.name); });

namespace {

// A track on a plain and on a TLS server, each also reachable through a redirect to either of them; the
// servers count the requests that reach the track itself.
struct RedirectingServers {
    RedirectingServers() {
        if (!certificate.isValid())
            return;
        const std::string cert = certificate.certificatePath().toStdString();
        const std::string key = certificate.keyPath().toStdString();
        secure = std::make_unique<LocalHttpServer>(
            std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
        for (LocalHttpServer *server : {&plain, secure.get()}) {
            std::atomic_int &requests = server == &plain ? plainTrackRequests : secureTrackRequests;
            server->server().Get("/track.mp3", [this, &requests](const httplib::Request &,
                                                                 httplib::Response &AResponse) {
                ++requests;
                AResponse.set_content(content.constData(), static_cast<size_t>(content.size()), "audio/mpeg");
            });
            server->server().Get("/to-http", [this](const httplib::Request &, httplib::Response &AResponse) {
                AResponse.set_redirect(plain.url("/track.mp3"));
            });
            server->server().Get("/to-https", [this](const httplib::Request &, httplib::Response &AResponse) {
                AResponse.set_redirect(secure->url("/track.mp3"));
            });
        }
        plain.start();
        secure->start();
    }

    const QByteArray content = patternContent(50000);
    const TestCertificate certificate{{QStringLiteral("IP:127.0.0.1")}};
    std::atomic_int plainTrackRequests{0};
    std::atomic_int secureTrackRequests{0};
    LocalHttpServer plain;
    std::unique_ptr<LocalHttpServer> secure;
};

} // namespace

// A download that began on https follows redirects to https only; one that began on plain http may be
// led to plain http. (Its way to https is not tried: the test's certificate is trusted only where the
// download itself asks for https.)
TEST(DownLoadItem, AnHttpsDownloadIsNeverRedirectedToPlainHttp) {
    RedirectingServers servers;
    if (!servers.secure)
        GTEST_SKIP() << "no self-signed certificate: " << servers.certificate.error().toStdString();
    const struct {
        bool secure;
        const char *path;
        bool followed;
    } cases[] = {
        {true, "/to-https", true},
        {true, "/to-http", false},
        {false, "/to-http", true},
    };
    for (const auto &redirect : cases) {
        const std::string url = (redirect.secure ? servers.secure.get() : &servers.plain)->url(redirect.path);
        SCOPED_TRACE(url);
        servers.plainTrackRequests = 0;
        Downloads downloads;
        downloads.loader.SetTryCount(1);
        TclDownLoadItem *item = downloads.add(url, QStringLiteral("track.mp3"));
        // The certificate is the test's own.
        item->SetCertificateFlags({cfIgnoreUnknownAuthority});
        item->Start();
        ASSERT_TRUE(downloads.waitUntilIdle());

        if (redirect.followed) {
            EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
            EXPECT_EQ(fileSha256(item->LocalFile()), sha256(servers.content));
            continue;
        }
        EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
        ASSERT_GE(item->Errors().Count(), 1);
        EXPECT_EQ(item->Errors().Items(0).Code, 12042) << item->Errors().Items(0).Text.toStdString();
        EXPECT_EQ(servers.plainTrackRequests, 0);
        EXPECT_FALSE(QFile::exists(item->LocalFile()));
    }
}

TEST(DownLoadItem, AFinishedFileCarriesTheServersDate) {
    RangeFileServer server;
    server.setFile("/track.mp3", {patternContent(10000)});
    Downloads downloads;
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(QFileInfo(item->LocalFile()).lastModified().toUTC(),
              QDateTime(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC));
}

TEST(DownLoadItem, AFailingInformationRequestEndsTheRunWithoutAFile) {
    RangeFileServer server;
    Downloads downloads;
    downloads.loader.SetTryCount(2);
    TclDownLoadItem *item = downloads.add(server.url("/missing.mp3"), QStringLiteral("missing.mp3"));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(downloads.completions(item), 1);
    EXPECT_EQ(item->LastStatus(), psProcess) << "the information phase reports no ending status";
    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed);
    ASSERT_EQ(item->Errors().Count(), 1);
    EXPECT_EQ(item->Errors().Items(0).Code, 404);
    EXPECT_FALSE(QFile::exists(item->LocalFile()));
}

TEST(DownLoadItem, AResourceOutsideTheSizeLimitsIsNotWritten) {
    RangeFileServer server;
    server.setFile("/small.mp3", {patternContent(1000)});
    server.setFile("/large.mp3", {patternContent(50000)});
    Downloads downloads;
    downloads.loader.SetMinResourceSize(2000);
    downloads.loader.SetMaxResourceSize(40000);
    TclDownLoadItem *small = downloads.add(server.url("/small.mp3"), QStringLiteral("small.mp3"));
    TclDownLoadItem *large = downloads.add(server.url("/large.mp3"), QStringLiteral("large.mp3"));
    small->Start();
    large->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    for (const TclDownLoadItem *item : {small, large}) {
        EXPECT_EQ(downloads.completions(item), 1);
        EXPECT_FALSE(QFile::exists(item->LocalFile()));
        EXPECT_EQ(
            server.ranges(QFileInfo(item->URL()).fileName().prepend(QLatin1Char('/')).toStdString()).size(),
            1u)
            << "the information request only";
    }
}

TEST(DownLoadItem, AServersFileNameNeverLeavesTheFolder) {
    RangeFileServer server;
    const char *names[] = {"../../escape.mp3", "..\\\\..\\\\escape.mp3", "%2e%2e%2fescape.mp3",
                           "/etc/escape.mp3", "sub/dir/escape.mp3"};
    Downloads downloads;
    std::vector<TclDownLoadItem *> items;
    for (int i = 0; i < 5; ++i) {
        RangeFileServer::File file{patternContent(3000, i)};
        file.extraHeaders = std::string("Content-Disposition: attachment; filename=\"") + names[i] + "\"\r\n";
        const std::string path = "/get?id=" + std::to_string(i);
        server.setFile("/get", file);
        // A query leaves the name to the server.
        TclDownLoadItem *item = downloads.loader.DownLoadList().Add();
        item->SetURL(QString::fromStdString(server.url(path)));
        ASSERT_TRUE(item->LocalFile().isEmpty());
        item->Start(false);
        items.push_back(item);
        SCOPED_TRACE(names[i]);
        ASSERT_FALSE(item->LocalFile().isEmpty());
        const QFileInfo written(item->LocalFile());
        EXPECT_EQ(written.absolutePath(), QDir(downloads.folder.path()).absolutePath());
        EXPECT_TRUE(written.fileName().endsWith(QStringLiteral("escape.mp3")))
            << written.fileName().toStdString();
        EXPECT_EQ(fileSha256(item->LocalFile()), sha256(patternContent(3000, i)));
        // The names clean to one file name, and a new download never truncates a file it did not make.
        ASSERT_TRUE(QFile::remove(item->LocalFile()));
    }
    const QStringList outside =
        QDir(QFileInfo(downloads.folder.path()).absolutePath() + QStringLiteral("/.."))
            .entryList({QStringLiteral("*escape*")});
    EXPECT_TRUE(outside.isEmpty());
}

namespace {

// The answer to every request of one fault, for a 200,000-byte resource in five parts.
struct FaultCase {
    const char *name;
    std::string (*answer)(const std::string &ARequest, int AIndex);
};

const QByteArray &faultContent() {
    static const QByteArray bytes = patternContent(200000);
    return bytes;
}

std::string rangeOfRequest(const std::string &ARequest) {
    const size_t at = ARequest.find("Range: bytes=");
    if (at == std::string::npos)
        return std::string();
    return ARequest.substr(at + 13, ARequest.find("\r\n", at) - at - 13);
}

std::string partAnswer(const std::string &ARequest, qint64 AKeep = -1) {
    const std::string range = rangeOfRequest(ARequest);
    const std::string headers = "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nETag: \"1\"\r\n";
    if (range.empty())
        return RawHttpServer::answer("200 OK", headers + "Content-Length: 200000\r\n",
                                     faultContent().toStdString());
    qint64 first = 0;
    qint64 last = -1;
    (void)parseByteRange("bytes=" + range, first, last);
    last = last < 0 ? 199999 : std::min<qint64>(last, 199999);
    const qint64 length = last - first + 1;
    const qint64 sent = AKeep < 0 ? length : std::min(AKeep, length);
    return RawHttpServer::answer("206 Partial Content",
                                 headers + "Content-Range: bytes " + std::to_string(first) + "-" +
                                     std::to_string(last) +
                                     "/200000\r\nContent-Length: " + std::to_string(length) + "\r\n",
                                 faultContent().mid(first, sent).toStdString());
}

const FaultCase faultCases[] = {
    {"DropsInTheMiddleOfParts", [](const std::string &ARequest,
                                   int AIndex) { return partAnswer(ARequest, AIndex % 3 == 1 ? 5000 : -1); }},
    {"AnswersWholeResourceToRanges",
     [](const std::string &ARequest, int AIndex) {
         return AIndex % 2 == 1 ? partAnswer("GET / HTTP/1.1\r\n\r\n") : partAnswer(ARequest);
     }},
    {"AnswersNotFoundAndServerErrors",
     [](const std::string &ARequest, int AIndex) {
         if (AIndex % 4 == 1)
             return RawHttpServer::answer("404 Not Found", "Content-Length: 0\r\n", "");
         if (AIndex % 4 == 2)
             return RawHttpServer::answer("500 Internal Server Error", "Content-Length: 0\r\n", "");
         return partAnswer(ARequest);
     }},
    {"StallsPastTheTimeOut", [](const std::string &ARequest,
                                int AIndex) { return AIndex == 2 ? std::string() : partAnswer(ARequest); }},
};

class DownLoadItemFaults : public ::testing::TestWithParam<FaultCase> {};

} // namespace

TEST_P(DownLoadItemFaults, TheFileIsExactOrTheItemFailsWithItsError) {
    RawHttpServer server(GetParam().answer);
    server.setHoldOpen(std::string(GetParam().name) == "StallsPastTheTimeOut");
    Downloads downloads;
    downloads.loader.SetTimeOut(1000);
    downloads.loader.SetBatchSize(4096);
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    const TclProcessStatus status = item->ResourceState().LastStatus();
    if (status == psSuccess) {
        EXPECT_EQ(fileSha256(item->LocalFile()), sha256(faultContent()));
    } else {
        EXPECT_TRUE(status == psFailed || status == psErrors) << status;
        EXPECT_GT(item->Errors().Count(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DownLoadItemFaults, ::testing::ValuesIn(faultCases),
                         [](const ::testing::TestParamInfo<FaultCase> &AInfo) {
                             return std::string(AInfo.param.name);
                         });

TEST(DownLoadItem, APartRestartedAfterItsSiblingEndedKeepsTheRunReportedRunningOnce) {
    const QByteArray content = patternContent(200000);
    std::atomic<int> secondPartRequests{0};
    LocalHttpServer server;
    server.server().Get("/track.mp3", [&](const httplib::Request &ARequest, httplib::Response &AResponse) {
        const std::string range = ARequest.get_header_value("Range");
        const bool secondPart = range.rfind("bytes=100000", 0) == 0;
        // The second part fails at once the first time; the first part takes its time.
        if (secondPart && secondPartRequests++ == 0) {
            AResponse.status = 500;
            return;
        }
        AResponse.set_header("Accept-Ranges", "bytes");
        AResponse.set_content_provider(
            static_cast<size_t>(content.size()), "audio/mpeg",
            [&content, secondPart](size_t AOffset, size_t ALength, httplib::DataSink &ASink) {
                if (!secondPart)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return ASink.write(content.constData() + AOffset, std::min<size_t>(ALength, 8192));
            });
    });
    server.start();
    Downloads downloads;
    downloads.loader.SetTryCount(1);
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->SetThreadCount(2);
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(secondPartRequests, 2) << "the failed part ran again";
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(content));
    EXPECT_EQ(std::count(downloads.statuses.begin(), downloads.statuses.end(),
                         std::make_pair(static_cast<TclInternetItem *>(item), psProcess)),
              1);
    EXPECT_EQ(downloads.completions(item), 1);
}

namespace {

// Runs an item of its own kind, made on ADownloads' loader, in two parts into the folder; false when it does
// not end in time.
bool runInTwoParts(TclDownLoadItem &AItem, const std::string &AUrl, Downloads &ADownloads) {
    AItem.SetURL(QString::fromStdString(AUrl));
    AItem.SetLocalFile(ADownloads.folder.filePath(QFileInfo(QString::fromStdString(AUrl)).fileName()));
    AItem.SetThreadCount(2);
    AItem.Start();
    return ADownloads.waitUntilIdle();
}

// Stopped the moment its information job reports that it ended well: the job's thread has nothing left to
// stop, and only the item can keep the data phase from starting.
class StoppedAfterItsInformation : public TclDownLoadItem {
public:
    using TclDownLoadItem::TclDownLoadItem;

protected:
    void SetLastStatus(TclProcessStatus AStatus) override {
        if (AStatus == psSuccess && ResourceState().Count() == 0 && IsBusy())
            Stop();
        TclDownLoadItem::SetLastStatus(AStatus);
    }
};

} // namespace

TEST(DownLoadItem, AStopAfterTheInformationJobEndedWellStartsNoDataPhase) {
    const QByteArray content = patternContent(100000);
    RangeFileServer server;
    server.setFile("/track.mp3", {content});
    Downloads downloads;
    StoppedAfterItsInformation item(&downloads.loader);
    ASSERT_TRUE(runInTwoParts(item, server.url("/track.mp3"), downloads));

    EXPECT_EQ(server.ranges("/track.mp3").size(), 1u) << "no part was asked for after the stop";
    EXPECT_EQ(item.ResourceState().LastStatus(), psTerminated);
    EXPECT_EQ(downloads.completions(&item), 1);
}

TEST(DownLoadItem, AWholeAnswerOfAnotherSizeThanTheInformationIsNotReportedComplete) {
    const QByteArray before = patternContent(100000, 1);
    const QByteArray after = patternContent(120000, 2);
    std::atomic<int> requests{0};
    LocalHttpServer server;
    // The resource changes between the information request and the data request, whose range is ignored.
    server.server().Get("/track.mp3", [&](const httplib::Request &ARequest, httplib::Response &AResponse) {
        AResponse.set_header("Accept-Ranges", "bytes");
        const bool first = requests++ == 0;
        const_cast<httplib::Request &>(ARequest).ranges.clear();
        AResponse.set_content(first ? before.toStdString() : after.toStdString(), "audio/mpeg");
    });
    server.start();
    Downloads downloads;
    downloads.loader.SetTryCount(1);
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->SetThreadCount(1);
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_NE(item->ResourceState().LastStatus(), psSuccess);
    ASSERT_FALSE(downloads.errors.empty());
    EXPECT_TRUE(downloads.errors.front().contains("120000 bytes")) << downloads.errors.front().toStdString();
}

namespace {

// A part thread whose start waits until its item lets it go.
class LateThreader : public TclDownLoadThreader {
public:
    using TclDownLoadThreader::TclDownLoadThreader;
    void Perform() override { FAsked = true; }
    void Release() {
        if (std::exchange(FAsked, false))
            TclDownLoadThreader::Perform();
    }

private:
    bool FAsked = false;
};

// Its second part's thread begins only once the first part has ended well, as on a busy machine where a
// small part is done before its sibling's thread has run at all.
class SecondPartBeginsLate : public TclDownLoadItem {
public:
    using TclDownLoadItem::TclDownLoadItem;

protected:
    TclCustomThreader *CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) override {
        if (AIsGetResourceInfo || !std::exchange(FFirstPartCreated, true))
            return TclDownLoadItem::CreateThreader(ADataStream, AIsGetResourceInfo);
        return FLate = new LateThreader(URL(), ADataStream, false);
    }
    void SetLastStatus(TclProcessStatus AStatus) override {
        TclDownLoadItem::SetLastStatus(AStatus);
        if (FLate && ResourceState().Count() == 2 && ResourceState().Items(0)->Status() == psSuccess)
            std::exchange(FLate, nullptr)->Release();
    }

private:
    bool FFirstPartCreated = false;
    LateThreader *FLate = nullptr;
};

} // namespace

TEST(DownLoadItem, APartWhoseThreadBeginsAfterItsSiblingEndedStillCompletesTheRun) {
    const QByteArray content = patternContent(40000);
    RangeFileServer server;
    server.setFile("/track.mp3", {content});
    Downloads downloads;
    SecondPartBeginsLate item(&downloads.loader);
    ASSERT_TRUE(runInTwoParts(item, server.url("/track.mp3"), downloads));

    ASSERT_EQ(item.ResourceState().Count(), 2);
    EXPECT_EQ(item.ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item.LocalFile()), sha256(content));
    EXPECT_EQ(item.Errors().Count(), 0);
    // Running until the second part has ended too; never a success or failure before.
    EXPECT_EQ(downloads.statuses, (std::vector<std::pair<TclInternetItem *, TclProcessStatus>>{
                                      {&item, psProcess}, {&item, psSuccess}}));
}

namespace {

struct ChangedVersionCase {
    const char *name;
    // The Range value of the part whose first request fails and whose retry meets the new version.
    const char *retriedRange;
    // The header that names the version: ETag, or only Last-Modified.
    const char *versionHeader;
    const char *oldVersion;
    const char *newVersion;
};

class DownLoadItemChangedVersion : public ::testing::TestWithParam<ChangedVersionCase> {};

} // namespace

// The resource changes while a part waits for its retry, keeping its size: the retried range must not be
// filled from the new version while the other parts hold the old one, whether the server answers it with
// the whole new resource for a part at the first byte or refuses the range of a part further on.
TEST_P(DownLoadItemChangedVersion, APartRetriedAfterTheChangeDoesNotMixTwoVersions) {
    const ChangedVersionCase &param = GetParam();
    const QByteArray before = patternContent(200000, 1);
    const QByteArray after = patternContent(200000, 2);
    std::atomic<bool> changed{false};
    std::atomic<bool> otherPartServed{false};
    std::atomic<int> retriedPartRequests{0};
    LocalHttpServer server;
    server.server().Get("/track.mp3", [&](const httplib::Request &ARequest, httplib::Response &AResponse) {
        const std::string range = ARequest.get_header_value("Range");
        // The information request is answered whole, as by a server that sends ranges only to later
        // requests, so that the first part asks on its own.
        const bool informationRequest = range == "bytes=0-";
        if (informationRequest)
            const_cast<httplib::Request &>(ARequest).ranges.clear();
        const bool retriedPart = range.rfind(param.retriedRange, 0) == 0;
        // The retried part's first request fails; the resource changes before its retry is answered, once
        // the other part has had the old version.
        if (retriedPart) {
            if (retriedPartRequests++ == 0) {
                AResponse.status = 500;
                return;
            }
            for (int i = 0; i < 6000 && !otherPartServed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            changed = true;
        }
        const std::string version = changed ? param.newVersion : param.oldVersion;
        // If-Range as a server honours it: a range of another version is answered with the whole resource.
        if (ARequest.has_header("If-Range") && ARequest.get_header_value("If-Range") != version)
            const_cast<httplib::Request &>(ARequest).ranges.clear();
        AResponse.set_header("Accept-Ranges", "bytes");
        AResponse.set_header(param.versionHeader, version);
        const QByteArray &content = changed ? after : before;
        AResponse.set_content(content.toStdString(), "audio/mpeg");
        if (!range.empty() && !informationRequest && !retriedPart)
            otherPartServed = true;
    });
    server.start();
    Downloads downloads;
    downloads.loader.SetTryCount(2);
    TclDownLoadItem *item = downloads.add(server.url("/track.mp3"), QStringLiteral("track.mp3"));
    item->SetThreadCount(2);
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed)
        << "file is the old version: " << (fileSha256(item->LocalFile()) == sha256(before))
        << ", the new one: " << (fileSha256(item->LocalFile()) == sha256(after));
    ASSERT_FALSE(downloads.errors.empty());
    EXPECT_TRUE(downloads.errors.back().contains(QStringLiteral("changed")))
        << downloads.errors.back().toStdString();

    // Started again, the information request sees the new version and the download starts over.
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());
    EXPECT_EQ(item->ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item->LocalFile()), sha256(after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownLoadItemChangedVersion,
    ::testing::Values(ChangedVersionCase{"LaterPartByEntityTag", "bytes=100000", "ETag", "\"1\"", "\"2\""},
                      ChangedVersionCase{"FirstPartByEntityTag", "bytes=0-1", "ETag", "\"1\"", "\"2\""},
                      ChangedVersionCase{"FirstPartByDate", "bytes=0-1", "Last-Modified",
                                         "Tue, 15 Dec 2026 10:00:00 GMT", "Wed, 16 Dec 2026 10:00:00 GMT"}),
    [](const ::testing::TestParamInfo<ChangedVersionCase> &AInfo) { return std::string(AInfo.param.name); });

namespace {

// Holds back the threads that restart a failed part until every other thread of the run has ended, so
// that two siblings end while a restarted part's thread has not reported yet.
class RestartsHeldBack : public TclDownLoadItem {
public:
    RestartsHeldBack(TclMultiDownLoader *ADownLoader, std::atomic<bool> &APartFailed)
        : TclDownLoadItem(ADownLoader), FPartFailed(APartFailed) {}
    int restarts() const { return FRestarts; }

protected:
    TclCustomThreader *CreateThreader(TclStream *ADataStream, bool AIsGetResourceInfo) override {
        if (AIsGetResourceInfo || FPartThreads++ < ResourceState().Count())
            return TclDownLoadItem::CreateThreader(ADataStream, AIsGetResourceInfo);
        ++FRestarts;
        auto *held = new LateThreader(URL(), ADataStream, false);
        FHeld.push_back(held);
        return held;
    }
    void SetLastStatus(TclProcessStatus AStatus) override {
        for (int i = 0; i < ResourceState().Count(); ++i)
            if (ResourceState().Items(i)->Status() == psFailed)
                FPartFailed = true;
        TclDownLoadItem::SetLastStatus(AStatus);
    }
    void ThreaderTerminated(TclCustomThreader *AThreader) override {
        TclDownLoadItem::ThreaderTerminated(AThreader);
        if (IsBusy() && ResourceConnectionCount() == static_cast<int>(FHeld.size()))
            for (LateThreader *held : std::exchange(FHeld, {}))
                held->Release();
    }

private:
    std::atomic<bool> &FPartFailed;
    int FPartThreads = 0;
    int FRestarts = 0;
    std::vector<LateThreader *> FHeld;
};

} // namespace

TEST(DownLoadItem, AFailedPartIsRestartedOncePerFailureWhenSiblingsEndTogether) {
    const QByteArray content = patternContent(300000);
    std::atomic<int> thirdPartRequests{0};
    std::atomic<bool> thirdPartFailed{false};
    LocalHttpServer server;
    server.server().Get("/track.mp3", [&](const httplib::Request &ARequest, httplib::Response &AResponse) {
        const bool thirdPart = ARequest.get_header_value("Range").rfind("bytes=200000", 0) == 0;
        if (thirdPart && thirdPartRequests++ == 0) {
            AResponse.status = 500;
            return;
        }
        AResponse.set_header("Accept-Ranges", "bytes");
        // The other parts' data (the first part's may come with the information request's answer) comes once
        // the item knows the third part failed, so both end after that.
        AResponse.set_content_provider(static_cast<size_t>(content.size()), "audio/mpeg",
                                       [&content, &thirdPartFailed, thirdPart](size_t AOffset, size_t ALength,
                                                                               httplib::DataSink &ASink) {
                                           for (int i = 0; i < 6000 && !thirdPart && !thirdPartFailed; ++i)
                                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                           return ASink.write(content.constData() + AOffset,
                                                              std::min<size_t>(ALength, 65536));
                                       });
    });
    server.start();
    Downloads downloads;
    downloads.loader.SetTryCount(1);
    RestartsHeldBack item(&downloads.loader, thirdPartFailed);
    item.SetURL(QString::fromStdString(server.url("/track.mp3")));
    item.SetLocalFile(downloads.folder.filePath(QStringLiteral("track.mp3")));
    item.SetThreadCount(3);
    item.Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(item.restarts(), 1);
    EXPECT_EQ(thirdPartRequests, 2) << "the failed part ran once again";
    EXPECT_EQ(item.ResourceState().LastStatus(), psSuccess);
    EXPECT_EQ(fileSha256(item.LocalFile()), sha256(content));
}
