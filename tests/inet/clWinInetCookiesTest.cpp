/*
 * Checks the cookie store of the WinInet layer from two sides: through InternetSetCookie and
 * InternetGetCookie, and through real requests to a local server that records the Cookie header it
 * receives. Cookies enter the store from a login answer or from a direct call, and a test then
 * compares what a request carries or what the layer gives out for a URL. Matching by host, path
 * and scheme, removal by date, refusal of bad input and the end of a session are covered this way.
 * The error has to be read right after the call that failed, since a later call may replace it.
 */
#include "winInetTestClient.h"

#include "support/localHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// The cookie store belongs to the whole process, so every test uses host names or paths of its own.

namespace {

// On success the error is ERROR_SUCCESS; on failure the text stays empty, so a caller may compare
// the text without looking at succeeded first.
struct CookieAnswer {
    bool succeeded;
    quint32 error;
    std::string text;
};

// InternetGetCookie through its length protocol: the length asked first, then the text.
CookieAnswer getCookie(const std::string &url, const char *name = nullptr) {
    quint32 length = 0;
    if (!InternetGetCookie(url.c_str(), name, nullptr, &length))
        return {false, GetLastError(), {}};
    // The length asked for counts the terminating null: "lang=zh-CN" has 10 characters and gives
    // 11 here. The second call reports 10, and the resize below then drops the null from the
    // string.
    std::string text(length, '\0');
    if (!InternetGetCookie(url.c_str(), name, text.data(), &length))
        return {false, GetLastError(), {}};
    text.resize(length);
    return {true, ERROR_SUCCESS, text};
}

// The "name=value" pairs of a cookie text, in any order.
std::set<std::string> cookieSet(const std::string &text) {
    std::set<std::string> pairs;
    std::string pair;
    std::istringstream stream(text);
    // Splitting "d=4; b=2" at the semicolon leaves " b=2", whose leading space is cut before the
    // insert. An empty text yields no pair at all, so it compares equal to an empty set.
    while (std::getline(stream, pair, ';'))
        pairs.insert(pair.substr(pair.find_first_not_of(' ')));
    return pairs;
}

// A server whose <area>/login answer sets cookies for the area and whose other paths record the Cookie
// header they got. The port does not part cookies, so each test keeps to an area of its own.
class CookieServer {
public:
    explicit CookieServer(const std::string &area) {
        // httplib takes the first handler that matches, so the login route must be registered
        // before the catch-all. Login requests are therefore not recorded. set_header adds a
        // header rather than replacing it, which lets both Set-Cookie lines reach the client.
        FServer.server().Get(area + "/login", [area](const httplib::Request &, httplib::Response &answer) {
            answer.set_header("Set-Cookie", "visible=1; Path=" + area);
            answer.set_header("Set-Cookie", "hidden=2; Path=" + area + "; HttpOnly");
            answer.set_content("welcome", "text/plain");
        });
        FServer.server().Get(".*", [this](const httplib::Request &request, httplib::Response &answer) {
            std::lock_guard lock(FLock); // the server's thread writes, the test's thread reads
            FSeen.push_back(request.get_header_value("Cookie"));
            answer.set_content("ok", "text/plain");
        });
        // Started last, when both routes are in place, so no request can meet a half-filled
        // handler table.
        FServer.start();
    }

    int port() const { return FServer.port(); }
    std::string url(const std::string &path) const { return FServer.url(path); }
    // An empty result means either that nothing was recorded yet or that the last request had no
    // Cookie header. Tests assert that the fetch succeeded first, which leaves only the second
    // meaning.
    std::string lastCookieHeader() {
        std::lock_guard lock(FLock);
        return FSeen.empty() ? std::string() : FSeen.back();
    }

private:
    LocalHttpServer FServer;
    std::mutex FLock;
    std::vector<std::string> FSeen;
};

// A whole GET through the layer's own calls; false when any of them fails.
bool fetch(int port, const std::string &path) {
    HttpRequestHandles handles = openHttpRequest(port, path);
    std::string body;
    return handles.request && HttpSendRequest(handles.request.get(), nullptr, 0, nullptr, 0) &&
           readWholeBody(handles.request.get(), body);
}

TEST(clWinInetCookiesTest, aCookieThatAnAnswerSetsGoesWithTheNextRequestToThatServer) {
    CookieServer server("/first");
    ASSERT_TRUE(fetch(server.port(), "/first/login")) << GetLastError();
    ASSERT_TRUE(fetch(server.port(), "/first/account")) << GetLastError();
    EXPECT_EQ(cookieSet(server.lastCookieHeader()), (std::set<std::string>{"visible=1", "hidden=2"}));

    // A request sent again on its handle carries them again.
    HttpRequestHandles again = openHttpRequest(server.port(), "/first/again");
    // The second round reuses the handle without opening a new request, so the header must be
    // built again for the send and must not hold the cookies twice or lose them.
    for (int send = 1; send <= 2; ++send) {
        SCOPED_TRACE(send);
        ASSERT_TRUE(HttpSendRequest(again.request.get(), nullptr, 0, nullptr, 0)) << GetLastError();
        EXPECT_EQ(cookieSet(server.lastCookieHeader()), (std::set<std::string>{"visible=1", "hidden=2"}));
    }

    // Only the cookie that scripts may see is given out.
    const CookieAnswer answer = getCookie(server.url("/first/account"));
    ASSERT_TRUE(answer.succeeded) << answer.error;
    EXPECT_EQ(answer.text, "visible=1");
}

TEST(clWinInetCookiesTest, aCookieSetThroughTheLayerIsSentByARequest) {
    CookieServer server("/second");
    // No path is given, so the cookie takes the directory of the URL, /shop. That covers
    // /shop/view but not /elsewhere.
    ASSERT_TRUE(InternetSetCookie(server.url("/shop/").c_str(), "basket", "42")) << GetLastError();
    ASSERT_TRUE(fetch(server.port(), "/shop/view")) << GetLastError();
    EXPECT_EQ(server.lastCookieHeader(), "basket=42");
    ASSERT_TRUE(fetch(server.port(), "/elsewhere")) << GetLastError();
    EXPECT_EQ(server.lastCookieHeader(), "");
}

TEST(clWinInetCookiesTest, theTextComesThroughTheLengthProtocol) {
    const std::string url = "http://length.test/a/page.html";
    ASSERT_TRUE(InternetSetCookie(url.c_str(), "lang", "zh-CN; max-age=3600")) << GetLastError();
    const std::string expected = "lang=zh-CN";

    // With no buffer the call succeeds and reports the room needed, 10 characters and the null, so
    // 11. The max-age attribute is consumed when the cookie is set and is not part of the text.
    quint32 length = 0;
    EXPECT_TRUE(InternetGetCookie(url.c_str(), nullptr, nullptr, &length));
    EXPECT_EQ(length, expected.size() + 1);

    // Four bytes cannot hold the 11 needed; the call fails but still writes the needed size, so a
    // caller can retry with it.
    char shortBuffer[4] = {};
    length = sizeof(shortBuffer);
    EXPECT_FALSE(InternetGetCookie(url.c_str(), nullptr, shortBuffer, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, expected.size() + 1);

    // Filled with 'x' so that the string comparison below passes only if the layer wrote the
    // terminating null itself.
    std::string buffer(expected.size() + 1, 'x');
    length = static_cast<quint32>(buffer.size());
    ASSERT_TRUE(InternetGetCookie(url.c_str(), nullptr, buffer.data(), &length));
    EXPECT_EQ(length, expected.size());
    EXPECT_STREQ(buffer.c_str(), expected.c_str());

    length = 0;
    EXPECT_FALSE(InternetGetCookie("http://length.test/", nullptr, nullptr, &length)) << "another path";
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST(clWinInetCookiesTest, onlyTheCookiesThatARequestOfTheUrlCarriesAreGiven) {
    ASSERT_TRUE(InternetSetCookie("http://shop.match.test/cart/view", "a", "1")); // path /cart
    ASSERT_TRUE(InternetSetCookie("http://shop.match.test/", nullptr, "b=2; domain=.match.test; path=/"));
    ASSERT_TRUE(InternetSetCookie("https://shop.match.test/", "c", "3; secure; path=/"));
    ASSERT_TRUE(InternetSetCookie("http://shop.match.test/", "d", "4; path=/cartography"));
    ASSERT_TRUE(
        InternetSetCookie("http://shop.match.test/", "e", "5; expires=Thu, 01 Jan 2015 00:00:00 GMT"));

    // A path matches whole segments: /cart covers /cart and /cart/x but not /cartx. Cookie b names
    // a domain and so reaches match.test and its subdomains, though not evil-match.test, while a
    // stays with the host that set it. Cookie c needs https, and e has already expired, so it
    // appears in no row.
    const struct {
        std::string url;
        std::set<std::string> cookies;
    } cases[] = {
        {"http://shop.match.test/cart/x", {"a=1", "b=2"}},
        {"http://shop.match.test/cart", {"a=1", "b=2"}},
        {"http://shop.match.test/cartx", {"b=2"}},
        {"http://shop.match.test/cartography/x", {"b=2", "d=4"}},
        {"https://shop.match.test/cart/x?q=1", {"a=1", "b=2", "c=3"}},
        {"http://www.match.test/cart/x", {"b=2"}},
        {"http://match.test/", {"b=2"}},
        {"http://SHOP.Match.test/", {"b=2"}},
        {"http://evil-match.test/", {}},
        {"http://other.test/cart/x", {}},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.url);
        const CookieAnswer answer = getCookie(testCase.url);
        EXPECT_EQ(cookieSet(answer.text), testCase.cookies);
        if (testCase.cookies.empty()) {
            EXPECT_EQ(answer.error, ERROR_NO_MORE_ITEMS);
        }
    }
    // Longer paths first, and a name picks one cookie.
    EXPECT_EQ(getCookie("http://shop.match.test/cartography/x").text, "d=4; b=2");
    EXPECT_EQ(getCookie("http://shop.match.test/cart/x", "b").text, "b=2");
}

TEST(clWinInetCookiesTest, aDateInThePastRemovesACookie) {
    const char *url = "http://remove.test/";
    ASSERT_TRUE(InternetSetCookie(url, "gone", "1"));
    // Shows that the cookie was stored, so that its absence at the end is due to the past date.
    // The second call uses the same URL and name, which makes it address the same cookie.
    ASSERT_TRUE(getCookie(url).succeeded);
    ASSERT_TRUE(InternetSetCookie(url, "gone", "1; expires=Thu, 01 Jan 2015 00:00:00 GMT"));
    EXPECT_EQ(getCookie(url).error, ERROR_NO_MORE_ITEMS);
}

TEST(clWinInetCookiesTest, cookiesThatCannotBeStoredAreRefused) {
    // A cookie may name only a domain that its host belongs to; fuse.test is a textual ending of
    // refuse.test but does not begin at a dot. Tabs, line breaks and an equals sign in the name
    // are refused too, as is a missing value. URL errors have codes of their own.
    const struct {
        const char *url;
        const char *name;
        const char *data;
        quint32 error;
    } cases[] = {
        {"http://refuse.test/", nullptr, "x=1; domain=other.test", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", nullptr, "x=1; domain=fuse.test", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", "x", "1\tTRUE\t/", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", "x", "1\r\nSet-Cookie: y=2", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", nullptr, "no-name-here", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", "a=b", "1", ERROR_INVALID_PARAMETER},
        {"http://refuse.test/", "x", nullptr, ERROR_INVALID_PARAMETER},
        {"ftp://refuse.test/", "x", "1", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"no url at all", "x", "1", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.data ? testCase.data : "(null)");
        EXPECT_FALSE(InternetSetCookie(testCase.url, testCase.name, testCase.data));
        EXPECT_EQ(GetLastError(), testCase.error);
    }
    // A refused call must leave nothing behind, neither under the host of the URL nor under the
    // other domain it named.
    EXPECT_EQ(getCookie("http://refuse.test/").error, ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(getCookie("http://other.test/").error, ERROR_NO_MORE_ITEMS);
}

TEST(clWinInetCookiesTest, theEndOfTheSessionRemovesTheCookiesWithoutADate) {
    CookieServer server("/session");
    ASSERT_TRUE(fetch(server.port(), "/session/login"));
    // Of the cookies set here only this one has a lifetime; the login cookies and "dropped" have
    // none and last only as long as the session.
    ASSERT_TRUE(InternetSetCookie("http://session.test/", "kept", "1; max-age=3600"));
    ASSERT_TRUE(InternetSetCookie("http://session.test/", "dropped", "2"));

    ASSERT_TRUE(InternetEndBrowserSession());
    EXPECT_EQ(getCookie("http://session.test/").text, "kept=1");
    EXPECT_EQ(getCookie(server.url("/session/account")).error, ERROR_NO_MORE_ITEMS);
    ASSERT_TRUE(fetch(server.port(), "/session/account"));
    // InternetGetCookie does not give out the HttpOnly cookie, so only a real request can show
    // that it was removed as well.
    EXPECT_EQ(server.lastCookieHeader(), "");
}

} // namespace
