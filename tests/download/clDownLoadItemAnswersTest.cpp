// Answers that look like a finished download but are not the resource: each must end the item failed with
// its reason, never as a success, and the bytes that came stay on disk.

#include "download/clDownLoadItem.h"
#include "download/clMultiDownLoader.h"

#include "downloadFixture.h"
#include "inet/clWinInet.h"
#include "support/gzipTestData.h"
#include "transfer/rawHttpServer.h"

#include <QFile>

namespace {

const QByteArray &resource() {
    static const QByteArray bytes = patternContent(40000);
    return bytes;
}

bool isRangeRequest(const std::string &ARequest) {
    return ARequest.find("Range: bytes=") != std::string::npos;
}

// An answer with the headers of the resource and ABody.
std::string resourceAnswer(const std::string &AStatusLine, const std::string &AExtraHeaders,
                           const QByteArray &ABody) {
    return RawHttpServer::answer(AStatusLine,
                                 "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nETag: \"1\"\r\n"
                                 "Content-Length: " +
                                     std::to_string(ABody.size()) + "\r\n" + AExtraHeaders,
                                 ABody.toStdString());
}

// The information request is answered properly; every range request with AStatusLine and the whole
// resource.
std::string wholeResourceToRanges(const std::string &ARequest, const std::string &AStatusLine) {
    if (!isRangeRequest(ARequest))
        return resourceAnswer("200 OK", "", resource());
    return resourceAnswer(AStatusLine, "", resource());
}

// Every request is answered with ABody labelled as gzip.
std::string gzipLabelled(const QByteArray &ABody) {
    return resourceAnswer("200 OK", "Content-Encoding: gzip\r\n", ABody);
}

QByteArray gzipWithWrongChecksum() {
    QByteArray body = gzipMember(resource());
    body[body.size() - 8] = static_cast<char>(body[body.size() - 8] ^ 0xFF);
    return body;
}

struct AnswerCase {
    const char *name;
    std::string (*answer)(const std::string &ARequest, int AIndex);
    // The scheme the item's URL is given, in place of http.
    const char *scheme;
    // What the item's error holds, and its code.
    const char *error;
    qint32 errorCode;
    // The bytes the tilde file keeps (gzip answers: all that came), else none.
    QByteArray (*keptInTilde)();
};

const AnswerCase answerCases[] = {
    {"GzipLabelOnPlainBytes", [](const std::string &, int) { return gzipLabelled(resource()); }, "http",
     "incorrect header check", 0, [] { return resource(); }},
    {"GzipCutShort",
     [](const std::string &, int) {
         const QByteArray body = gzipMember(resource());
         return gzipLabelled(body.left(body.size() / 2));
     },
     "http", "ends before its end", 0,
     [] {
         const QByteArray body = gzipMember(resource());
         return body.left(body.size() / 2);
     }},
    {"GzipWrongChecksum", [](const std::string &, int) { return gzipLabelled(gzipWithWrongChecksum()); },
     "http", "incorrect data check", 0, [] { return gzipWithWrongChecksum(); }},
    {"NonAuthoritativeToRanges",
     [](const std::string &ARequest, int) {
         return wholeResourceToRanges(ARequest, "203 Non-Authoritative Information");
     },
     "http", "status 203", static_cast<qint32>(ERROR_HTTP_INVALID_SERVER_RESPONSE), nullptr},
    {"OtherSuccessToRanges",
     [](const std::string &ARequest, int) { return wholeResourceToRanges(ARequest, "299 Whatever"); }, "http",
     "status 299", static_cast<qint32>(ERROR_HTTP_INVALID_SERVER_RESPONSE), nullptr},
    {"RedirectWithoutTargetToRanges",
     [](const std::string &ARequest, int) { return wholeResourceToRanges(ARequest, "300 Multiple Choices"); },
     "http", "status 300", static_cast<qint32>(ERROR_HTTP_INVALID_SERVER_RESPONSE), nullptr},
    {"SchemeNotFetched", [](const std::string &, int) { return resourceAnswer("200 OK", "", resource()); },
     "rtmp", "The URL scheme could not be recognized, or is not supported",
     static_cast<qint32>(ERROR_INTERNET_UNRECOGNIZED_SCHEME), nullptr},
};

void PrintTo(const AnswerCase &ACase, std::ostream *AOut) {
    *AOut << ACase.name;
}

class DownLoadItemAnswers : public ::testing::TestWithParam<AnswerCase> {};

} // namespace

TEST_P(DownLoadItemAnswers, EndFailedWithTheReasonAndKeepWhatCame) {
    const AnswerCase &c = GetParam();
    RawHttpServer server(c.answer);
    Downloads downloads;
    downloads.loader.SetTryCount(2);
    std::string url = server.url("/track.mp3");
    url.replace(0, url.find(':'), c.scheme);
    TclDownLoadItem *item = downloads.add(url, QStringLiteral("track.mp3"));
    item->SetThreadCount(2);
    item->Start();
    ASSERT_TRUE(downloads.waitUntilIdle());

    EXPECT_EQ(downloads.completions(item), 1);
    EXPECT_EQ(item->ResourceState().LastStatus(), psFailed)
        << QFile(item->LocalFile()).size() << " bytes in the file";
    ASSERT_GT(item->Errors().Count(), 0);
    const TclErrorItem &error = item->Errors().Items(item->Errors().Count() - 1);
    EXPECT_TRUE(error.Text.contains(QLatin1String(c.error))) << error.Text.toStdString();
    EXPECT_EQ(error.Code, c.errorCode);
    const QString tilde = item->LocalFile() + QLatin1Char('~');
    if (c.keptInTilde) {
        QFile kept(tilde);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the bytes that came stay on disk";
        EXPECT_TRUE(kept.readAll() == c.keptInTilde());
        EXPECT_FALSE(QFile::exists(item->LocalFile())) << "nothing that is not the server's data";
    } else {
        EXPECT_FALSE(QFile::exists(tilde));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, DownLoadItemAnswers, ::testing::ValuesIn(answerCases),
                         [](const ::testing::TestParamInfo<AnswerCase> &AInfo) {
                             return std::string(AInfo.param.name);
                         });
