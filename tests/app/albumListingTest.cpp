/*
 * Runs the window's album listing against local HTTP servers and checks the table, the messages
 * and the requests that result. An ApiBase puts a server's address into the environment, a test
 * fills in an album ID and calls btn1Click, and ModalAnswerer collects the messages shown
 * meanwhile. The tests read the results straight after that call, so it has to return only when
 * the listing has ended. Most servers are demo ones that count requests per album and page;
 * hand-written handlers supply a delayed page and replies of the wrong shape.
 */
#include "app/modalAnswerer.h"
#include "app/qtPrinters.h"
#include "app/vtln.h"
#include "demoAlbumServer.h"
#include "support/localHttpServer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>

namespace {

// The completion message, with the number of tracks listed.
QString completion(int AListed) {
    return QStringLiteral("解析完成！共列出%1首音频。").arg(AListed);
}
const QString emptyIdMessage = QStringLiteral("专辑ID不能为空！");
const QString noDataMessage = QStringLiteral("暂时无法获取数据！");

// Every row must have an item in the column asked for, even if its text is empty, since the item
// is read without a check.
QStringList column(const QTableWidget *AList, int AColumn) {
    QStringList texts;
    for (int row = 0; row < AList->rowCount(); ++row)
        texts << AList->item(row, AColumn)->text();
    return texts;
}

// Matching the start alone also finds the longer message that names failed pages.
bool anyCompletion(const ModalAnswerer &AAnswerer) {
    return std::any_of(AAnswerer.messages().cbegin(), AAnswerer.messages().cend(),
                       [](const ShownMessage &AShown) { return AShown.text.startsWith("解析完成"); });
}

// Points the window at one album API host for the life of a test.
class ApiBase {
public:
    explicit ApiBase(const std::string &ABase) {
        qputenv("VORTLANE_API_BASE", QByteArray::fromStdString(ABase));
    }
    // The variable is removed, not set back to an earlier value. Where two of these overlap,
    // nothing after the end of the inner one may rely on the outer address.
    ~ApiBase() { qunsetenv("VORTLANE_API_BASE"); }
};

// Starting in the constructor lets a fixture member declared after this one take the address of a
// running server.
struct StartedDemoServer : DemoAlbumServer {
    StartedDemoServer() { start(); }
};

// The member order matters: the server starts first, then its address is set, and the form comes
// last. Destruction runs the other way, so the form goes while the server, the address and the
// answerer still exist.
class AlbumListingTest : public ::testing::Test {
protected:
    void list(const std::string &AAlbumId) {
        form.mledt1->setText(QString::fromStdString(AAlbumId));
        form.btn1Click();
    }
    QStringList numbers() const { return column(form.lv2, 0); }
    QStringList titles() const { return column(form.lv2, 1); }
    QStringList urls() const { return column(form.lv2, 2); }

    StartedDemoServer demo;
    ApiBase apiBase{demo.baseUrl()};
    ModalAnswerer answerer;
    TForm1 form;
};

TEST_F(AlbumListingTest, asksForEachPageOnceAndListsEveryTrack) {
    // A page holds 20 tracks. An album of 0 still costs one request, because the total is known
    // only from the first page; 21 tracks need a second page and 41 a third.
    const std::pair<int, int> totalsAndPages[] = {{0, 1}, {20, 1}, {21, 2}, {41, 3}};
    for (const auto &[total, pages] : totalsAndPages) {
        SCOPED_TRACE(total);
        const std::string id = "77" + std::to_string(total);
        demo.addAlbum(DemoAlbumServer::generatedAlbum(id, total, "Track "));
        list(id);
        // Together with the check of each page, this total rules out both repeated requests and a
        // request past the last page.
        EXPECT_EQ(demo.albumRequests(id), pages);
        for (int page = 1; page <= pages; ++page)
            EXPECT_EQ(demo.pageRequests(id, page), 1) << "page " << page;
        EXPECT_EQ(form.lv2->rowCount(), total);
        ASSERT_FALSE(answerer.messages().isEmpty());
        const ShownMessage &last = answerer.messages().last();
        EXPECT_TRUE(last.skinned);
        EXPECT_EQ(last.caption, "提示");
        EXPECT_EQ(last.text, completion(total));
        EXPECT_EQ(last.icon, smiSuccess);
    }
    // One message per album: the listing reports its end once, with nothing shown in between.
    EXPECT_EQ(answerer.messages().size(), 4);
}

TEST_F(AlbumListingTest, numbersArePaddedToTheDigitsOfTheRowCount) {
    struct Case {
        int rows;
        QString first, tenth, last;
    };
    // The width is that of the highest number: 9 rows need one digit, 10 need two and 100 need
    // three. An empty tenth marks a list too short to have one.
    const Case cases[] = {{9, "1", "", "9"}, {10, "01", "10", "10"}, {100, "001", "010", "100"}};
    for (const Case &expected : cases) {
        SCOPED_TRACE(expected.rows);
        const std::string id = "88" + std::to_string(expected.rows);
        demo.addAlbum(DemoAlbumServer::generatedAlbum(id, expected.rows, "Track "));
        list(id);
        const QStringList listed = numbers();
        // This has to hold before the first, last and tenth entries are read.
        ASSERT_EQ(listed.size(), expected.rows);
        EXPECT_EQ(listed.first(), expected.first);
        EXPECT_EQ(listed.last(), expected.last);
        if (!expected.tenth.isEmpty()) {
            EXPECT_EQ(listed[9], expected.tenth);
        }
        for (int row = 0; row < listed.size(); ++row)
            EXPECT_EQ(listed[row].toInt(), row + 1);
    }
}

TEST_F(AlbumListingTest, trackWithoutPlayPathIsLeftOutAndNumbersStayConsecutive) {
    list("6233693"); // 45 tracks, the 7th is not free
    ASSERT_EQ(form.lv2->rowCount(), 44);
    EXPECT_EQ(demo.albumRequests("6233693"), 3);
    // Index 5 is the sixth row and still matches track 6. Index 6 holds track 8 under number 07,
    // so numbers follow the rows and not the place in the album.
    EXPECT_EQ(numbers()[5], "06");
    EXPECT_EQ(titles()[5], "第6集 渔舟唱晚");
    EXPECT_EQ(numbers()[6], "07");
    EXPECT_EQ(titles()[6], "第8集 阳春白雪");
    EXPECT_EQ(numbers().last(), "44");
    EXPECT_EQ(urls()[6], QString::fromStdString(demo.baseUrl() + "/audio/6233693/8.wav"));
    // The address column is kept at width 0: out of sight, but its cells still hold the URLs read
    // above.
    EXPECT_EQ(form.lv2->columnWidth(2), 0);
}

TEST_F(AlbumListingTest, failingPagesAreTriedAgainThenNamedWithTheMissingTracksAndTheRestNumbered) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("5005", 100, "T"));
    // Without a count the page goes on failing, through the retries below and also through the
    // second listing.
    demo.failPage("5005", 3);
    list("5005");
    ASSERT_EQ(form.lv2->rowCount(), 80);
    // One request and two more tries, after which the page is given up and the later pages are
    // still fetched.
    EXPECT_EQ(demo.pageRequests("5005", 3), 3);
    EXPECT_EQ(titles()[39], "T40");
    // Page 3 would have held tracks 41 to 60, so T61 follows T40 directly and takes number 41.
    EXPECT_EQ(titles()[40], "T61");
    EXPECT_EQ(titles().last(), "T100");
    EXPECT_EQ(numbers().first(), "01");
    EXPECT_EQ(numbers()[40], "41");
    EXPECT_EQ(numbers().last(), "80");
    ASSERT_EQ(answerer.messages().size(), 1);
    EXPECT_EQ(answerer.messages().first().text, "解析完成！共列出80首音频，其中第3页获取失败，缺少20首。");

    // Page 3 still fails, so two pages of 20 are now missing and 60 of the 100 tracks remain. One
    // message names both pages.
    demo.failPage("5005", 5);
    list("5005");
    EXPECT_EQ(form.lv2->rowCount(), 60);
    ASSERT_EQ(answerer.messages().size(), 2);
    EXPECT_EQ(answerer.messages().last().text, "解析完成！共列出60首音频，其中第3、5页获取失败，缺少40首。");
}

TEST_F(AlbumListingTest, pageThatFailsOnceIsListedAndCompletionSaysNothingMissing) {
    demo.addAlbum(DemoAlbumServer::generatedAlbum("5006", 45, "T"));
    // Only the first request for page 3 fails. The next try brings its five tracks, 41 to 45, and
    // the completion message keeps its plain form.
    demo.failPage("5006", 3, 1);
    list("5006");
    EXPECT_EQ(form.lv2->rowCount(), 45);
    ASSERT_EQ(answerer.messages().size(), 1);
    EXPECT_EQ(answerer.messages().first().text, completion(45));
}

TEST_F(AlbumListingTest, emptyIdClearsTheListAndSaysSo) {
    // The list is filled first, so that the empty ID has rows to clear.
    list("1000003");
    ASSERT_EQ(form.lv2->rowCount(), 3);
    // An unchanged count shows that the empty ID is refused before any request is sent.
    const int requestsBefore = demo.albumRequests("");
    list("");
    EXPECT_EQ(form.lv2->rowCount(), 0);
    EXPECT_EQ(demo.albumRequests(""), requestsBefore);
    const ShownMessage &shown = answerer.messages().last();
    EXPECT_FALSE(shown.skinned);
    EXPECT_EQ(shown.text, emptyIdMessage);
}

TEST_F(AlbumListingTest, chineseTitlesSurviveAsUtf8) {
    list("1000003");
    QStringList expected;
    // Relies on the fourth of the demo server's albums being 1000003; a change in their order
    // breaks this test.
    for (const DemoTrack &track : demo.albums()[3].tracks)
        expected << QString::fromUtf8(track.title.c_str());
    EXPECT_EQ(titles(), expected);
    EXPECT_EQ(titles().first(), "春江花月夜（古筝）");
}

TEST_F(AlbumListingTest, albumIdGoesIntoTheQueryAsTyped) {
    // The leading zeros would be lost if the ID were turned into a number on the way.
    list("0001000003");
    EXPECT_EQ(demo.pageRequests("0001000003", 1), 1);
}

TEST_F(AlbumListingTest, windowStaysResponsiveAndParseButtonDisabledWhileAPageLoads) {
    std::promise<void> release;
    // A shared future can be waited on by each call of the handler, should the page be asked for
    // more than once.
    const std::shared_future<void> released = release.get_future().share();
    LocalHttpServer slow;
    slow.server().Get(DemoAlbumServer::albumApiPath, [released](const httplib::Request &,
                                                                httplib::Response &AResponse) {
        released.wait();
        AResponse.set_content(
            R"({"data":{"totalCount":1,"trackDetailInfos":[{"trackInfo":{"title":"a","playPath":"http://x/a.mp3"}}]}})",
            "application/json");
    });
    slow.start();
    // Lets a held handler go before the server joins it, even if the check below never ran.
    const auto releaseOnExit = qScopeGuard([&] {
        // Setting a promise a second time throws, so this acts only if the timer has not released
        // the handler already.
        if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            release.set_value();
    });
    ApiBase slowBase(slow.url(""));
    // Starts as true so that a timer that never fired fails the check below.
    bool buttonEnabledMeanwhile = true;
    // Runs only if the event loop keeps going while the first page is pending (the server holds it back).
    QTimer::singleShot(0, &form, [&] {
        buttonEnabledMeanwhile = form.btn1->isEnabled();
        release.set_value();
    });
    // Queues nothing itself: the timer set above fires inside this call, while the handler is
    // still waiting, and its release is what lets the call finish.
    list("42");
    EXPECT_FALSE(buttonEnabledMeanwhile);
    EXPECT_TRUE(form.btn1->isEnabled());
    EXPECT_EQ(titles(), QStringList({"a"}));
}

// Has no server or address of its own, because each case below sets a different one.
class UnreachableApiTest : public ::testing::Test {
protected:
    ModalAnswerer answerer;
    TForm1 form;
};

TEST_F(UnreachableApiTest, nothingListedAndNoDataMessage) {
    int closedPort = 0;
    {
        // Starting a server and letting it go yields a port number that was free a moment ago and
        // that nobody listens on now.
        LocalHttpServer gone;
        gone.start();
        closedPort = gone.port();
    }
    DemoAlbumServer demo;
    demo.start();
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort), "6233693"}, // nobody listens
        {demo.baseUrl(), "999"},                                       // unknown album: 404
    };
    for (const auto &[base, album] : cases) {
        SCOPED_TRACE(base);
        // Lives for one round of the loop, so each case starts with its own address.
        ApiBase apiBase(base);
        form.mledt1->setText(QString::fromStdString(album));
        form.btn1Click();
        EXPECT_EQ(form.lv2->rowCount(), 0);
        ASSERT_FALSE(answerer.messages().isEmpty());
        EXPECT_FALSE(answerer.messages().last().skinned);
        EXPECT_EQ(answerer.messages().last().text, noDataMessage);
    }
    EXPECT_FALSE(anyCompletion(answerer));
}

// Page 1 is well formed (2 tracks of 60); later pages answer APageTwo.
class WrongShapeTest : public ::testing::Test {
protected:
    // Leaves the ID field alone, so the form must start with an ID in it; an empty one would send
    // no request. The handler refers to the arguments and the counter, which outlive the server.
    // Since the server ends with this function, a test reads the counter only when no handler can
    // still change it.
    void listWithReplies(const std::string &AFirstPage, const std::string &ALaterPages) {
        LocalHttpServer server;
        server.server().Get(DemoAlbumServer::albumApiPath, [&](const httplib::Request &ARequest,
                                                               httplib::Response &AResponse) {
            ++requests;
            AResponse.set_content(ARequest.get_param_value("page") == "1" ? AFirstPage : ALaterPages,
                                  "application/json");
        });
        server.start();
        ApiBase apiBase(server.url(""));
        form.btn1Click();
    }

    int requests = 0;
    ModalAnswerer answerer;
    TForm1 form;
};

// A total of 60 promises three pages, so the listing has a reason to go on to page 2 although only
// two tracks came.
const std::string goodFirstPage =
    R"({"data":{"totalCount":60,"trackDetailInfos":[{"trackInfo":{"title":"一","playPath":"http://h/1.mp3"}},)"
    R"({"trackInfo":{"title":"二","playPath":"http://h/2.mp3"}}]}})";

// The second page has an object where the list of tracks belongs. Two requests in all mean that
// such a page is neither tried again nor followed by page 3, unlike one that fails with an HTTP
// error. The rows stay without numbers because the listing stops before numbering them.
TEST_F(WrongShapeTest, laterPageOfWrongShapeStopsKeepsRowsUnnumberedAndReportsIt) {
    listWithReplies(goodFirstPage, R"({"data":{"totalCount":60,"trackDetailInfos":{"trackInfo":{}}}})");
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(column(form.lv2, 1), QStringList({"一", "二"}));
    EXPECT_EQ(column(form.lv2, 0), QStringList({"", ""}));
    ASSERT_EQ(answerer.messages().size(), 1);
    EXPECT_FALSE(answerer.messages().first().skinned);
    EXPECT_EQ(answerer.messages().first().text, "专辑数据格式不正确，解析已中止！");
}

TEST_F(WrongShapeTest, firstPageOfWrongShapeListsNothingAndReportsIt) {
    // Each reply breaks at a deeper level: no JSON, no object at the top, no data, a total that is
    // text, and a track without its trackInfo.
    const char *const replies[] = {
        "<html>maintenance</html>",
        R"([1,2,3])",
        R"({"ret":0})",
        R"({"data":{"totalCount":"many","trackDetailInfos":[]}})",
        R"({"data":{"totalCount":3,"trackDetailInfos":[{"title":"no trackInfo"}]}})",
    };
    for (const char *reply : replies) {
        SCOPED_TRACE(reply);
        listWithReplies(reply, reply);
        EXPECT_EQ(requests, 1);
        // The form and the counter are shared by all replies, so the count has to start again for
        // the next one.
        requests = 0;
        EXPECT_EQ(form.lv2->rowCount(), 0);
        EXPECT_EQ(answerer.messages().last().text, "专辑数据格式不正确，解析已中止！");
    }
    EXPECT_FALSE(anyCompletion(answerer));
}

} // namespace
