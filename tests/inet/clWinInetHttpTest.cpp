/*
 * Exercises the HTTP side of the WinInet-style calls: requests and their headers, redirects, body
 * reads, the size probe, proxies, options, errors and the closing of handles. LocalHttpServer
 * answers by path, nginx serves byte ranges, and QuietTcpServer sends exactly the bytes a test
 * gives it, when it gives them. With QuietTcpServer the blocking client call runs in std::async
 * while the test thread plays the server, and waits for the worker are limited to 30 seconds.
 * Handles form a chain from session to connection to request, and closing the session ends what
 * was derived from it. The last error belongs to a thread, so a worker reads it itself and returns
 * it in an Outcome.
 */
#include "quietTcpServer.h"
#include "winInetTestClient.h"

#include "support/localHttpServer.h"
#include "support/nginxTestServer.h"
#include "support/serverProcess.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Carries the error along with the result, because the test thread cannot read the last error of
// the worker that made the call.
struct Outcome {
    bool succeeded;
    quint32 error;
};

// Sends without extra headers or a request body. On success the error is set to ERROR_SUCCESS
// without asking, so a code left by an earlier call cannot slip into the result.
Outcome send(HINTERNET request) {
    const bool succeeded = HttpSendRequest(request, nullptr, 0, nullptr, 0);
    return {succeeded, succeeded ? ERROR_SUCCESS : GetLastError()};
}

// The fixed seed gives the same bytes in every run, so a failure can be repeated. The bytes
// include values that text handling would spoil, so a body must be passed on by its length and not
// up to a zero.
std::string randomBytes(size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (char &byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// A new fixture, and with it a new server, is made for each test, so a route added by one test is
// unknown to the others.
class clWinInetHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto &http = FServer.server();
        http.Get("/hello", [](const httplib::Request &, httplib::Response &answer) {
            answer.set_header("X-Greeting", "yes");
            answer.set_content("hello", "text/plain");
        });
        http.Get("/missing", [](const httplib::Request &, httplib::Response &answer) {
            answer.status = 404;
            answer.set_content("no such thing", "text/plain");
        });
        // The redirect is answered with status 302, which the redirect tests rely on when they
        // look for traces of the intermediate answer.
        http.Get("/old",
                 [](const httplib::Request &, httplib::Response &answer) { answer.set_redirect("/hello"); });
        // Announces gzip, but after the ten bytes of a gzip header come random bytes. A layer that
        // tried to decode the body could not return it as it was sent, so the comparison in the
        // gzip test would fail.
        http.Get("/gzip", [this](const httplib::Request &, httplib::Response &answer) {
            answer.set_header("Content-Encoding", "gzip");
            answer.set_content(FGzipBody, "application/octet-stream");
        });
        // Joins the values of all X-Probe lines, each followed by a semicolon, so the body shows
        // both how many arrived and in which order: two lines give "one;two;", a replaced one
        // gives "three;".
        http.Get("/echo", [](const httplib::Request &request, httplib::Response &answer) {
            std::string seen;
            for (size_t index = 0; index < request.get_header_value_count("X-Probe"); ++index)
                seen += request.get_header_value("X-Probe", index) + ";";
            answer.set_content(seen, "text/plain");
        });
        FServer.start();
    }

    LocalHttpServer FServer;
    // The first bytes of a gzip stream: the layer must hand them over unchanged.
    const std::string FGzipBody =
        std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + randomBytes(3000);
};

TEST_F(clWinInetHttpTest, theAnswerGivesItsStatusStatusTextAndHeaderLines) {
    auto handles = openHttpRequest(FServer.port(), "/hello");
    ASSERT_TRUE(handles.request);
    ASSERT_TRUE(send(handles.request.get()).succeeded);

    // With HTTP_QUERY_FLAG_NUMBER the status is written as a number into the variable, and the
    // length is that of the variable in bytes. Without the flag the same query gives text, as the
    // test for the missing page shows.
    quint32 status = 0;
    quint32 length = sizeof(status);
    ASSERT_TRUE(HttpQueryInfo(handles.request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                              &length, nullptr));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(queryText(handles.request.get(), HTTP_QUERY_STATUS_TEXT), "OK");
    const std::string headers = queryText(handles.request.get(), HTTP_QUERY_RAW_HEADERS_CRLF);
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
    // The line breaks on both sides make this match a whole header line, not a part of another
    // one.
    EXPECT_NE(headers.find("\r\nX-Greeting: yes\r\n"), std::string::npos) << headers;
    EXPECT_EQ(headers.substr(headers.size() - 2), "\r\n");

    std::string body;
    EXPECT_TRUE(readWholeBody(handles.request.get(), body));
    EXPECT_EQ(body, "hello");
}

// Filled by recordStatus through the context value. The thread is overwritten at every call, so in
// the end it is the one that made the latest call.
struct StatusRecord {
    std::vector<quint32> statuses;
    std::thread::id thread;
};

// The context is the address of a StatusRecord, passed as an integer when the connection and the
// request were opened. The session was opened without one, so its notifications carry 0 and must
// not be turned into a pointer.
void recordStatus(HINTERNET, quintptr context, quint32 status, void *, quint32) {
    if (context == 0) // the session's own closing
        return;
    auto &record = *reinterpret_cast<StatusRecord *>(context);
    record.statuses.push_back(status);
    record.thread = std::this_thread::get_id();
}

TEST_F(clWinInetHttpTest, theStatusCallbackFollowsTheExchangeOnTheCallingThread) {
    // Declared before the handles, so the record still exists when they close and report their
    // closing to it.
    StatusRecord record;
    const auto context = reinterpret_cast<quintptr>(&record);
    InternetHandle session(InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    // Set on the session before the connection and the request are made from it; their events
    // reach it as well. The return value is the previous callback, and a new session has none.
    EXPECT_EQ(InternetSetStatusCallback(session.get(), &recordStatus), nullptr);
    InternetHandle connection(InternetConnect(session.get(), "127.0.0.1",
                                              static_cast<INTERNET_PORT>(FServer.port()), nullptr, nullptr,
                                              INTERNET_SERVICE_HTTP, 0, context));
    // A raw handle, since the test closes the request itself, ahead of the connection, to fix the
    // order of the two closing notifications.
    HINTERNET request =
        HttpOpenRequest(connection.get(), "GET", "/old", nullptr, nullptr, nullptr, 0, context);
    ASSERT_TRUE(send(request).succeeded);
    ASSERT_TRUE(InternetCloseHandle(request));
    connection.reset();
    // One send gives one SENDING_REQUEST even though the exchange has two hops: the first ends
    // with REDIRECT and the second with RESPONSE_RECEIVED. The two closings at the end are those
    // of the request and then of the connection.
    const std::vector<quint32> expected = {
        INTERNET_STATUS_SENDING_REQUEST,     INTERNET_STATUS_CONNECTED_TO_SERVER,
        INTERNET_STATUS_RECEIVING_RESPONSE,  INTERNET_STATUS_REDIRECT,
        INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_RESPONSE_RECEIVED,
        INTERNET_STATUS_HANDLE_CLOSING,      INTERNET_STATUS_HANDLE_CLOSING};
    EXPECT_EQ(record.statuses, expected);
    EXPECT_EQ(record.thread, std::this_thread::get_id());
}

TEST_F(clWinInetHttpTest, aShortBufferAsksForTheLengthWithItsClosingZero) {
    auto handles = openHttpRequest(FServer.port(), "/hello");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    // No buffer and a length of 0 is the way to ask how much room the text needs.
    quint32 length = 0;
    EXPECT_FALSE(HttpQueryInfo(handles.request.get(), HTTP_QUERY_STATUS_TEXT, nullptr, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 3u); // "OK" and the zero
    char text[3] = {'x', 'x', 'x'};
    // Two bytes would hold the letters but not the closing zero, so the call must refuse and raise
    // the length to 3. That value feeds the next call, which succeeds and reports 2, the length
    // without the zero.
    length = 2;
    EXPECT_FALSE(HttpQueryInfo(handles.request.get(), HTTP_QUERY_STATUS_TEXT, text, &length, nullptr));
    EXPECT_EQ(length, 3u);
    EXPECT_TRUE(HttpQueryInfo(handles.request.get(), HTTP_QUERY_STATUS_TEXT, text, &length, nullptr));
    EXPECT_EQ(length, 2u);
    EXPECT_STREQ(text, "OK");
}

TEST_F(clWinInetHttpTest, anErrorStatusIsAnAnswerNotAFailure) {
    auto handles = openHttpRequest(FServer.port(), "/missing");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    EXPECT_EQ(queryText(handles.request.get(), HTTP_QUERY_STATUS_CODE), "404");
    EXPECT_EQ(queryText(handles.request.get(), HTTP_QUERY_STATUS_TEXT), "Not Found");
    // The status line is the last response text of this thread.
    char info[128] = {};
    quint32 length = sizeof(info);
    quint32 code = 1;
    ASSERT_TRUE(InternetGetLastResponseInfo(&code, info, &length));
    EXPECT_STREQ(info, "HTTP/1.1 404 Not Found");
}

TEST_F(clWinInetHttpTest, aRedirectIsFollowedAndOnlyTheFinalAnswerIsSeen) {
    auto handles = openHttpRequest(FServer.port(), "/old");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    const std::string headers = queryText(handles.request.get(), HTTP_QUERY_RAW_HEADERS_CRLF);
    EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headers;
    // The header text must start with the final status line and hold nothing of the first hop; the
    // body then comes from /hello as well.
    EXPECT_EQ(headers.find("302"), std::string::npos) << headers;
    std::string body;
    EXPECT_TRUE(readWholeBody(handles.request.get(), body));
    EXPECT_EQ(body, "hello");
}

// The URL option tells where the answer came from: the redirect's target, not the URL asked for.
TEST_F(clWinInetHttpTest, theUrlOptionGivesTheUrlOfTheFinalAnswer) {
    auto handles = openHttpRequest(FServer.port(), "/old");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    // The first call only sets the length needed, closing zero included, and so sizes the string.
    // The second returns the length without the zero, and resize cuts the string to it.
    quint32 length = 0;
    EXPECT_FALSE(InternetQueryOption(handles.request.get(), INTERNET_OPTION_URL, nullptr, &length));
    std::string url(length, '\0');
    ASSERT_TRUE(InternetQueryOption(handles.request.get(), INTERNET_OPTION_URL, url.data(), &length));
    url.resize(length);
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(FServer.port()) + "/hello");
    // The URL can be queried but not set.
    EXPECT_FALSE(InternetSetOption(handles.request.get(), INTERNET_OPTION_URL, url.data(), length));
}

TEST_F(clWinInetHttpTest, aGzipBodyArrivesAsTheServerSentIt) {
    auto handles = openHttpRequest(FServer.port(), "/gzip");
    // The request itself asks for gzip, and even with the decoding option switched on the body
    // must come through untouched.
    ASSERT_TRUE(HttpAddRequestHeaders(handles.request.get(), "Accept-Encoding: gzip", -1,
                                      HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    const quint32 decoding = 0xFFFFFFFF;
    ASSERT_TRUE(
        InternetSetOption(handles.request.get(), INTERNET_OPTION_HTTP_DECODING, &decoding, sizeof(decoding)));
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    std::string body;
    // The body is 10 + 3000 = 3010 bytes, so blocks of 1000 take at least four reads and the
    // pieces have to join without a gap.
    EXPECT_TRUE(readWholeBody(handles.request.get(), body, 1000));
    EXPECT_EQ(body, FGzipBody);
}

TEST_F(clWinInetHttpTest, headersAreAddedIfNewAddedOrReplaced) {
    // The additions are applied in their order to one request; seen is what /echo must then
    // return.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, quint32>> additions;
        std::string seen;
    };
    // Names are compared without regard to case, so "x-probe" counts as present after "X-Probe".
    // With several lines in one call the rule holds line by line: the first X-Probe is new and
    // stays, X-Other is added, and the second X-Probe is dropped, which leaves "one;".
    const std::vector<Case> cases = {
        {"add if new keeps the first",
         {{"X-Probe: one", HTTP_ADDREQ_FLAG_ADD_IF_NEW}, {"x-probe: two", HTTP_ADDREQ_FLAG_ADD_IF_NEW}},
         "one;"},
        {"add adds a second",
         {{"X-Probe: one", HTTP_ADDREQ_FLAG_ADD}, {"X-Probe: two", HTTP_ADDREQ_FLAG_ADD}},
         "one;two;"},
        {"replace replaces",
         {{"X-Probe: one", HTTP_ADDREQ_FLAG_ADD}, {"X-Probe: three", HTTP_ADDREQ_FLAG_REPLACE}},
         "three;"},
        {"several lines at once",
         {{"X-Probe: one\r\nX-Other: 1\r\nX-Probe: two\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW}},
         "one;"},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // A new request for each case, so that no header of the case before is still attached.
        auto handles = openHttpRequest(FServer.port(), "/echo");
        for (const auto &[header, modifiers] : scenario.additions)
            EXPECT_TRUE(HttpAddRequestHeaders(handles.request.get(), header, -1, modifiers));
        ASSERT_TRUE(send(handles.request.get()).succeeded);
        std::string body;
        EXPECT_TRUE(readWholeBody(handles.request.get(), body));
        EXPECT_EQ(body, scenario.seen);
    }
}

TEST_F(clWinInetHttpTest, aHeaderCannotSmuggleALineOfItsOwn) {
    auto handles = openHttpRequest(FServer.port(), "/echo");
    // A lone carriage return is no line separator here, unlike the full CR LF pair that divides
    // several headers in one call. The text is refused as a whole and not cut at that point.
    EXPECT_FALSE(
        HttpAddRequestHeaders(handles.request.get(), "X-Probe: one\rX-Evil: 1", -1, HTTP_ADDREQ_FLAG_ADD));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The path is checked when the request is opened, so a line break in it leaves no handle that
    // could be sent.
    InternetHandle noRequest(HttpOpenRequest(handles.connection.get(), "GET", "/echo HTTP/1.1\r\nX-Evil: 1",
                                             nullptr, nullptr, nullptr, 0, 0));
    EXPECT_FALSE(noRequest);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
}

TEST_F(clWinInetHttpTest, aRequestMaySendAgainOnTheSameHandle) {
    auto handles = openHttpRequest(FServer.port(), "/hello");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    // The second send must throw away the unread first answer; otherwise the body read below would
    // mix the two or start with the old one.
    ASSERT_TRUE(send(handles.request.get()).succeeded); // the first body was never read
    std::string body;
    EXPECT_TRUE(readWholeBody(handles.request.get(), body));
    EXPECT_EQ(body, "hello");
}

TEST_F(clWinInetHttpTest, theProbeFailsWithoutDeclaredRanges) {
    // The route is added while the server already runs, which is enough here because the request
    // comes later. The assertion on the raw headers confirms that no Accept-Ranges arrived,
    // without which the test would prove nothing.
    FServer.server().Get("/plain", [](const httplib::Request &, httplib::Response &answer) {
        answer.set_content("plain", "text/plain");
        answer.headers.erase("Accept-Ranges");
    });
    auto handles = openHttpRequest(FServer.port(), "/plain");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    ASSERT_EQ(queryText(handles.request.get(), HTTP_QUERY_RAW_HEADERS_CRLF).find("Accept-Ranges"),
              std::string::npos);
    // A distance of 0 from FILE_END is the probe: it asks for the size of the body. It needs an
    // answer that declares byte ranges and otherwise returns the failure value.
    EXPECT_EQ(InternetSetFilePointer(handles.request.get(), 0, nullptr, FILE_END, 0),
              INVALID_SET_FILE_POINTER);
}

TEST_F(clWinInetHttpTest, callsOutOfOrderFailWithTheStateError) {
    auto handles = openHttpRequest(FServer.port(), "/hello");
    quint32 length = 0;
    char buffer[16];
    // The length is 0, so a check of the buffer size would also fail. The expected code shows that
    // the missing answer is noticed first.
    EXPECT_FALSE(HttpQueryInfo(handles.request.get(), HTTP_QUERY_STATUS_TEXT, buffer, &length, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    EXPECT_FALSE(InternetReadFile(handles.request.get(), buffer, sizeof(buffer), &length));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

// nginx declares byte ranges and serves them.
class clWinInetNginxTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxTestServer::isAvailable())
            GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FFolder.isValid());
        QFile file(FFolder.filePath("data.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(FContent.data(), static_cast<qint64>(FContent.size()));
        // Closed here because the file object lives until the end of SetUp, and nginx must find
        // the full content on disk when it starts.
        file.close();
        FNginx = std::make_unique<NginxTestServer>(FFolder.path());
        ASSERT_TRUE(FNginx->isRunning()) << FNginx->error().toStdString();
    }

    // nginx is made in SetUp, once the folder holds the file, and as the last member it is
    // destroyed first, before the folder is removed. The content is 1 << 20 = 1048576 bytes.
    QTemporaryDir FFolder;
    const std::string FContent = randomBytes(1 << 20);
    std::unique_ptr<NginxTestServer> FNginx;
};

TEST_F(clWinInetNginxTest, aRangeRequestGetsExactlyTheAskedBytes) {
    auto handles = openHttpRequest(FNginx->port(), "/data.bin");
    ASSERT_TRUE(HttpAddRequestHeaders(handles.request.get(), "Range: bytes=100000-299999", -1,
                                      HTTP_ADDREQ_FLAG_ADD_IF_NEW));
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    EXPECT_EQ(queryText(handles.request.get(), HTTP_QUERY_STATUS_CODE), "206");
    // Both ends of a range count, so 100000-299999 covers 299999 - 100000 + 1 = 200000 bytes. The
    // probe gives the size of the part that was sent, not of the whole file.
    EXPECT_EQ(InternetSetFilePointer(handles.request.get(), 0, nullptr, FILE_END, 0), 200000u);
    std::string body;
    EXPECT_TRUE(readWholeBody(handles.request.get(), body));
    EXPECT_TRUE(body == FContent.substr(100000, 200000)) << "got " << body.size() << " bytes";
}

TEST_F(clWinInetNginxTest, theProbeAnswersTheSizeAndTheBodyStillReadsFromItsStart) {
    auto handles = openHttpRequest(FNginx->port(), "/data.bin");
    ASSERT_TRUE(send(handles.request.get()).succeeded);
    EXPECT_EQ(InternetSetFilePointer(handles.request.get(), 0, nullptr, FILE_END, 0), FContent.size());
    for (quint32 blockSize : {1u, 8192u, 100000u}) { // sizes below, at and above libcurl's pieces
        SCOPED_TRACE(blockSize);
        // A separate request for each block size, while the probed one stays open and unread. With
        // a block size of 1 this means over a million reads.
        auto again = openHttpRequest(FNginx->port(), "/data.bin");
        ASSERT_TRUE(send(again.request.get()).succeeded);
        std::string body;
        EXPECT_TRUE(readWholeBody(again.request.get(), body, blockSize));
        EXPECT_TRUE(body == FContent) << "got " << body.size() << " bytes";
    }
    // The probed request is read last: neither the probe nor the requests made in between may have
    // moved its position or lost any of its body.
    std::string body;
    EXPECT_TRUE(readWholeBody(handles.request.get(), body));
    EXPECT_TRUE(body == FContent) << "got " << body.size() << " bytes";
}

// The answer declares its length and ranges, and the server sends no body: the probe needs the headers only.
TEST(clWinInetProbeTest, theProbeTellsSizesPastThirtyTwoBitsThroughTheHighWord) {
    // With givesHighWord false the call gets a null pointer for the high word. distanceHigh is
    // what the variable holds before the call, and low, high and error are expected after it.
    struct Case {
        const char *name;
        std::string contentLength;
        bool declaresRanges;
        bool givesHighWord;
        qint32 distanceHigh;
        quint32 low;
        qint32 high;
        quint32 error;
    };
    // The size is split at 2^32 = 4294967296. 8589934591 is one whole 2^32 with 4294967295 left
    // over, so high is 1 and low is 0xFFFFFFFF; 4300210176 leaves 5242880, which is 5 << 20. A low
    // word of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so only the last error separates that
    // size from a failure. In the last case the high word keeps its 1, as a refused call does not
    // write to it.
    const std::vector<Case> cases = {
        {"4 GiB - 1: a low word that looks like the failure", "4294967295", true, true, 0, 0xFFFFFFFF, 0,
         ERROR_SUCCESS},
        {"8 GiB - 1", "8589934591", true, true, 0, 0xFFFFFFFF, 1, ERROR_SUCCESS},
        {"4 GiB + 5 MiB", "4300210176", true, true, 0, 5u << 20, 1, ERROR_SUCCESS},
        {"without the high word only the low word is told", "8589934591", true, false, 0, 0xFFFFFFFF, 0,
         ERROR_SUCCESS},
        {"no declared ranges", "8589934591", false, true, 0, INVALID_SET_FILE_POINTER, 0,
         ERROR_INTERNET_INVALID_OPERATION},
        {"a distance in the high word is no probe", "8589934591", true, true, 1, INVALID_SET_FILE_POINTER, 1,
         ERROR_INTERNET_INVALID_OPERATION},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        QuietTcpServer server;
        auto handles = openHttpRequest(server.port(), "/large");
        // The send blocks until the headers arrive, so it needs a thread of its own while this one
        // accepts the request and answers it.
        auto sending = std::async(std::launch::async, [&] { return send(handles.request.get()); });
        ASSERT_TRUE(server.acceptRequest());
        server.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                    scenario.contentLength + "\r\n" +
                    (scenario.declaresRanges ? "Accept-Ranges: bytes\r\n" : "") + "\r\n");
        ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
        ASSERT_TRUE(sending.get().succeeded);

        qint32 high = scenario.distanceHigh;
        SetLastError(ERROR_INTERNET_TIMEOUT); // a success must clear what an earlier call left
        const quint32 low = InternetSetFilePointer(handles.request.get(), 0,
                                                   scenario.givesHighWord ? &high : nullptr, FILE_END, 0);
        // Read at once, before the expectations, since it alone decides whether a low word of
        // 0xFFFFFFFF is a size.
        const quint32 error = GetLastError();
        EXPECT_EQ(low, scenario.low);
        EXPECT_EQ(high, scenario.high);
        EXPECT_EQ(error, scenario.error);
    }
}

TEST(clWinInetFailureTest, aClosedPortCannotBeConnected) {
    const int port = freeLoopbackPort(); // nothing listens there any more
    auto handles = openHttpRequest(port, "/");
    const Outcome outcome = send(handles.request.get());
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error, ERROR_INTERNET_CANNOT_CONNECT);
}

TEST(clWinInetFailureTest, brokenAnswersGiveClearErrors) {
    // The error belongs to the send when sendSucceeds is false, and otherwise to the read of the
    // body.
    struct Case {
        const char *name;
        std::string answer;
        bool sendSucceeds;
        quint32 error;
    };
    // An empty answer sends nothing, so the server just closes the connection after the request.
    // In the last case the headers are complete and the send succeeds; only 10 of the 1000
    // announced bytes follow, so the break shows while reading.
    const std::vector<Case> cases = {
        {"not HTTP", "garbage\r\n\r\n", false, ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {"dropped before answering", "", false, ERROR_INTERNET_CONNECTION_ABORTED},
        {"dropped inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789", true,
         ERROR_INTERNET_CONNECTION_ABORTED},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        QuietTcpServer server;
        auto handles = openHttpRequest(server.port(), "/");
        auto sending = std::async(std::launch::async, [&] { return send(handles.request.get()); });
        ASSERT_TRUE(server.acceptRequest());
        server.send(scenario.answer);
        server.dropClient();
        ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
        const Outcome outcome = sending.get();
        EXPECT_EQ(outcome.succeeded, scenario.sendSucceeds);
        if (!outcome.succeeded) {
            EXPECT_EQ(outcome.error, scenario.error);
            continue;
        }
        std::string body;
        EXPECT_FALSE(readWholeBody(handles.request.get(), body));
        EXPECT_EQ(GetLastError(), scenario.error);
        // The bytes that arrived before the break are still delivered, ahead of the error.
        EXPECT_EQ(body, "0123456789");
    }
}

TEST(clWinInetFailureTest, closingTheSessionEndsASendWaitingForAnAnswer) {
    QuietTcpServer server;
    auto handles = openHttpRequest(server.port(), "/never");
    // Taken out of its wrapper because the test closes the session itself, from this thread, while
    // the worker is still inside the send.
    HINTERNET session = handles.session.release();
    auto sending = std::async(std::launch::async, [&] { return send(handles.request.get()); });
    ASSERT_TRUE(server.acceptRequest()); // the request went out: the send now waits for an answer
    ASSERT_TRUE(InternetCloseHandle(session));
    // The server keeps the connection open and stays silent, so nothing but the close can end the
    // send within this time.
    ASSERT_EQ(sending.wait_for(30s), std::future_status::ready) << "the send did not end after the close";
    const Outcome outcome = sending.get();
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.error, ERROR_INTERNET_OPERATION_CANCELLED);
    // The derived handles closed with the session; closing them again is harmless.
    EXPECT_FALSE(InternetCloseHandle(handles.request.release()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetCloseHandle(handles.connection.release()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(clWinInetFailureTest, closingTheSessionEndsAReadWaitingForData) {
    QuietTcpServer server;
    auto handles = openHttpRequest(server.port(), "/stall");
    HINTERNET session = handles.session.release();
    // Tells the test thread that the first read is over, so the session is closed only when the
    // worker is at its second read. It is set before the result is checked, so a failed first read
    // does not leave the other side waiting.
    std::promise<void> firstBlockRead;
    auto reading = std::async(std::launch::async, [&] {
        if (!send(handles.request.get()).succeeded)
            return Outcome{false, GetLastError()};
        char block[8192];
        quint32 read = 0;
        // Must return with the bytes at hand, although the block is larger than the ten that were
        // sent; a read that waited for a full block would never reach the promise.
        const bool firstRead = InternetReadFile(handles.request.get(), block, sizeof(block), &read);
        firstBlockRead.set_value();
        if (!firstRead)
            return Outcome{false, GetLastError()};
        const bool secondRead = InternetReadFile(handles.request.get(), block, sizeof(block), &read);
        return Outcome{secondRead, secondRead ? ERROR_SUCCESS : GetLastError()};
    });
    ASSERT_TRUE(server.acceptRequest());
    server.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789"); // and then nothing
    ASSERT_EQ(firstBlockRead.get_future().wait_for(30s), std::future_status::ready);
    ASSERT_TRUE(InternetCloseHandle(session));
    ASSERT_EQ(reading.wait_for(30s), std::future_status::ready) << "the read did not end after the close";
    const Outcome outcome = reading.get();
    EXPECT_FALSE(outcome.succeeded);
    // Cancelled while it waited, or refused because the close came first: a failure either way.
    EXPECT_TRUE(outcome.error == ERROR_INTERNET_OPERATION_CANCELLED || outcome.error == ERROR_INVALID_HANDLE)
        << outcome.error;
}

// A connection whose answer was read to its end serves the next request to that server, even from a new
// session; one left in the middle of an answer, or closed by the server, is replaced by a new connection.
TEST(clWinInetConnectionReuseTest, onlyAConnectionWithAFinishedAnswerServesTheNextRequest) {
    QuietTcpServer server;
    // Before says what the server does ahead of the step. Reaches says how the request must
    // arrive: acceptRequest takes it from a new connection, readRequest from the one already open.
    enum class Before { nothing, serverCloses };
    enum class Reaches { newConnection, keptConnection };
    struct Step {
        const char *path;
        Before before;
        Reaches reaches;
        std::string body;
        bool readsToTheEnd; // else the request ends after the headers, in the middle of a longer body
    };
    // /first is read to its end, so its connection serves /second. That one is abandoned after its
    // headers, so /third needs a new connection; it is read fully and could be kept, but the
    // server closes it, so /fourth needs a new one again.
    const Step steps[] = {
        {"/first", Before::nothing, Reaches::newConnection, "hello", true},
        {"/second", Before::nothing, Reaches::keptConnection, std::string(1000, 'x'), false},
        {"/third", Before::nothing, Reaches::newConnection, "world", true},
        {"/fourth", Before::serverCloses, Reaches::newConnection, "again", true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.path);
        if (step.before == Before::serverCloses)
            server.dropClient();
        auto handles = openHttpRequest(server.port(), step.path);
        // The worker also closes the handles, so the connection has been kept or given up before
        // the next step opens its request.
        auto exchange = std::async(std::launch::async, [&] {
            std::string body;
            const bool succeeded = send(handles.request.get()).succeeded &&
                                   (!step.readsToTheEnd || readWholeBody(handles.request.get(), body));
            handles = {}; // the request's end, read or not
            return succeeded ? body : std::string("failed");
        });
        ASSERT_TRUE(step.reaches == Reaches::newConnection ? server.acceptRequest() : server.readRequest());
        EXPECT_NE(server.request().find(std::string("GET ") + step.path + " "), std::string::npos);
        // An abandoned answer announces a hundred times what is sent, 100000 bytes for the 1000 of
        // /second, so the connection is surely in the middle of an answer when the request closes.
        const size_t announced = step.body.size() * (step.readsToTheEnd ? 1 : 100);
        server.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n" +
                    step.body);
        ASSERT_EQ(exchange.wait_for(30s), std::future_status::ready);
        // A step that does not read returns an empty body, which the word "failed" keeps apart
        // from a send or read that went wrong.
        EXPECT_EQ(exchange.get(), step.readsToTheEnd ? step.body : std::string());
    }
}

TEST(clWinInetProxyTest, theNamedProxyOfTheSchemeGetsTheRequestWithItsCredentials) {
    QuietTcpServer proxy;
    // The list has one entry per scheme, divided by a semicolon with spaces around it. The ftp
    // entry points to another port, so the request reaches this server only if the http entry is
    // picked.
    const std::string proxyText =
        "ftp=ftp://127.0.0.1:1 ; http=http://127.0.0.1:" + std::to_string(proxy.port());
    InternetHandle session(InternetOpen("test", INTERNET_OPEN_TYPE_PROXY, proxyText.c_str(), nullptr, 0));
    InternetHandle connection(
        InternetConnect(session.get(), "music.example", 8080, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    InternetHandle request(
        HttpOpenRequest(connection.get(), "GET", "/a.mp3", nullptr, nullptr, nullptr, 0, 0));
    // The length counts the characters without the closing zero.
    ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_PROXY_USERNAME, "user", 4));
    ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_PROXY_PASSWORD, "pass", 4));
    auto sending = std::async(std::launch::async, [&] { return send(request.get()); });
    ASSERT_TRUE(proxy.acceptRequest());
    proxy.send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(sending.get().succeeded);
    // A proxy is sent the absolute URL, with the port because it is not the default one. The host
    // is thus left for the proxy to resolve, and the name needs no address on this machine.
    EXPECT_EQ(proxy.request().rfind("GET http://music.example:8080/a.mp3 HTTP/1.1\r\n", 0), 0u)
        << proxy.request();
    // The credentials set through the two options go along with the first request, without waiting
    // for the proxy to ask for them.
    EXPECT_NE(proxy.request().find("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos)
        << proxy.request();
}

TEST(clWinInetProxyTest, aBypassedHostIsReachedDirectly) {
    LocalHttpServer server;
    server.server().Get("/direct", [](const httplib::Request &, httplib::Response &answer) {
        answer.set_content("direct", "text/plain");
    });
    server.start();
    // The proxy named here is not the test's server, so /direct can be answered only when
    // "<local>" makes the layer go around the proxy.
    InternetHandle session(InternetOpen("test", INTERNET_OPEN_TYPE_PROXY, "127.0.0.1:1", "<local>", 0));
    InternetHandle connection(InternetConnect(session.get(), "127.0.0.1",
                                              static_cast<INTERNET_PORT>(server.port()), nullptr, nullptr,
                                              INTERNET_SERVICE_HTTP, 0, 0));
    InternetHandle request(
        HttpOpenRequest(connection.get(), "GET", "/direct", nullptr, nullptr, nullptr, 0, 0));
    ASSERT_TRUE(send(request.get()).succeeded) << GetLastError();
    std::string body;
    EXPECT_TRUE(readWholeBody(request.get(), body));
    EXPECT_EQ(body, "direct");
}

TEST(clWinInetHandleTest, closedAndUnknownHandlesAreRefused) {
    char buffer[8];
    quint32 length = sizeof(buffer);
    // A number that no open call returned. The layer has to recognise it as unknown without using
    // it as an address.
    HINTERNET unknown = reinterpret_cast<HINTERNET>(0x7);
    EXPECT_FALSE(InternetCloseHandle(unknown));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetReadFile(unknown, buffer, sizeof(buffer), &length));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Kept raw because the test goes on using the value after the close, where a second close and
    // a connect must both refuse it.
    HINTERNET session = InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_TRUE(session);
    EXPECT_TRUE(InternetCloseHandle(session));
    EXPECT_FALSE(InternetCloseHandle(session));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetConnect(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // This call returns the previous callback, and null would mean that there was none, so a bad
    // handle is reported by a special value.
    EXPECT_EQ(InternetSetStatusCallback(session, nullptr), INTERNET_INVALID_STATUS_CALLBACK);
}

TEST(clWinInetHandleTest, aHandleOfTheWrongKindIsRefused) {
    InternetHandle session(InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    // The session is open and valid, but a request can be made only from a connection. The code
    // therefore differs from the one for a closed handle.
    EXPECT_FALSE(HttpOpenRequest(session.get(), "GET", "/", nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST(clWinInetHandleTest, concurrentFirstCallsStartTheLibraryOnce) {
    std::vector<std::thread> threads;
    // The four threads count their successes here without a lock, so the counter is atomic; it is
    // compared only after all of them have been joined.
    std::atomic<int> opened{0};
    for (int index = 0; index < 4; ++index)
        threads.emplace_back([&] {
            if (HINTERNET session = InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)) {
                ++opened;
                InternetCloseHandle(session);
            }
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(opened, 4);
}

TEST(clWinInetOptionTest, optionsKeepTheirValues) {
    // No dialogue is shown, and the caller gets the same answer as if the user had cancelled it.
    EXPECT_EQ(InternetErrorDlg(nullptr, nullptr, ERROR_INTERNET_INVALID_CA, 7, nullptr), ERROR_CANCELLED);
    const quint32 ten = 10;
    // Without a handle the option is set for the whole layer and not for one session, and the
    // query below reads it back the same way.
    ASSERT_TRUE(InternetSetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &ten, sizeof(ten)));
    quint32 value = 0;
    quint32 length = sizeof(value);
    ASSERT_TRUE(InternetQueryOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &value, &length));
    EXPECT_EQ(value, 10u);

    InternetHandle session(InternetOpen("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    // The port is never contacted, because the options are kept by the request handle and nothing
    // is sent.
    InternetHandle connection(
        InternetConnect(session.get(), "127.0.0.1", 1, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    InternetHandle request(HttpOpenRequest(connection.get(), "GET", "/", nullptr, nullptr, nullptr, 0, 0));
    const quint32 flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof(flags)));
    // The query before wrote to the length, so it is set to the size of the variable again.
    length = sizeof(value);
    ASSERT_TRUE(InternetQueryOption(request.get(), INTERNET_OPTION_SECURITY_FLAGS, &value, &length));
    EXPECT_EQ(value, flags);
    // The name has two characters but six bytes in UTF-8; taking the 2 as bytes would cut into the
    // first character.
    ASSERT_TRUE(InternetSetOption(request.get(), INTERNET_OPTION_USERNAME, "用户", 2));
    char user[32];
    length = sizeof(user);
    ASSERT_TRUE(InternetQueryOption(request.get(), INTERNET_OPTION_USERNAME, user, &length));
    EXPECT_STREQ(user, "用户"); // whole, though the length counted UTF-16 units
}

TEST(clWinInetErrorTest, everyCodeTheLayerSetsHasAText) {
    for (quint32 code : {ERROR_INTERNET_TIMEOUT,
                         ERROR_INTERNET_EXTENDED_ERROR,
                         ERROR_INTERNET_INTERNAL_ERROR,
                         ERROR_INTERNET_NAME_NOT_RESOLVED,
                         ERROR_INTERNET_CANNOT_CONNECT,
                         ERROR_INTERNET_CONNECTION_ABORTED,
                         ERROR_INTERNET_CONNECTION_RESET,
                         ERROR_INTERNET_OPERATION_CANCELLED,
                         ERROR_INTERNET_INCORRECT_HANDLE_TYPE,
                         ERROR_INTERNET_INCORRECT_HANDLE_STATE,
                         ERROR_INTERNET_SEC_CERT_DATE_INVALID,
                         ERROR_INTERNET_SEC_CERT_CN_INVALID,
                         ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED,
                         ERROR_INTERNET_INVALID_CA,
                         ERROR_HTTP_HEADER_NOT_FOUND,
                         ERROR_HTTP_INVALID_SERVER_RESPONSE,
                         ERROR_HTTP_REDIRECT_FAILED,
                         ERROR_INVALID_HANDLE,
                         ERROR_INSUFFICIENT_BUFFER,
                         ERROR_INTERNET_SEC_CERT_ERRORS,
                         ERROR_INTERNET_SECURITY_CHANNEL_ERROR,
                         ERROR_INTERNET_SEC_INVALID_CERT})
        EXPECT_FALSE(InternetErrorMessage(code).isEmpty()) << code;
    EXPECT_EQ(InternetErrorMessage(ERROR_INTERNET_TIMEOUT), "The operation timed out.");
    // An unknown code gives an empty text and not a general phrase, which is what makes the check
    // for a non-empty text above meaningful.
    EXPECT_TRUE(InternetErrorMessage(99999).isEmpty());
}

TEST(clWinInetErrorTest, theLastErrorBelongsToItsThread) {
    // The new thread must start with ERROR_SUCCESS in spite of the code set here, and the code it
    // sets must not come back to this one. The join makes sure it has finished before the last
    // check.
    SetLastError(ERROR_INTERNET_TIMEOUT);
    std::thread([] {
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        SetLastError(ERROR_INTERNET_CANNOT_CONNECT);
    }).join();
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
}

} // namespace
