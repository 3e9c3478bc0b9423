#include "httpkit/clProxySettings.h"
#include "httpkit/clCertificate.h"

#include <gtest/gtest.h>

TEST(ProxySettings, StartEmptyAndIgnorePortsOutOfRange) {
    TclHttpProxySettings http;
    EXPECT_EQ(http.AuthorizationType(), atAutoDetect);
    EXPECT_TRUE(http.Server().isEmpty());
    EXPECT_EQ(http.Port(), 8080);
    TclFtpProxySettings ftp;
    EXPECT_EQ(ftp.ProxyType(), ptNone);
    EXPECT_EQ(ftp.Port(), 21);

    for (const int port : {-1, 65536}) {
        http.SetPort(port);
        ftp.SetPort(port);
    }
    EXPECT_EQ(http.Port(), 8080);
    EXPECT_EQ(ftp.Port(), 21);

    http.SetServer(QStringLiteral("proxy.example"));
    http.SetPort(3128);
    http.SetAuthorizationType(atBasic);
    http.SetUserName(QStringLiteral("u"));
    http.SetPassword(QStringLiteral("p"));
    TclHttpProxySettings copy;
    copy.Assign(http);
    EXPECT_EQ(copy, http);
}

TEST(CertificateVerifyFlags, AreASetOfChecks) {
    TclCertificateVerifyFlags flags;
    EXPECT_TRUE(flags.IsEmpty());
    flags.Include(cfIgnoreUnknownAuthority);
    flags.Include(cfIgnoreDateInvalid);
    flags.Exclude(cfIgnoreDateInvalid);
    EXPECT_TRUE(flags.Contains(cfIgnoreUnknownAuthority));
    EXPECT_FALSE(flags.Contains(cfIgnoreDateInvalid));
    EXPECT_FALSE(flags.Contains(cfIgnoreCommonNameInvalid));
    EXPECT_EQ(flags, TclCertificateVerifyFlags({cfIgnoreUnknownAuthority}));
}
