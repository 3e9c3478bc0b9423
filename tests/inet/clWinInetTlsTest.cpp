/*
 * Checks over real TLS which WinINet error a request gets for each mix of certificate trouble and
 * security flags, and that a client certificate reaches the server. The fixture puts one page in a
 * temporary folder, startNginx serves it with a chosen certificate, openPage prepares a request
 * and send applies flags and fetches the body. Flags belong to a request handle, so tests either
 * open a new handle per case or reuse one on purpose to watch the flags change.
 */
#include "winInetTestClient.h"

#include "support/nginxTestServer.h"
#include "support/testCertificate.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

enum CertificateKind { currentCertificate, expiredCertificate, futureCertificate };

// Self-signed certificates for the name "localhost" only, so every one has an issuer the layer does not know.
TestCertificate::Validity validityOf(CertificateKind kind) {
    // The windows are relative to the moment of the call and end or begin a full day away from it,
    // so a slow run cannot move a certificate into or out of validity.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    switch (kind) {
    case expiredCertificate:
        return {now.addDays(-30), now.addDays(-1)};
    case futureCertificate:
        return {now.addDays(1), now.addDays(30)};
    default:
        // The tests count on this default window covering the present: a current certificate has
        // to pass with no date flag set.
        return {};
    }
}

const char *nameOf(CertificateKind kind) {
    switch (kind) {
    case expiredCertificate:
        return "expired";
    case futureCertificate:
        return "not yet valid";
    default:
        return "current";
    }
}

constexpr quint32 unknownCa = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
constexpr quint32 dates = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
constexpr quint32 name = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;

class clWinInetTlsTest : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running. The file is closed, and
    // so flushed, when SetUp returns, before any nginx is started on the folder.
    void SetUp() override {
        if (!NginxTestServer::isAvailable())
            GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FFolder.isValid());
        QFile file(FFolder.filePath("page.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret page");
    }

    // nginx serving the page over TLS with the certificate; null (with a failure recorded) when it cannot.
    std::unique_ptr<NginxTestServer> startNginx(const TestCertificate &certificate,
                                                const QString &extraServerConfig = QString()) {
        // Fatal gtest assertions need a function returning void, so failures are only recorded
        // here and the null result lets the caller stop with ASSERT_TRUE.
        EXPECT_TRUE(certificate.isValid()) << certificate.error().toStdString();
        NginxTestServer::Options options;
        options.certificatePath = certificate.certificatePath();
        options.keyPath = certificate.keyPath();
        options.extraServerConfig = extraServerConfig;
        auto nginx = std::make_unique<NginxTestServer>(FFolder.path(), options);
        EXPECT_TRUE(nginx->isRunning()) << nginx->error().toStdString();
        return certificate.isValid() && nginx->isRunning() ? std::move(nginx) : nullptr;
    }

    // Sets the security flags, sends and reads the page; the error, or 0 with the body read.
    static quint32 send(HINTERNET request, quint32 securityFlags, std::string &body) {
        // Emptied first, so a send that fails early cannot leave the page of a previous call in a
        // reused string.
        body.clear();
        // Set even when the flags are 0, because a handle used again must lose the waivers of its
        // previous send.
        if (!InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &securityFlags,
                               sizeof(securityFlags)))
            return GetLastError();
        if (!HttpSendRequest(request, nullptr, 0, nullptr, 0))
            return GetLastError();
        return readWholeBody(request, body) ? ERROR_SUCCESS : GetLastError();
    }

    // The reload flag asks for the page from the server rather than the cache, without which a
    // repeated fetch might prove nothing about the handshake. The host is what the certificate
    // name is compared with.
    static HttpRequestHandles openPage(int port, const std::string &host) {
        return openHttpRequest(port, "/page.txt", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, host);
    }

    QTemporaryDir FFolder;
};

TEST_F(clWinInetTlsTest, eachCertificateFlagWaivesOnlyTheCheckItNames) {
    struct Case {
        CertificateKind kind;
        const char *host; // the certificate names "localhost"
        quint32 flags;
        quint32 error;
    };
    const std::vector<Case> cases = {
        {currentCertificate, "localhost", 0, ERROR_INTERNET_INVALID_CA},
        {currentCertificate, "localhost", unknownCa, ERROR_SUCCESS},
        {currentCertificate, "localhost",
         dates | name | SECURITY_FLAG_IGNORE_REVOCATION | SECURITY_FLAG_IGNORE_WRONG_USAGE,
         ERROR_INTERNET_INVALID_CA},
        {currentCertificate, "127.0.0.1", 0, ERROR_INTERNET_INVALID_CA},
        {currentCertificate, "127.0.0.1", name, ERROR_INTERNET_INVALID_CA},
        {currentCertificate, "127.0.0.1", unknownCa, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {currentCertificate, "127.0.0.1", unknownCa | name, ERROR_SUCCESS},
        {expiredCertificate, "localhost", 0, ERROR_INTERNET_INVALID_CA},
        {expiredCertificate, "localhost", dates, ERROR_INTERNET_INVALID_CA},
        {expiredCertificate, "localhost", unknownCa, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {expiredCertificate, "localhost", unknownCa | name, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {expiredCertificate, "localhost", unknownCa | dates, ERROR_SUCCESS},
        {expiredCertificate, "127.0.0.1", unknownCa | name, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {expiredCertificate, "127.0.0.1", unknownCa | dates, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {expiredCertificate, "127.0.0.1", unknownCa | dates | name, ERROR_SUCCESS},
        {futureCertificate, "localhost", unknownCa, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {futureCertificate, "localhost", unknownCa | dates, ERROR_SUCCESS},
    };
    // Declared before the servers so that it is destroyed after them. Map nodes stay in place, so
    // the reference taken below survives later insertions.
    std::map<CertificateKind, TestCertificate> certificates;
    std::map<CertificateKind, std::unique_ptr<NginxTestServer>> servers;
    for (const CertificateKind kind : {currentCertificate, expiredCertificate, futureCertificate}) {
        const TestCertificate &certificate =
            certificates.try_emplace(kind, QStringList{QStringLiteral("DNS:localhost")}, validityOf(kind))
                .first->second;
        servers[kind] = startNginx(certificate);
        ASSERT_TRUE(servers[kind]) << nameOf(kind);
    }
    for (const Case &scenario : cases) {
        SCOPED_TRACE(std::string(nameOf(scenario.kind)) + " certificate, host " + scenario.host + ", flags " +
                     std::to_string(scenario.flags));
        // A new handle for each row, so no flags carry over from the row before.
        auto handles = openPage(servers[scenario.kind]->port(), scenario.host);
        std::string body;
        EXPECT_EQ(send(handles.request.get(), scenario.flags, body), scenario.error);
        if (scenario.error == ERROR_SUCCESS) {
            EXPECT_EQ(body, "secret page");
        }
    }
}

// The exchange answers a certificate error by adding flags to the request and sending it again; whatever
// an earlier send had waived, each send is checked by the flags it has then.
TEST_F(clWinInetTlsTest, aRequestSentAgainIsCheckedByItsFlagsOfThatTime) {
    // Expired as well as self-signed, so two separate flags are needed and each can be withdrawn
    // in turn.
    const TestCertificate certificate({QStringLiteral("DNS:localhost")}, validityOf(expiredCertificate));
    const auto nginx = startNginx(certificate);
    ASSERT_TRUE(nginx);
    auto handles = openPage(nginx->port(), "localhost");
    // The flags grow until the third send succeeds, the fourth repeats it, then they shrink. The
    // fifth drops dates and must fail on the date again, although two sends with that waiver have
    // just succeeded.
    const std::vector<std::pair<quint32, quint32>> sends = {
        {0, ERROR_INTERNET_INVALID_CA},
        {unknownCa, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {unknownCa | dates, ERROR_SUCCESS},
        {unknownCa | dates, ERROR_SUCCESS},
        {unknownCa, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
        {0, ERROR_INTERNET_INVALID_CA},
    };
    for (size_t index = 0; index < sends.size(); ++index) {
        SCOPED_TRACE("send " + std::to_string(index + 1));
        std::string body;
        EXPECT_EQ(send(handles.request.get(), sends[index].first, body), sends[index].second);
    }
}

class clWinInetClientCertificateTest : public clWinInetTlsTest {
protected:
    TestCertificate FServerCertificate;
    TestCertificate FClientCertificate{{QStringLiteral("DNS:client")}};
};

TEST_F(clWinInetClientCertificateTest, theClientCertificateOptionIsPresentedToTheServer) {
    // startNginx checks only the server certificate, so this one is checked here. It is
    // self-signed, which lets the same file serve as the authority nginx verifies it against.
    ASSERT_TRUE(FClientCertificate.isValid()) << FClientCertificate.error().toStdString();
    // With a client certificate authority, nginx asks every client for a certificate it issued.
    const auto nginx = startNginx(FServerCertificate, QStringLiteral("ssl_verify_client on; "
                                                                     "ssl_client_certificate %1;")
                                                          .arg(FClientCertificate.certificatePath()));
    ASSERT_TRUE(nginx);
    const INTERNET_CLIENT_CERTIFICATE certificate{FClientCertificate.certificatePem(),
                                                  FClientCertificate.keyPem()};
    auto withCertificate = openPage(nginx->port(), "localhost");
    // Set before the send, since the certificate is presented during the handshake.
    ASSERT_TRUE(InternetSetOption(withCertificate.request.get(), INTERNET_OPTION_CLIENT_CERT_CONTEXT,
                                  &certificate, sizeof(certificate)));
    std::string body;
    EXPECT_EQ(send(withCertificate.request.get(), unknownCa, body), ERROR_SUCCESS);
    EXPECT_EQ(body, "secret page");
    // without one nginx refuses the page (it answers 400 rather than ending the handshake)
    auto withoutCertificate = openPage(nginx->port(), "localhost");
    // An HTTP 400 is still a completed exchange, so send reports success and only the body tells
    // the refusal from the page.
    EXPECT_EQ(send(withoutCertificate.request.get(), unknownCa, body), ERROR_SUCCESS);
    EXPECT_NE(body, "secret page");
}

} // namespace
