/*
 * Runs the HTTP client against real servers on the local machine, plain and TLS, so that
 * redirects, limits, time-outs and certificates are exercised over actual connections. The
 * fixtures register the routes and the tests fetch them with Get, which gives a success flag, a
 * body and an error text. Handlers run on the server's threads, so what they share with a test is
 * an atomic, is guarded by futures, or is read after the request has ended.
 */
#include "httpkit/clHttp.h"
#include "support/localHttpServer.h"
#include "support/testCertificate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

// Holds characters beyond ASCII, so that a change of encoding on the way would show in the
// comparison.
const std::string chineseJson = R"({"data":{"title":"春江花月夜（古筝）·第一集"}})";

// Holds a server handler back until the test lets it go; must outlive the server's threads.
class HeldAnswer {
public:
    // Called by the handler: reports its arrival, then waits.
    void hold() {
        // A promise can be set only once, so one object serves a single held request.
        FArrived.set_value();
        FReleased.wait();
    }
    void waitForArrival() { FArrivedFuture.wait(); }
    void release() {
        // The exchange lets only the first call set the promise, so a test may release early and
        // the fixture's destructor may still call this again.
        if (!FReleasedOnce.exchange(true))
            FRelease.set_value();
    }

private:
    std::promise<void> FArrived;
    // Members are initialised in the order of declaration, so each promise has to stand before the
    // future taken from it.
    std::future<void> FArrivedFuture = FArrived.get_future();
    std::promise<void> FRelease;
    std::shared_future<void> FReleased = FRelease.get_future().share();
    std::atomic_bool FReleasedOnce{false};
};

class ClHttpTest : public ::testing::Test {
protected:
    ClHttpTest() {
        server.server().Get("/text", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
            // Written on a server thread; the test reads it only after Get has returned.
            userAgentSeen = ARequest.get_header_value("User-Agent");
            AResponse.set_content(chineseJson, "application/json");
        });
        server.server().Get("/old", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_redirect("/text");
        });
        // Redirects to itself without end, so only the client can stop it.
        server.server().Get("/loop", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_redirect("/loop");
        });
        server.server().Get("/status/(\\d+)",
                            [](const httplib::Request &ARequest, httplib::Response &AResponse) {
                                AResponse.status = std::stoi(ARequest.matches[1]);
                                AResponse.set_content("error page", "text/html");
                            });
        server.server().Get("/bytes/(\\d+)",
                            [](const httplib::Request &ARequest, httplib::Response &AResponse) {
                                AResponse.set_content(std::string(std::stoul(ARequest.matches[1]), 'x'),
                                                      "application/octet-stream");
                            });
        server.server().Get(
            "/chunked/(\\d+)", [](const httplib::Request &ARequest, httplib::Response &AResponse) {
                const std::size_t size = std::stoul(ARequest.matches[1]);
                // A chunked answer announces no length, so the client finds out that it is too
                // large only while the body arrives.
                AResponse.set_chunked_content_provider(
                    "application/octet-stream", [size](std::size_t AOffset, httplib::DataSink &ASink) {
                        if (AOffset >= size) {
                            ASink.done();
                            return true;
                        }
                        // The last chunk is cut to what is left, so that exactly the requested
                        // number of bytes is sent.
                        const std::string chunk(std::min<std::size_t>(64 * 1024, size - AOffset), 'x');
                        return ASink.write(chunk.data(), chunk.size());
                    });
            });
        server.server().Get("/held", [this](const httplib::Request &, httplib::Response &AResponse) {
            held.hold();
            AResponse.set_content("late", "text/plain");
        });
        // Started last, so that the routes are in place before the first request.
        server.start();
    }
    // Before the server stops, so that it can join a held handler.
    ~ClHttpTest() override { held.release(); }

    QString url(const std::string &APath) const { return QString::fromStdString(server.url(APath)); }

    TclHttp http;
    // Declared before the server and therefore destroyed after it, as the "/held" handler uses it
    // from a server thread.
    HeldAnswer held;
    LocalHttpServer server;
    std::string userAgentSeen;
};

TEST_F(ClHttpTest, returnsTheExactBodyAndSendsTheUserAgent) {
    http.SetUserAgent("Mozilla/5.0 测试");
    QByteArray body;
    ASSERT_TRUE(http.Get(url("/text"), body)) << http.LastError().toStdString();
    EXPECT_EQ(body.toStdString(), chineseJson);
    EXPECT_EQ(userAgentSeen, "Mozilla/5.0 测试");
    EXPECT_TRUE(http.LastError().isEmpty());
}

TEST_F(ClHttpTest, followsRedirects) {
    QByteArray body;
    ASSERT_TRUE(http.Get(url("/old"), body));
    EXPECT_EQ(body.toStdString(), chineseJson);
}

TEST_F(ClHttpTest, anyFailureGivesFalseAndAnEmptyBody) {
    int closedPort = 0;
    {
        // A server that has come and gone leaves a port number on which nothing should answer.
        LocalHttpServer gone;
        gone.start();
        closedPort = gone.port();
    }
    // The ftp URL carries the port of the running server, so it is the scheme that makes it fail
    // and not a dead port.
    const QString cases[] = {
        url("/status/400"),
        url("/status/404"),
        url("/status/500"),
        url("/loop"),
        QString("http://127.0.0.1:%1/text").arg(closedPort),
        QString("ftp://127.0.0.1:%1/text").arg(server.port()),
        "not a url",
    };
    for (const QString &failing : cases) {
        // Filled beforehand, to show that a failed Get empties the body instead of leaving it
        // alone.
        QByteArray body = "stale";
        EXPECT_FALSE(http.Get(failing, body)) << failing.toStdString();
        EXPECT_TRUE(body.isEmpty()) << failing.toStdString();
        EXPECT_FALSE(http.LastError().isEmpty()) << failing.toStdString();
    }
}

// The limit itself is still accepted and one byte more is not. The 20 MiB body comes once with its
// length announced and once chunked, because the client has to refuse it either way.
TEST_F(ClHttpTest, aBodyOverTheLimitFailsWithAClearError) {
    constexpr std::size_t limit = TclHttp::MaxBodySize;
    constexpr std::size_t twentyMiB = 20 * 1024 * 1024;
    const struct {
        std::string path;
        bool accepted;
    } cases[] = {
        {"/bytes/" + std::to_string(limit), true},
        {"/bytes/" + std::to_string(limit + 1), false},
        {"/bytes/" + std::to_string(twentyMiB), false},
        {"/chunked/" + std::to_string(twentyMiB), false},
    };
    for (const auto &testCase : cases) {
        QByteArray body = "stale";
        EXPECT_EQ(http.Get(url(testCase.path), body), testCase.accepted) << testCase.path;
        if (testCase.accepted) {
            EXPECT_EQ(body.size(), static_cast<qsizetype>(limit)) << testCase.path;
            EXPECT_TRUE(http.LastError().isEmpty()) << testCase.path;
        } else {
            EXPECT_TRUE(body.isEmpty()) << testCase.path;
            EXPECT_EQ(http.LastError(), QStringLiteral("the answer is larger than 8 MiB")) << testCase.path;
        }
    }
}

// The handler answers only when the fixture is torn down, so Get has to give up by itself.
TEST_F(ClHttpTest, stalledServerFailsAfterTheTimeOut) {
    http.SetTimeOut(1000);
    QByteArray body;
    EXPECT_FALSE(http.Get(url("/held"), body));
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(ClHttpTest, cancelFromAnotherThreadEndsARunningGet) {
    std::atomic_bool cancelled{false};
    // Starts as true, so that the false expected below can only come from Get.
    bool received = true;
    QByteArray body;
    std::thread getter([&] { received = http.Get(url("/held"), body, &cancelled); });
    // Makes sure the request has reached the server, so the flag ends a running Get and not one
    // that has yet to start.
    held.waitForArrival();
    cancelled = true;
    // Only after the join may the test read the result and the body, which the other thread
    // writes.
    getter.join();
    EXPECT_FALSE(received);
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(ClHttpTest, timeOutIgnoresValuesOfZeroOrLess) {
    EXPECT_EQ(http.TimeOut(), 30000);
    for (int wrong : {0, -1})
        http.SetTimeOut(wrong);
    EXPECT_EQ(http.TimeOut(), 30000);
    http.SetTimeOut(250);
    EXPECT_EQ(http.TimeOut(), 250);
}

// A TLS server on 127.0.0.1 with a self-signed certificate of its own.
class ClHttpTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here also keeps the test body from running, which would otherwise use a server
        // pointer that is still null.
        if (!certificate.isValid())
            GTEST_SKIP() << "no self-signed certificate: " << certificate.error().toStdString();
        const std::string cert = certificate.certificatePath().toStdString();
        const std::string key = certificate.keyPath().toStdString();
        // The server is set up but not started, so that a test can add routes of its own first.
        secure = std::make_unique<LocalHttpServer>(
            std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
        secure->server().Get("/text", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_content(chineseJson, "application/json");
        });
    }

    QString secureUrl(const std::string &APath) const { return QString::fromStdString(secure->url(APath)); }

    // The certificate has to name the address the URLs use, or the host check would fail even once
    // it is trusted.
    const TestCertificate certificate{{QStringLiteral("IP:127.0.0.1")}};
    std::unique_ptr<LocalHttpServer> secure;
    TclHttp http;
};

// Unlike the redirect test, this one never hands the certificate to the client as trusted.
TEST_F(ClHttpTlsTest, untrustedCertificateIsRefused) {
    secure->start();
    QByteArray body;
    EXPECT_FALSE(http.Get(secureUrl("/text"), body));
    EXPECT_TRUE(body.isEmpty());
}

// A redirect may keep or raise the protection of the URL asked for, never lower it from https to http.
TEST_F(ClHttpTlsTest, redirectsNeverLeadFromHttpsToHttp) {
    // Atomic because the plain server's threads count while the test's thread reads.
    std::atomic_int plainTextRequests{0};
    LocalHttpServer plain;
    plain.server().Get("/text", [&plainTextRequests](const httplib::Request &, httplib::Response &AResponse) {
        ++plainTextRequests;
        AResponse.set_content(chineseJson, "application/json");
    });
    plain.server().Get("/to-http", [](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_redirect("/text");
    });
    plain.server().Get("/to-https", [this](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_redirect(secure->url("/text"));
    });
    // The target is built when the request comes in, by which time both servers run and their
    // ports are known.
    secure->server().Get("/to-http", [&plain](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_redirect(plain.url("/text"));
    });
    secure->server().Get("/to-https", [](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_redirect("/text");
    });
    plain.start();
    secure->start();
    // With the certificate trusted, the TLS connections succeed and a refusal can only come from
    // the redirect rule.
    http.SetTrustedCertificates(certificate.certificatePem());

    const struct {
        QString url;
        bool followed;
    } cases[] = {
        {secureUrl("/text"), true},
        {secureUrl("/to-https"), true},
        {secureUrl("/to-http"), false},
        {QString::fromStdString(plain.url("/to-https")), true},
        {QString::fromStdString(plain.url("/to-http")), true},
    };
    for (const auto &testCase : cases) {
        QByteArray body = "stale";
        EXPECT_EQ(http.Get(testCase.url, body), testCase.followed)
            << testCase.url.toStdString() << ": " << http.LastError().toStdString();
        EXPECT_EQ(body.toStdString(), testCase.followed ? chineseJson : "") << testCase.url.toStdString();
        // The error names the target that was refused, not the URL that was asked for.
        const QString expectedError =
            testCase.followed ? QString()
                              : QString::fromStdString("refused a redirect to " + plain.url("/text"));
        EXPECT_EQ(http.LastError(), expectedError) << testCase.url.toStdString();
    }
    // Only the http to http redirect reached the plain server's page.
    EXPECT_EQ(plainTextRequests, 1);
}

} // namespace
