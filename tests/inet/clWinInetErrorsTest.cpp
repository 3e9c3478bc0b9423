/*
 * Drives the WinInet-style calls into failures and checks the error code of each, together with
 * the text that EclInternetError gives for that code. A table pairs a closure with its expected
 * outcome; the closure starts or reuses a local server and hands its port to fetch, which returns
 * the error of the step that stopped it. nginx plays the peers with an unsuitable TLS setup,
 * openssl s_server the ones that insist on a client certificate, and a raw HTTP server the
 * unacceptable answers. Servers started by a closure are kept in the fixture, so they outlive the
 * closure and end with the test.
 */
#include "winInetTestClient.h"

#include "inet/clDCUtils.h"
#include "support/nginxTestServer.h"
#include "support/serverProcess.h"
#include "support/testCertificate.h"
#include "transfer/rawHttpServer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Failures of an exchange with a real peer on 127.0.0.1: each must get the code the exchange reacts to
// correctly and a text that names its cause.
class clWinInetErrorsTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so the servers never start
    // without a usable folder and certificate.
    void SetUp() override {
        ASSERT_TRUE(FFolder.isValid());
        ASSERT_TRUE(FServerCertificate.isValid()) << FServerCertificate.error().toStdString();
    }

    // nginx over TLS with the test's certificate and the extra directives; its port, 0 when it cannot run.
    int startNginx(const QString &extraServerConfig) {
        NginxTestServer::Options options{FServerCertificate.certificatePath(), FServerCertificate.keyPath(),
                                         extraServerConfig};
        // The reference names the element inside the vector and holds only until the next
        // emplace_back. The server itself stays where it is when the vector grows, because only
        // the unique_ptr moves.
        const auto &nginx =
            FNginxServers.emplace_back(std::make_unique<NginxTestServer>(FFolder.path(), options));
        // ASSERT macros need a function returning void, so a failed start is recorded here and the
        // case still goes on with the port.
        EXPECT_TRUE(nginx->isRunning()) << nginx->error().toStdString();
        return nginx->port();
    }

    // openssl's own TLS server, which ends the handshake when the client has no certificate to show; its
    // port, 0 when it cannot run.
    int startCertificateDemandingServer(const std::string &protocol) {
        // The port is chosen before the process exists because s_server is told its port on the
        // command line.
        const int port = freeLoopbackPort();
        auto &server = *FOpensslServers.emplace_back(std::make_unique<ChildProcess>());
        // The protocol is an option such as "-tls1_3", which pins the server to one version. The
        // capital V in "-Verify" makes the client certificate mandatory; the lower-case option
        // would merely ask for one.
        const bool started = server.start(
            "/usr/bin/openssl", {"s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port),
                                 protocol, "-cert", FServerCertificate.certificatePath().toStdString(),
                                 "-key", FServerCertificate.keyPath().toStdString(), "-Verify", "1"});
        // A process that did not start is not waited for, as && stops at the first false.
        EXPECT_TRUE(started && server.waitUntilAccepting(port)) << "openssl s_server did not start";
        return started ? port : 0;
    }

    // Sends a GET of the path and reads the answer; the error of the first step that failed, or 0.
    static quint32 fetch(int port, const std::string &path, bool secure,
                         const INTERNET_CLIENT_CERTIFICATE *clientCertificate = nullptr) {
        auto handles = openHttpRequest(port, path, INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0),
                                       "localhost");
        quint32 flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA; // the test's certificate has an unknown issuer
        // The option is set on plain HTTP requests too. Each return below evaluates GetLastError()
        // before the handles are destroyed, so closing them cannot replace the error being
        // reported.
        if (!InternetSetOption(handles.request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)))
            return GetLastError();
        if (clientCertificate &&
            !InternetSetOption(handles.request.get(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, clientCertificate,
                               sizeof(*clientCertificate)))
            return GetLastError();
        std::string body;
        // The body is read only after a successful send, so the error belongs to the first step
        // that failed. Reading matters because a peer can still break off the exchange after the
        // send.
        if (!HttpSendRequest(handles.request.get(), nullptr, 0, nullptr, 0) ||
            !readWholeBody(handles.request.get(), body))
            return GetLastError();
        return ERROR_SUCCESS;
    }

    // Members are destroyed in reverse order: the servers stop first, and only then do the folder
    // and the certificate files they were started with go away.
    TestCertificate FServerCertificate;
    QTemporaryDir FFolder;
    std::vector<std::unique_ptr<NginxTestServer>> FNginxServers;
    std::vector<std::unique_ptr<ChildProcess>> FOpensslServers;
};

TEST_F(clWinInetErrorsTest, eachFailureGetsTheCodeAndTextOfItsCause) {
    if (!NginxTestServer::isAvailable())
        GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
    // The space after the path makes the prefix test match "/redirect" alone and not a longer
    // path. Any other request gets one header line of more than 300 * 1024 = 307200 characters.
    const RawHttpServer answers([](const std::string &request, int) {
        if (request.rfind("GET /redirect ", 0) == 0)
            return RawHttpServer::answer("302 Found", "Location: ftp://127.0.0.1/track.mp3\r\n", "");
        return RawHttpServer::answer("200 OK", "X-Padding: " + std::string(300 * 1024, 'a') + "\r\n", "");
    });
    // The PEM markers are right and the key is the genuine one, so the undecodable text between
    // the markers is the only fault the layer can complain about.
    const INTERNET_CLIENT_CERTIFICATE garbageCertificate{"-----BEGIN CERTIFICATE-----\nnot base64\n"
                                                         "-----END CERTIFICATE-----\n",
                                                         FServerCertificate.keyPem()};
    // The failure is a function rather than a stored result, so a case starts its server only when
    // the loop reaches it and its messages fall under its own trace.
    struct Case {
        const char *name;
        std::function<quint32()> failure;
        quint32 error;
        QString textNaming; // a part of the error's text that names the cause
    };
    // The client certificate demand is tried with both versions because the refusal arrives at
    // different moments: within the handshake in TLS 1.2, but in TLS 1.3 possibly after the client
    // has finished its side. Both must end in the same code.
    const std::vector<Case> cases = {
        {"no cipher in common",
         [&] { return fetch(startNginx("ssl_protocols TLSv1.2; ssl_ciphers AES128-SHA;"), "/", true); },
         ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "no TLS version or cipher"},
        {"no TLS version in common", [&] { return fetch(startNginx("ssl_protocols TLSv1;"), "/", true); },
         ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "no TLS version or cipher"},
        {"TLS 1.3 server demands a client certificate",
         [&] { return fetch(startCertificateDemandingServer("-tls1_3"), "/", true); },
         ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "requires a client certificate"},
        {"TLS 1.2 server demands a client certificate",
         [&] { return fetch(startCertificateDemandingServer("-tls1_2"), "/", true); },
         ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED, "requires a client certificate"},
        {"the client certificate is no certificate",
         [&] { return fetch(startNginx(QString()), "/", true, &garbageCertificate); },
         ERROR_INTERNET_SEC_INVALID_CERT, "client certificate"},
        {"redirected to FTP", [&] { return fetch(answers.port(), "/redirect", false); },
         ERROR_HTTP_REDIRECT_FAILED, "scheme other than HTTP or HTTPS"},
        {"a 300 KiB answer header line", [&] { return fetch(answers.port(), "/large-header", false); },
         ERROR_HTTP_INVALID_SERVER_RESPONSE, "header is too large"},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // The code is kept in a variable, and the text is looked up from it, not from the thread's
        // last error, which the calls in between might change.
        const quint32 error = scenario.failure();
        EXPECT_EQ(error, scenario.error);
        EXPECT_TRUE(
            EclInternetError::GetLastErrorText(static_cast<qint32>(error)).contains(scenario.textNaming))
            << EclInternetError::GetLastErrorText(static_cast<qint32>(error)).toStdString();
    }
}

} // namespace
