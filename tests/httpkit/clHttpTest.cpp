#include "httpkit/clHttp.h"
#include "support/localHttpServer.h"
#include "support/testCertificate.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

const std::string chineseJson = R"({"data":{"title":"春江花月夜（古筝）·第一集"}})";

// Holds a server handler back until the test lets it go; must outlive the server's threads.
class HeldAnswer {
public:
    // Called by the handler: reports its arrival, then waits.
    void hold() {
        FArrived.set_value();
        FReleased.wait();
    }
    void waitForArrival() { FArrivedFuture.wait(); }
    void release() {
        if (!FReleasedOnce.exchange(true))
            FRelease.set_value();
    }

private:
    std::promise<void> FArrived;
    std::future<void> FArrivedFuture = FArrived.get_future();
    std::promise<void> FRelease;
    std::shared_future<void> FReleased = FRelease.get_future().share();
    std::atomic_bool FReleasedOnce{false};
};

class ClHttpTest : public ::testing::Test {
protected:
    ClHttpTest() {
        server.server().Get("/text", [this](const httplib::Request &ARequest, httplib::Response &AResponse) {
            userAgentSeen = ARequest.get_header_value("User-Agent");
            AResponse.set_content(chineseJson, "application/json");
        });
        server.server().Get("/old", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_redirect("/text");
        });
        server.server().Get("/loop", [](const httplib::Request &, httplib::Response &AResponse) {
            AResponse.set_redirect("/loop");
        });
        server.server().Get("/status/(\\d+)",
                            [](const httplib::Request &ARequest, httplib::Response &AResponse) {
                                AResponse.status = std::stoi(ARequest.matches[1]);
                                AResponse.set_content("error page", "text/html");
                            });
        server.server().Get("/held", [this](const httplib::Request &, httplib::Response &AResponse) {
            held.hold();
            AResponse.set_content("late", "text/plain");
        });
        server.start();
    }
    // Before the server stops, so that it can join a held handler.
    ~ClHttpTest() override { held.release(); }

    QString url(const std::string &APath) const { return QString::fromStdString(server.url(APath)); }

    TclHttp http;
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
        LocalHttpServer gone;
        gone.start();
        closedPort = gone.port();
    }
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
        QByteArray body = "stale";
        EXPECT_FALSE(http.Get(failing, body)) << failing.toStdString();
        EXPECT_TRUE(body.isEmpty()) << failing.toStdString();
        EXPECT_FALSE(http.LastError().isEmpty()) << failing.toStdString();
    }
}

TEST_F(ClHttpTest, stalledServerFailsAfterTheTimeOut) {
    http.SetTimeOut(1000);
    QByteArray body;
    EXPECT_FALSE(http.Get(url("/held"), body));
    EXPECT_TRUE(body.isEmpty());
}

TEST_F(ClHttpTest, cancelFromAnotherThreadEndsARunningGet) {
    std::atomic_bool cancelled{false};
    bool received = true;
    QByteArray body;
    std::thread getter([&] { received = http.Get(url("/held"), body, &cancelled); });
    held.waitForArrival();
    cancelled = true;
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

TEST(ClHttpTlsTest, untrustedCertificateIsRefused) {
    const TestCertificate certificate({QStringLiteral("IP:127.0.0.1")});
    if (!certificate.isValid())
        GTEST_SKIP() << "no self-signed certificate: " << certificate.error().toStdString();
    const std::string cert = certificate.certificatePath().toStdString();
    const std::string key = certificate.keyPath().toStdString();
    LocalHttpServer server(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str()));
    server.server().Get("/text", [](const httplib::Request &, httplib::Response &AResponse) {
        AResponse.set_content(chineseJson, "application/json");
    });
    server.start();
    TclHttp http;
    QByteArray body;
    EXPECT_FALSE(http.Get(QString::fromStdString(server.url("/text")), body));
    EXPECT_TRUE(body.isEmpty());
}

} // namespace
