// Connections and TLS sessions that outlive a request: a later request to the same server goes over the
// connection an earlier one left, a new connection resumes an earlier one's TLS session, a part from the
// first byte takes over the unread whole-range answer of the request before it, and nothing made under a
// certificate waiver ever serves a request that has none. nginx's log tells which connection carried
// each request and whether its TLS session was resumed.

#include "winInetTestClient.h"

#include "support/nginxTestServer.h"
#include "support/testCertificate.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

constexpr quint32 unknownCa = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
constexpr quint32 name = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

// Content whose every position differs from its neighbours.
std::string patternContent(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 251 + 1);
    return bytes;
}

struct Fetched {
    quint32 error = ERROR_SUCCESS;
    quint32 status = 0;
    std::string body;
};

class clWinInetConnectionReuseTest : public ::testing::Test {
protected:
    // The layer reads the authorities it trusts once per process, at its first TLS request: this suite's
    // trusted certificates are named before any test runs.
    static void SetUpTestSuite() {
        trustFolder = new QTemporaryDir;
        trusted = new TestCertificate({QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")});
        localhostOnly = new TestCertificate({QStringLiteral("DNS:localhost")});
        untrusted = new TestCertificate({QStringLiteral("DNS:localhost"), QStringLiteral("IP:127.0.0.1")});
        QFile bundle(trustFolder->filePath(QStringLiteral("trusted.pem")));
        if (bundle.open(QIODevice::WriteOnly)) {
            bundle.write(trusted->certificatePem());
            bundle.write(localhostOnly->certificatePem());
        }
        qputenv("SSL_CERT_FILE", bundle.fileName().toUtf8());
    }

    static void TearDownTestSuite() {
        delete trusted;
        delete localhostOnly;
        delete untrusted;
        delete trustFolder;
    }

    void SetUp() override {
        if (!NginxTestServer::isAvailable())
            GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
        for (const TestCertificate *certificate : {trusted, localhostOnly, untrusted})
            ASSERT_TRUE(certificate->isValid()) << certificate->error().toStdString();
        ASSERT_TRUE(FFolder.isValid());
    }

    void writeFile(const std::string &path, const std::string &content) {
        QFile file(FFolder.filePath(QString::fromStdString(path)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }

    // nginx serving the folder, over TLS with the certificate when one is given, logging its requests.
    std::unique_ptr<NginxTestServer> startNginx(const TestCertificate *certificate = nullptr) {
        NginxTestServer::Options options;
        if (certificate) {
            options.certificatePath = certificate->certificatePath();
            options.keyPath = certificate->keyPath();
        }
        options.logRequests = true;
        // Without a cache of its own nginx takes no session back.
        options.extraServerConfig = QStringLiteral("ssl_session_cache shared:sessions:1m;");
        auto nginx = std::make_unique<NginxTestServer>(FFolder.path(), options);
        EXPECT_TRUE(nginx->isRunning()) << nginx->error().toStdString();
        return nginx->isRunning() ? std::move(nginx) : nullptr;
    }

    // The request on handles of its own, as every transfer of the engine makes them.
    static HttpRequestHandles open(const NginxTestServer &server, const std::string &path,
                                   const std::string &host = "127.0.0.1") {
        const bool secure = server.url().rfind("https", 0) == 0;
        return openHttpRequest(server.port(), path,
                               INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0u), host);
    }

    static quint32 send(HINTERNET request, quint32 securityFlags = 0, const std::string &headers = {}) {
        if (!InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags,
                               sizeof(securityFlags)))
            return GetLastError();
        if (!headers.empty() &&
            !HttpAddRequestHeaders(request, headers.c_str(), static_cast<qint32>(headers.size()),
                                   HTTP_ADDREQ_FLAG_ADD))
            return GetLastError();
        return HttpSendRequest(request, nullptr, 0, nullptr, 0) ? ERROR_SUCCESS : GetLastError();
    }

    static Fetched read(HINTERNET request) {
        Fetched fetched;
        quint32 length = sizeof(fetched.status);
        if (!HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &fetched.status, &length,
                           nullptr) ||
            !readWholeBody(request, fetched.body))
            fetched.error = GetLastError();
        return fetched;
    }

    static Fetched fetch(const NginxTestServer &server, const std::string &path, quint32 securityFlags = 0,
                         const std::string &headers = {}, const std::string &host = "127.0.0.1") {
        HttpRequestHandles handles = open(server, path, host);
        Fetched fetched;
        fetched.error = send(handles.request.get(), securityFlags, headers);
        return fetched.error ? fetched : read(handles.request.get());
    }

    static std::set<std::string> connections(const std::vector<NginxTestServer::LoggedRequest> &requests) {
        std::set<std::string> distinct;
        for (const auto &request : requests)
            distinct.insert(request.connection);
        return distinct;
    }

    static inline QTemporaryDir *trustFolder = nullptr;
    static inline TestCertificate *trusted = nullptr;
    static inline TestCertificate *localhostOnly = nullptr;
    static inline TestCertificate *untrusted = nullptr;
    QTemporaryDir FFolder;
};

TEST_F(clWinInetConnectionReuseTest, requestsOneAfterAnotherShareOneConnection) {
    const std::string content = patternContent(300000);
    writeFile("track.bin", content);
    for (const TestCertificate *certificate : std::vector<const TestCertificate *>{nullptr, trusted}) {
        SCOPED_TRACE(certificate ? "https" : "http");
        const auto nginx = startNginx(certificate);
        ASSERT_TRUE(nginx);
        for (int i = 0; i < 5; ++i) {
            const Fetched fetched = fetch(*nginx, "/track.bin");
            ASSERT_EQ(fetched.error, ERROR_SUCCESS) << i;
            EXPECT_EQ(fetched.status, 200u);
            EXPECT_TRUE(fetched.body == content) << i;
        }
        const auto logged = nginx->loggedRequests();
        EXPECT_EQ(logged.size(), 5u);
        EXPECT_EQ(connections(logged).size(), 1u) << "each request on the connection of the one before";
    }
}

TEST_F(clWinInetConnectionReuseTest, aNewConnectionResumesTheTlsSessionOfAnEarlierOne) {
    const std::string content = patternContent(300000);
    writeFile("track.bin", content);
    const auto nginx = startNginx(trusted);
    ASSERT_TRUE(nginx);
    // The second request is sent while the first one's connection still carries its answer, so it needs a
    // connection of its own.
    HttpRequestHandles first = open(*nginx, "/track.bin");
    ASSERT_EQ(send(first.request.get()), ERROR_SUCCESS);
    HttpRequestHandles second = open(*nginx, "/track.bin");
    ASSERT_EQ(send(second.request.get()), ERROR_SUCCESS);
    for (HINTERNET request : {first.request.get(), second.request.get()}) {
        const Fetched fetched = read(request);
        ASSERT_EQ(fetched.error, ERROR_SUCCESS);
        EXPECT_TRUE(fetched.body == content);
    }
    const auto logged = nginx->loggedRequests();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(connections(logged).size(), 2u);
    EXPECT_EQ(logged[0].resumedSession + logged[1].resumedSession, 1)
        << "the later connection resumes the session of the first";
}

TEST_F(clWinInetConnectionReuseTest, aRangeFromTheFirstByteTakesOverOnlyAWholeRangeAnswerOfItsVersion) {
    struct Case {
        const char *path;
        std::string asking; // the headers of the request whose answer is left unread
        std::string headers; // of the next request; "<tag>" stands for the resource's entity tag
        bool taken;          // the next request reads on in the first one's answer
        quint32 status;
        size_t first; // the body of the next request: content from here ...
        size_t size;  // ... this many bytes
    };
    const size_t size = 4 * 1024 * 1024;
    const std::vector<Case> cases = {
        {"/taken.bin", "Range: bytes=0-", "Range: bytes=0-99\r\nIf-Range: <tag>", true, 206, 0, size},
        {"/no-version-named.bin", "Range: bytes=0-", "Range: bytes=0-99", true, 206, 0, size},
        // Another version named: the server decides (a whole answer of its current version).
        {"/other-version.bin", "Range: bytes=0-", "Range: bytes=0-99\r\nIf-Range: \"other\"", false, 200, 0,
         size},
        {"/elsewhere.bin", "Range: bytes=0-", "Range: bytes=10-99", false, 206, 10, 90},
        {"/other-headers.bin", "Range: bytes=0-", "Range: bytes=0-99\r\nX-Other: 1", false, 206, 0, 100},
        // A whole answer to a plain request, or a range that is not all of the resource, is never taken.
        {"/plain.bin", "", "Range: bytes=0-99", false, 206, 0, 100},
        {"/short-range.bin", "Range: bytes=0-199", "Range: bytes=0-99", false, 206, 0, 100},
    };
    const std::string content = patternContent(size);
    for (const Case &scenario : cases)
        writeFile(scenario.path + 1, content);
    const auto nginx = startNginx();
    ASSERT_TRUE(nginx);
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.path);
        std::string headers = scenario.headers;
        {
            // Asks about the resource and leaves the answer's body unread, as a download's first request
            // does.
            HttpRequestHandles asking = open(*nginx, scenario.path);
            ASSERT_EQ(send(asking.request.get(), 0, scenario.asking), ERROR_SUCCESS);
            const std::string answer = queryText(asking.request.get(), HTTP_QUERY_RAW_HEADERS_CRLF);
            const size_t tag = answer.find("ETag: ");
            ASSERT_NE(tag, std::string::npos) << answer;
            const size_t tagPlace = headers.find("<tag>");
            if (tagPlace != std::string::npos)
                headers.replace(tagPlace, 5, answer.substr(tag + 6, answer.find("\r\n", tag) - tag - 6));
        }
        const Fetched fetched = fetch(*nginx, scenario.path, 0, headers);
        ASSERT_EQ(fetched.error, ERROR_SUCCESS);
        EXPECT_EQ(fetched.status, scenario.status);
        EXPECT_TRUE(fetched.body == content.substr(scenario.first, scenario.size))
            << fetched.body.size() << " bytes";
        // An answer not taken is still kept, unlogged: only what was taken shows as one request.
        if (scenario.taken) {
            const auto logged = nginx->loggedRequests();
            const std::string requestLine = std::string("GET ") + scenario.path + " HTTP/1.1";
            EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                    [&](const auto &request) { return request.request == requestLine; }),
                      1);
        }
    }
}

TEST_F(clWinInetConnectionReuseTest, nothingMadeUnderAWaiverServesAStricterRequest) {
    struct Case {
        const char *what;
        const TestCertificate *certificate;
        const char *host;
        quint32 waiver;
        quint32 strictError;
        bool readWaived; // the waived request reads its body (else it is closed unread)
    };
    const std::vector<Case> cases = {
        {"unknown authority, body read", untrusted, "127.0.0.1", unknownCa, ERROR_INTERNET_INVALID_CA, true},
        {"unknown authority, body unread", untrusted, "127.0.0.1", unknownCa, ERROR_INTERNET_INVALID_CA,
         false},
        {"other name, body read", localhostOnly, "127.0.0.1", name, ERROR_INTERNET_SEC_CERT_CN_INVALID, true},
        {"other name, body unread", localhostOnly, "127.0.0.1", name, ERROR_INTERNET_SEC_CERT_CN_INVALID,
         false},
    };
    const std::string content = patternContent(300000);
    writeFile("track.bin", content);
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.what);
        const auto nginx = startNginx(scenario.certificate);
        ASSERT_TRUE(nginx);
        {
            HttpRequestHandles waived = open(*nginx, "/track.bin", scenario.host);
            ASSERT_EQ(send(waived.request.get(), scenario.waiver), ERROR_SUCCESS);
            if (scenario.readWaived) {
                const Fetched fetched = read(waived.request.get());
                ASSERT_EQ(fetched.error, ERROR_SUCCESS);
                EXPECT_TRUE(fetched.body == content);
            }
        }
        // The same request without the waiver, then with a range as a download's part asks.
        EXPECT_EQ(fetch(*nginx, "/track.bin", 0, {}, scenario.host).error, scenario.strictError);
        EXPECT_EQ(fetch(*nginx, "/track.bin", 0, "Range: bytes=0-99", scenario.host).error,
                  scenario.strictError);
        // The waiver still serves the request that carries it.
        const Fetched again = fetch(*nginx, "/track.bin", scenario.waiver, {}, scenario.host);
        EXPECT_EQ(again.error, ERROR_SUCCESS);
        EXPECT_TRUE(again.body == content);
    }
}

} // namespace
