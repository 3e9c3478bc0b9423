#include "httpkit/clUrlParser.h"

#include <gtest/gtest.h>

namespace {
struct ParsedUrl {
    const char *url;
    TclUrlType type;
    const char *host;
    int port;
    const char *userName;
    const char *password;
    const char *path;
    const char *absolutePath;
    const char *absoluteUri;
};

std::string text(const QString &AValue) {
    return AValue.toStdString();
}
} // namespace

TEST(UrlParser, SplitsUrlsIntoTheirParts) {
    const ParsedUrl cases[] = {
        {"http://example.com", utHTTP, "example.com", 80, "", "", "/", "/", "http://example.com/"},
        {"https://User:p%40ss@Host.Example:8443/a/b.mp3?x=1&y=%20#top", utHTTPS, "host.example", 8443, "User",
         "p@ss", "/a/b.mp3", "/a/b.mp3?x=1&y=%20", "https://host.example:8443/a/b.mp3?x=1&y=%20#top"},
        {"HTTP://example.com:80/x?", utHTTP, "example.com", 80, "", "", "/x", "/x", "http://example.com/x"},
        {"https://example.com?q=1", utHTTPS, "example.com", 443, "", "", "/", "/?q=1",
         "https://example.com/?q=1"},
        {"ftp://anon@ftp.example.org/pub/file.bin", utFTP, "ftp.example.org", 21, "anon", "", "/pub/file.bin",
         "/pub/file.bin", "ftp://ftp.example.org/pub/file.bin"},
        {"gopher://g.example/1/menu", utGOPHER, "g.example", 70, "", "", "/1/menu", "/1/menu",
         "gopher://g.example/1/menu"},
        {"http://[::1]:8081/x", utHTTP, "[::1]", 8081, "", "", "/x", "/x", "http://[::1]:8081/x"},
        {"file:///tmp/a b.txt", utFILE, "", 0, "", "", "/tmp/a%20b.txt", "/tmp/a%20b.txt",
         "file:///tmp/a%20b.txt"},
        {"mailto:someone@example.com", utMAILTO, "", 0, "", "", "someone@example.com", "someone@example.com",
         "mailto:someone@example.com"},
        {"news:comp.lang.c++", utNEWS, "", 0, "", "", "comp.lang.c++", "comp.lang.c++", "news:comp.lang.c++"},
        {"vortlane://h/x", utUnknown, "h", 0, "", "", "/x", "/x", "vortlane://h/x"},
        // Only what may not stand raw is encoded: the URL's own escapes stay as they are.
        {"http://127.0.0.1:8080/音乐 01.m4a?t=%E4%B8%AD 文", utHTTP, "127.0.0.1", 8080, "", "",
         "/%E9%9F%B3%E4%B9%90%2001.m4a", "/%E9%9F%B3%E4%B9%90%2001.m4a?t=%E4%B8%AD%20%E6%96%87",
         "http://127.0.0.1:8080/%E9%9F%B3%E4%B9%90%2001.m4a?t=%E4%B8%AD%20%E6%96%87"},
        {"http://h/100%/a%2fb/{x}", utHTTP, "h", 80, "", "", "/100%25/a%2fb/%7Bx%7D", "/100%25/a%2fb/%7Bx%7D",
         "http://h/100%25/a%2fb/%7Bx%7D"},
        {"http://例子.测试/", utHTTP, "xn--fsqu00a.xn--0zwm56d", 80, "", "", "/", "/",
         "http://xn--fsqu00a.xn--0zwm56d/"},
    };
    for (const ParsedUrl &c : cases) {
        SCOPED_TRACE(c.url);
        TclUrlParser parser;
        EXPECT_TRUE(parser.Parse(QString::fromUtf8(c.url)));
        EXPECT_EQ(parser.UrlType(), c.type);
        EXPECT_EQ(text(parser.Host()), c.host);
        EXPECT_EQ(parser.Port(), c.port);
        EXPECT_EQ(text(parser.UserName()), c.userName);
        EXPECT_EQ(text(parser.Password()), c.password);
        EXPECT_EQ(text(parser.Path()), c.path);
        EXPECT_EQ(text(parser.AbsolutePath()), c.absolutePath);
        EXPECT_EQ(text(parser.AbsoluteUri()), c.absoluteUri);
    }
}

TEST(UrlParser, TextsThatAreNoUrlLeaveEverythingEmpty) {
    const char *const cases[] = {"",
                                 "album 123",
                                 "/relative/path",
                                 "://host/",
                                 "1http://h",
                                 "http://",
                                 "http:///path",
                                 "http://host:99999/",
                                 "http://host:0/",
                                 "http://host:8a/",
                                 "http://host:+80/",
                                 "http://bad host/"};
    for (const char *url : cases) {
        SCOPED_TRACE(url);
        TclUrlParser parser;
        parser.Parse(QStringLiteral("http://user:pw@previous.example/x"));
        EXPECT_FALSE(parser.Parse(QString::fromUtf8(url)));
        EXPECT_TRUE(parser.AbsoluteUri().isEmpty());
        EXPECT_TRUE(parser.Host().isEmpty());
        EXPECT_TRUE(parser.UserName().isEmpty());
        EXPECT_EQ(parser.UrlType(), utUnknown);
    }
}

TEST(UrlParser, HandlersMayChangeCredentialsAndPort) {
    TclUrlParser parser;
    ASSERT_TRUE(parser.Parse(QStringLiteral("http://example.com/a")));
    parser.SetUserName(QStringLiteral("user"));
    parser.SetPassword(QStringLiteral("secret"));
    parser.SetPort(8080);
    parser.SetPort(70000); // out of range: ignored
    parser.SetPort(-1);

    TclUrlParser copy;
    copy.Assign(parser);
    EXPECT_EQ(copy.UserName(), QStringLiteral("user"));
    EXPECT_EQ(copy.Password(), QStringLiteral("secret"));
    EXPECT_EQ(copy.Port(), 8080);
    // The password never shows in the URL text.
    EXPECT_EQ(copy.AbsoluteUri(), QStringLiteral("http://example.com:8080/a"));
}
