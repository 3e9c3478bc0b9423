// URLs whose authority holds more than a host and one port (after an IPv6 host in brackets), found by
// fuzzing the parser: they are refused as a URL that does not parse, rather than handed on with the rest of
// the authority in the host.

#include "httpkit/clUrlParser.h"

#include <gtest/gtest.h>

namespace {

class UrlParserAuthority : public ::testing::TestWithParam<const char *> {};

} // namespace

TEST_P(UrlParserAuthority, AnAuthorityWithMoreThanOnePortIsRefused) {
    TclUrlParser parser;
    EXPECT_FALSE(parser.Parse(QString::fromUtf8(GetParam()))) << parser.Host().toStdString();
    EXPECT_TRUE(parser.AbsoluteUri().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Urls, UrlParserAuthority,
                         ::testing::Values("http://[::1]:80:80/x", "http://[::1]:::::/x", "p://[::1]::/x",
                                           "http://host:80:81/x"));
