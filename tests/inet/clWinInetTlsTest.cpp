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
    void SetUp() override {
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
        FNginx = std::make_unique<NginxTestServer>(FFolder.path(), options);
        ASSERT_TRUE(FNginx->isRunning()) << FNginx->error().toStdString();
    }

    // Sends a GET of the page over TLS with the given security flags; the error, or 0 with the body read.
    quint32 fetch(const std::string &host, quint32 securityFlags, std::string &body) {
        auto handles =
            openHttpRequest(FNginx->port(), "/page.txt", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, host);
        if (securityFlags != 0 && !InternetSetOption(handles.request.get(), INTERNET_OPTION_SECURITY_FLAGS,
                                                     &securityFlags, sizeof(securityFlags)))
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

} // namespace
