#include "winInetTestClient.h"

#include "support/nginxTestServer.h"
#include "support/testCertificate.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// nginx with a self-signed certificate that is valid for the name "localhost" only.
class clWinInetTlsTest : public ::testing::Test {
protected:
    void SetUp() override { startNginx(QString()); }

    // With a client certificate authority, nginx asks every client for a certificate it issued.
    void startNginx(const QString &extraServerConfig) {
        if (!NginxTestServer::isAvailable())
            GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FCertificate.isValid()) << FCertificate.error().toStdString();
        ASSERT_TRUE(FFolder.isValid());
        QFile file(FFolder.filePath("page.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("secret page");
        file.close();
        NginxTestServer::Options options;
        options.certificatePath = FCertificate.certificatePath();
        options.keyPath = FCertificate.keyPath();
        options.extraServerConfig = extraServerConfig;
        FNginx = std::make_unique<NginxTestServer>(FFolder.path(), options);
        ASSERT_TRUE(FNginx->isRunning()) << FNginx->error().toStdString();
    }

    // Sends a GET of the page over TLS with the given security flags; the error, or 0 with the body read.
    quint32 fetch(const std::string &host, quint32 securityFlags, std::string &body,
                  const INTERNET_CLIENT_CERTIFICATE *clientCertificate = nullptr) {
        auto handles =
            openHttpRequest(FNginx->port(), "/page.txt", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, host);
        if (securityFlags != 0 && !InternetSetOption(handles.request.get(), INTERNET_OPTION_SECURITY_FLAGS,
                                                     &securityFlags, sizeof(securityFlags)))
            return GetLastError();
        if (clientCertificate &&
            !InternetSetOption(handles.request.get(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, clientCertificate,
                               sizeof(*clientCertificate)))
            return GetLastError();
        if (!HttpSendRequest(handles.request.get(), nullptr, 0, nullptr, 0))
            return GetLastError();
        return readWholeBody(handles.request.get(), body) ? ERROR_SUCCESS : GetLastError();
    }

    TestCertificate FCertificate;
    QTemporaryDir FFolder;
    std::unique_ptr<NginxTestServer> FNginx;
};

TEST_F(clWinInetTlsTest, eachCertificateFlagRelaxesOnlyItsOwnCheck) {
    struct Case {
        const char *host;
        quint32 flags;
        quint32 error;
    };
    const std::vector<Case> cases = {
        {"localhost", 0, ERROR_INTERNET_INVALID_CA},
        {"127.0.0.1", 0, ERROR_INTERNET_INVALID_CA},
        {"localhost", SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_SUCCESS},
        {"127.0.0.1", SECURITY_FLAG_IGNORE_UNKNOWN_CA, ERROR_INTERNET_SEC_CERT_CN_INVALID},
        {"127.0.0.1", SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID, ERROR_SUCCESS},
        {"localhost", SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_REVOCATION,
         ERROR_INTERNET_INVALID_CA},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(std::string(scenario.host) + " with flags " + std::to_string(scenario.flags));
        std::string body;
        EXPECT_EQ(fetch(scenario.host, scenario.flags, body), scenario.error);
        if (scenario.error == ERROR_SUCCESS) {
            EXPECT_EQ(body, "secret page");
        }
    }
}

class clWinInetClientCertificateTest : public clWinInetTlsTest {
protected:
    void SetUp() override {
        startNginx(QStringLiteral("ssl_verify_client on; ssl_client_certificate %1;")
                       .arg(FClientCertificate.certificatePath()));
    }

    TestCertificate FClientCertificate{{QStringLiteral("DNS:client")}};
};

TEST_F(clWinInetClientCertificateTest, theClientCertificateOptionIsPresentedToTheServer) {
    ASSERT_TRUE(FClientCertificate.isValid()) << FClientCertificate.error().toStdString();
    const INTERNET_CLIENT_CERTIFICATE certificate{FClientCertificate.certificatePem(),
                                                  FClientCertificate.keyPem()};
    std::string body;
    EXPECT_EQ(fetch("localhost", SECURITY_FLAG_IGNORE_UNKNOWN_CA, body, &certificate), ERROR_SUCCESS);
    EXPECT_EQ(body, "secret page");
    body.clear(); // without one nginx refuses the page (it answers 400 rather than ending the handshake)
    EXPECT_EQ(fetch("localhost", SECURITY_FLAG_IGNORE_UNKNOWN_CA, body), ERROR_SUCCESS);
    EXPECT_NE(body, "secret page");
}

} // namespace
