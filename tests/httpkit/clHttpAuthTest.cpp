/*
 * Checks that a user name, a password and a server's challenges become the value of a Basic
 * authorization, or a refusal. The return value tells whether a challenge could be answered, and
 * the text comes back through the last argument.
 */
#include "httpkit/clHttpAuth.h"

#include <gtest/gtest.h>

// The name and password are joined by a colon and Base64-encoded, so two empty strings still give
// ":" and thus "Og==".
TEST(HttpAuthorization, AnswersABasicChallenge) {
    struct Case {
        const char *challenge;
        const char *userName;
        const char *password;
        bool authorized;
        const char *value;
    } cases[] = {
        {"Basic", "Aladdin", "open sesame", true, "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"basic realm=\"proxy\"", "test", "123\xC2\xA3", true, "Basic dGVzdDoxMjPCow=="}, // UTF-8 password
        {"Basic", "", "", true, "Basic Og=="},
        {"Digest realm=\"x\"", "user", "pw", false, ""},
        {"Basic", "user:name", "pw", false, ""}, // Basic cannot carry a colon in the user name
    };
    TclUrlParser url;
    url.Parse(QStringLiteral("http://example.com/"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.challenge);
        // Starts filled, so that the refused rows show the value being emptied.
        QString value = QStringLiteral("left over");
        EXPECT_EQ(TclHttpAuthorization::Authorize(
                      url, QString(), QString::fromUtf8(c.userName), QString::fromUtf8(c.password),
                      QStringList{QString::fromUtf8(c.challenge)}, nullptr, value),
                  c.authorized);
        EXPECT_EQ(value.toStdString(), c.value);
    }
}

// An unsupported scheme in front must not end the search; "u:p" encodes to "dTpw".
TEST(HttpAuthorization, FindsBasicAmongSeveralChallenges) {
    QString value;
    EXPECT_TRUE(TclHttpAuthorization::Authorize(
        TclUrlParser(), QString(), QStringLiteral("u"), QStringLiteral("p"),
        {QStringLiteral("Negotiate"), QStringLiteral("BASIC realm=r")}, nullptr, value));
    EXPECT_EQ(value, QStringLiteral("Basic dTpw"));
}
