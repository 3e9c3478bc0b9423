// The HTTP exchange of the threaders: authentication rounds, proxy authorization and the reading of answer
// headers into the resource information, against loopback servers that answer exactly as scripted.

#include "transfer/clCustomThreader.h"

#include "httpkit/clHttpDate.h"

#include "rawHttpServer.h"
#include "support/nginxTestServer.h"
#include "support/testCertificate.h"
#include "threaderRecorder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

bool hasLine(const std::string &ARequest, const std::string &ALine) {
    return ARequest.find("\r\n" + ALine + "\r\n") != std::string::npos;
}

std::string okAnswer() {
    return RawHttpServer::answer("200 OK", "Content-Type: audio/mpeg\r\nContent-Length: 5\r\n", "hello");
}

std::string statusAnswer(const std::string &AStatusLine) {
    return RawHttpServer::answer(AStatusLine, "Content-Type: text/plain\r\nContent-Length: 4\r\n", "deny");
}

// Runs the information request of a threader once, without retries.
void runInformationRequest(TclCustomThreader &AThreader) {
    AThreader.SetTryCount(1);
    AThreader.SetTimeOut(5000);
    runToEnd(AThreader);
}

const std::string userCredentials = "Authorization: Basic dXNlcjpwYXNz"; // user:pass

} // namespace

TEST(HttpExchangeAuthentication, ThreeRefusalsThenSuccessSendFourTimesWithTheUrlsCredentials) {
    RawHttpServer server([](const std::string &, int AIndex) {
        return AIndex < 3 ? statusAnswer("401 Unauthorized") : okAnswer();
    });
    TclCustomThreader threader(QStringLiteral("http://user:pass@127.0.0.1:%1/file").arg(server.port()),
                               nullptr);
    ThreaderRecorder recorder(threader);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_TRUE(recorder.errors.empty());
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(hasLine(requests[0], userCredentials));
    for (size_t i = 1; i < requests.size(); ++i)
        EXPECT_TRUE(hasLine(requests[i], userCredentials)) << requests[i];
    ASSERT_EQ(recorder.infos.size(), 1u);
    EXPECT_EQ(recorder.infos[0].statusCode, 200);
}

TEST(HttpExchangeAuthentication, TheFourthRefusalEndsTheExchangeWithItsCode) {
    RawHttpServer server([](const std::string &, int) { return statusAnswer("401 Unauthorized"); });
    TclCustomThreader threader(QStringLiteral("http://user:pass@127.0.0.1:%1/file").arg(server.port()),
                               nullptr);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 401);
    EXPECT_EQ(threader.LastError(), QStringLiteral("HTTP resource access error occured, code = 401"));
    EXPECT_EQ(server.requests().size(), 4u);
}

struct ProxyRefusalCase {
    TclAuthorizationType authorizationType;
    size_t sends;
};

class HttpExchangeProxyRefusal : public ::testing::TestWithParam<ProxyRefusalCase> {};

TEST_P(HttpExchangeProxyRefusal, IsAnsweredAsTheAuthorizationTypeSays) {
    RawHttpServer server(
        [](const std::string &, int) { return statusAnswer("407 Proxy Authentication Required"); });
    TclCustomThreader threader(QString::fromStdString(server.url()), nullptr);
    TclHttpProxySettings proxy;
    proxy.SetAuthorizationType(GetParam().authorizationType);
    proxy.SetUserName(QStringLiteral("puser"));
    proxy.SetPassword(QStringLiteral("ppass"));
    threader.SetHttpProxySettings(proxy);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 407);
    EXPECT_EQ(server.requests().size(), GetParam().sends);
}

INSTANTIATE_TEST_SUITE_P(AuthorizationTypes, HttpExchangeProxyRefusal,
                         ::testing::Values(ProxyRefusalCase{atAutoDetect, 4}, ProxyRefusalCase{atBasic, 1}));

TEST(HttpExchangeProxy, BasicProxyAuthorizationReachesTheProxy) {
    RawHttpServer proxyServer([](const std::string &, int) { return okAnswer(); });
    TclCustomThreader threader(QStringLiteral("http://tracks.vortlane.invalid/album/1.mp3"), nullptr);
    TclHttpProxySettings proxy;
    proxy.SetServer(QStringLiteral("127.0.0.1"));
    proxy.SetPort(proxyServer.port());
    proxy.SetAuthorizationType(atBasic);
    proxy.SetUserName(QStringLiteral("puser"));
    proxy.SetPassword(QStringLiteral("ppass"));
    threader.SetHttpProxySettings(proxy);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
    const std::vector<std::string> requests = proxyServer.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET http://tracks.vortlane.invalid/album/1.mp3 ", 0), 0u) << requests[0];
    EXPECT_TRUE(hasLine(requests[0], "Proxy-Authorization: Basic cHVzZXI6cHBhc3M=")) << requests[0];
}

TEST(HttpExchangeHeaders, ExtraLinesAreSentTrimmedAndGzipIsAskedForWhenAllowed) {
    RawHttpServer server([](const std::string &, int) { return okAnswer(); });
    TclCustomThreader threader(QString::fromStdString(server.url()), nullptr);
    threader.SetRequestHeader(
        {QStringLiteral("X-First: 1"), QStringLiteral("X-Second: 2"), QString(), QString()});
    threader.SetAllowCompression(true);
    runInformationRequest(threader);

    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_TRUE(hasLine(request, "X-First: 1")) << request;
    EXPECT_TRUE(hasLine(request, "X-Second: 2")) << request;
    EXPECT_TRUE(hasLine(request, "Accept-Encoding: gzip")) << request;
}

struct HeaderCase {
    const char *name;
    const char *headers;
    qint64 size;
    bool compressed;
    // The header whose date the record must hold; none: the date is not checked.
    const char *dateText;
};

class HttpExchangeParseHeaders : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HttpExchangeParseHeaders, FillTheResourceInformation) {
    const std::string headers = GetParam().headers;
    RawHttpServer server([headers](const std::string &, int) {
        return RawHttpServer::answer("200 OK", headers + "Content-Length: 1000\r\n", std::string(1000, 'a'));
    });
    TclCustomThreader threader(QString::fromStdString(server.url()), nullptr);
    ThreaderRecorder recorder(threader);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    ASSERT_EQ(recorder.infos.size(), 1u);
    EXPECT_EQ(recorder.infos[0].size, GetParam().size);
    EXPECT_EQ(recorder.infos[0].compressed, GetParam().compressed);
    if (GetParam().size == 0) {
        EXPECT_FALSE(recorder.infos[0].allowsRandomAccess);
    }
    if (GetParam().dateText) {
        EXPECT_DOUBLE_EQ(recorder.infos[0].date,
                         HttpDateToLocalDateTime(QString::fromLatin1(GetParam().dateText)));
    }
}

#define DATE_A "Sun, 06 Nov 1994 08:49:37 GMT"
#define DATE_B "Tue, 15 Dec 2026 10:00:00 GMT"

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpExchangeParseHeaders,
    ::testing::Values(
        HeaderCase{"DateAndTypeKeepTheSize", "Date: " DATE_A "\r\nContent-Type: audio/mpeg\r\n", 1000, false,
                   DATE_A},
        HeaderCase{"LastModifiedWinsOverDate",
                   "Date: " DATE_A "\r\nLast-Modified: " DATE_B "\r\nContent-Type: audio/mpeg\r\n", 1000,
                   false, DATE_B},
        HeaderCase{"NoTypeDropsTheSize", "Date: " DATE_A "\r\nAccept-Ranges: bytes\r\n", 0, false, nullptr},
        HeaderCase{"NoDateAndRangesNoneDropTheSize", "Content-Type: audio/mpeg\r\nAccept-Ranges: none\r\n", 0,
                   false, nullptr},
        HeaderCase{"NoDateButRangesInBytesKeepTheSize",
                   "Content-Type: audio/mpeg\r\nAccept-Ranges: Bytes\r\n", 1000, false, nullptr},
        HeaderCase{"GzipInsideALongerWordIsCompressed",
                   "Date: " DATE_A "\r\nContent-Type: audio/mpeg\r\nContent-Encoding: x-gzip\r\n", 1000, true,
                   nullptr}),
    [](const ::testing::TestParamInfo<HeaderCase> &AInfo) { return std::string(AInfo.param.name); });

struct CertificateCase {
    const char *name;
    bool ignoreUnknownAuthority;
    TclProcessStatus status;
    qint32 errorCode;
};

class HttpExchangeCertificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(HttpExchangeCertificate, AnUnknownAuthorityIsAcceptedOnlyWhenItsCheckIsSkipped) {
    if (!NginxTestServer::isAvailable())
        GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
    const TestCertificate certificate({QStringLiteral("IP:127.0.0.1")});
    ASSERT_TRUE(certificate.isValid()) << certificate.error().toStdString();
    QTemporaryDir root;
    QFile file(root.filePath(QStringLiteral("track.mp3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0123456789");
    file.close();
    NginxTestServer nginx(root.path(), {certificate.certificatePath(), certificate.keyPath(), QString()});
    ASSERT_TRUE(nginx.isRunning()) << nginx.error().toStdString();

    TclCustomThreader threader(QString::fromStdString(nginx.url("/track.mp3")), nullptr);
    if (GetParam().ignoreUnknownAuthority)
        threader.SetCertificateFlags({cfIgnoreUnknownAuthority});
    ThreaderRecorder recorder(threader);
    runInformationRequest(threader);

    EXPECT_EQ(threader.Status(), GetParam().status) << threader.LastError().toStdString();
    EXPECT_EQ(threader.LastErrorCode(), GetParam().errorCode);
    if (GetParam().status == psSuccess) {
        ASSERT_EQ(recorder.infos.size(), 1u);
        EXPECT_EQ(recorder.infos[0].size, 10);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, HttpExchangeCertificate,
                         ::testing::Values(CertificateCase{"Skipped", true, psSuccess, 0},
                                           CertificateCase{"Checked", false, psFailed, 12045}),
                         [](const ::testing::TestParamInfo<CertificateCase> &AInfo) {
                             return std::string(AInfo.param.name);
                         });
