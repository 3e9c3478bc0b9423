#include "httpkit/clUrlResolve.h"

#include <gtest/gtest.h>

namespace {
struct Resolution {
    const char *reference;
    const char *expected;
};
} // namespace

// The examples of RFC 3986, section 5.4, against its base URI.
TEST(UrlResolve, ResolvesTheNormalAndAbnormalExamplesOfTheStandard) {
    const char *base = "http://a/b/c/d;p?q";
    const Resolution cases[] = {
        // normal
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const Resolution &resolution : cases)
        EXPECT_EQ(ResolveUrlReference(QString::fromLatin1(base), QString::fromLatin1(resolution.reference)),
                  QString::fromLatin1(resolution.expected))
            << "reference \"" << resolution.reference << "\"";
}

TEST(UrlResolve, TakesTheLinksOfAPageAsABrowserDoes) {
    const Resolution cases[] = {
        {"  pics/a.png\n", "http://example.com/site/pics/a.png"},
        {"HTTP://Other.Example/x/../y", "HTTP://Other.Example/y"},
        {"https://example.com", "https://example.com"},
        {"../../../../etc/passwd", "http://example.com/etc/passwd"},
        {"/%2e%2e/secret", "http://example.com/%2e%2e/secret"},
        {"曲目 1.mp3", "http://example.com/site/曲目 1.mp3"},
    };
    for (const Resolution &resolution : cases)
        EXPECT_EQ(ResolveUrlReference(QStringLiteral("http://example.com/site/index.htm"),
                                      QString::fromUtf8(resolution.reference)),
                  QString::fromUtf8(resolution.expected))
            << "reference \"" << resolution.reference << "\"";
}

TEST(UrlResolve, ABaseWithAnAuthorityAndNoPathGetsTheRoot) {
    EXPECT_EQ(ResolveUrlReference(QStringLiteral("http://example.com"), QStringLiteral("page.htm")),
              QStringLiteral("http://example.com/page.htm"));
}
