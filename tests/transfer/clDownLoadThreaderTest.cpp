// The download threader against real loopback servers, well-behaved and misbehaving.

#include "transfer/clDownLoadThreader.h"
#include "transfer/clMemoryStream.h"

#include "rawHttpServer.h"
#include "support/ftpTestServer.h"
#include "support/servedResource.h"
#include "threaderRecorder.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <vector>

namespace {

// The canned headers in this file spell this size out, as in "bytes 1000-1500/5000" and "bytes
// 0-4999/5000", so a change here has to be made there too.
constexpr qsizetype resourceSize = 5000;

// Built on first use and shared by the tests and the server handlers. The marker checks rely on
// the pattern holding no 'x'; otherwise an untouched place could pass for a written one.
const QByteArray &content() {
    static const QByteArray bytes = patternBytes(resourceSize);
    return bytes;
}

std::string contentSlice(qint64 AFirst, qint64 ACount) {
    return content().mid(AFirst, ACount).toStdString();
}

// A stream of the resource's size filled with a byte the content never holds, so untouched places show.
struct MarkedStream {
    // The stream gets its full size before a threader runs, so a test can compare the bytes before
    // and after a part with the marks they started as.
    MarkedStream() {
        stream.SetSize(resourceSize);
        const QByteArray marks(resourceSize, 'x');
        stream.SetPosition(0);
        stream.Write(marks.constData(), marks.size());
    }
    QByteArray bytes(qint64 AFirst, qint64 ACount) const { return stream.Memory().mid(AFirst, ACount); }
    TclMemoryStream stream;
};

// The "first-last" of a request's Range header, empty when it has none.
std::string rangeOf(const std::string &ARequest) {
    // The line break on both sides ties the match to a whole header line. The last number may be
    // missing, so "0-" is found as well, while a suffix range such as "-500" does not match and
    // counts as no range.
    static const std::regex pattern("\r\nRange: bytes=([0-9]+-[0-9]*)\r\n", std::regex::icase);
    std::smatch match;
    return std::regex_search(ARequest, match, pattern) ? match[1].str() : std::string();
}

// The first and last byte of a "first-[last]" range, the last clamped to a resource of ASize bytes.
std::pair<qint64, qint64> rangeBounds(const std::string &ARange, qint64 ASize) {
    qint64 first = 0;
    // A last byte that stays negative stands for an open end and becomes the resource's last byte.
    // A last byte past the end is pulled back: "200000-400000" on 400000 bytes gives 200000 and
    // 399999.
    qint64 last = -1;
    (void)parseByteRange("bytes=" + ARange, first, last);
    return {first, last < 0 ? ASize - 1 : std::min(last, ASize - 1)};
}

// Both texts are lowered because header names ignore case, and the leading line break keeps the
// search at the start of a line. It is a prefix match: "X-Album: 42" would also be found in a line
// "X-Album: 421". The cast to unsigned char is needed because tolower is undefined for negative
// values.
bool hasHeader(const std::string &ARequest, const std::string &ANamePrefix) {
    std::string lower = ARequest;
    std::string prefix = "\r\n" + ANamePrefix;
    for (std::string *text : {&lower, &prefix})
        for (char &c : *text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(prefix) != std::string::npos;
}

// A correct answer to the range a request asks for, clamped to the resource, or the whole resource.
std::string servedAnswer(const std::string &ARequest, const QByteArray &AResource = content()) {
    const std::string range = rangeOf(ARequest);
    const qint64 size = AResource.size();
    if (range.empty())
        return RawHttpServer::answer("200 OK",
                                     "Content-Type: audio/mpeg\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                                         std::to_string(size) + "\r\n",
                                     AResource.toStdString());
    // Both ends are inclusive, hence the + 1 in the length: 1000-1500 is answered with 501 bytes.
    // The clamped last byte also goes into Content-Range, so the header and the body agree when
    // the request reaches past the end.
    const auto [first, last] = rangeBounds(range, size);
    return RawHttpServer::answer("206 Partial Content",
                                 "Content-Type: audio/mpeg\r\nContent-Range: bytes " + std::to_string(first) +
                                     "-" + std::to_string(last) + "/" + std::to_string(size) +
                                     "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n",
                                 AResource.mid(first, last - first + 1).toStdString());
}

// What an information request would have found out. A part given this record can go straight to
// its data request, which is why the tests that use it can count requests exactly.
TclResourceInfo knownResource() {
    TclResourceInfo info;
    info.SetSize(resourceSize);
    info.SetAllowsRandomAccess(true);
    return info;
}

// The record is handed over by address, so the tests declare it before the threader and it
// outlives the run. A length of -1 means no bound and 0 means nothing left to fetch. ATryCount
// counts all attempts, so 2 allows one retry. With batches of 128 a part of 500 bytes is three
// full batches and one of 116.
void configurePart(TclDownLoadThreader &AThreader, TclResourceInfo &AInfo, qint64 APosition, qint64 ALength,
                   qint32 ATryCount) {
    AThreader.SetResourceInfo(&AInfo);
    AThreader.SetResourcePos(APosition);
    AThreader.SetBytesToProceed(ALength);
    AThreader.SetTryCount(ATryCount);
    AThreader.SetReconnectAfter(100);
    AThreader.SetTimeOut(5000);
    AThreader.SetBatchSize(128);
}

// The first answer to a part at 1000 of 500 bytes, which the threader must not take as the part.
struct FaultyFirstAnswer {
    const char *name;
    // A function and not a ready string, so the table below can be set up at program start without
    // building the content; the answer is made when a request comes in.
    std::string (*answer)();
    // The range the retry asks for: where the part stopped.
    const char *retriedRange;
};

// Without a Content-Length the end of the connection is a regular end of the body, so the transfer
// itself looks complete. The missing bytes show only when the threader compares the 300 it got
// with the 500 it wanted.
std::string shortBodyUntilClose() {
    return RawHttpServer::answer("206 Partial Content",
                                 "Content-Type: audio/mpeg\r\nContent-Range: bytes 1000-1500/5000\r\n",
                                 contentSlice(1000, 300));
}

// The same 300 bytes, but here the header promises 501, so the transfer already ends short at the
// HTTP level and the failure comes in another way than above.
std::string shortBodyBelowItsLength() {
    return RawHttpServer::answer("206 Partial Content",
                                 "Content-Type: audio/mpeg\r\nContent-Range: bytes 1000-1500/5000\r\n"
                                 "Content-Length: 501\r\n",
                                 contentSlice(1000, 300));
}

// The request made up here has no Range line, so servedAnswer takes its 200 branch with all 5000
// bytes. Written from 1000 on, that body would put the resource's first bytes in the part's place.
std::string wholeResourceForARange() {
    return servedAnswer("GET / HTTP/1.1\r\n\r\n");
}

// The length is just what was asked for, so only the start named in Content-Range gives the answer
// away. The marks before 1000 and the content check at 1000 show whether its bytes were used.
std::string rangeFromTheWrongStart() {
    return RawHttpServer::answer("206 Partial Content",
                                 "Content-Type: audio/mpeg\r\nContent-Range: bytes 0-500/5000\r\n"
                                 "Content-Length: 501\r\n",
                                 contentSlice(0, 501));
}

// The bytes sent are the right ones for the range; only the total of 6000 contradicts the 5000 in
// the record. That stands for a resource that changed between the requests, whose parts must not
// be mixed.
std::string rangeOfAResourceOfAnotherSize() {
    return RawHttpServer::answer("206 Partial Content",
                                 "Content-Type: audio/mpeg\r\nContent-Range: bytes 1000-1500/6000\r\n"
                                 "Content-Length: 501\r\n",
                                 contentSlice(1000, 501));
}

// Short bodies leave 300 good bytes, so the retry goes on at 1300. The range's end is again start
// plus 500, hence 1800, and the threader has to stop at 1500 by itself. The other three answers
// are refused before anything counts, so the retry repeats 1000-1500.
const FaultyFirstAnswer faultyAnswers[] = {
    {"ShortBodyUntilClose", shortBodyUntilClose, "1300-1800"},
    {"ShortBodyBelowItsLength", shortBodyBelowItsLength, "1300-1800"},
    {"WholeResourceForARange", wholeResourceForARange, "1000-1500"},
    {"RangeFromTheWrongStart", rangeFromTheWrongStart, "1000-1500"},
    {"RangeOfAResourceOfAnotherSize", rangeOfAResourceOfAnotherSize, "1000-1500"},
};

std::string faultyAnswerName(const ::testing::TestParamInfo<FaultyFirstAnswer> &AInfo) {
    return AInfo.param.name;
}

} // namespace

// With the last constructor argument true the threader only fetches the information and needs no
// stream. The name it reports is the path of the URL with its slash, as the answer has no
// Content-Disposition, and no position is reported because no data is passed on.
TEST(DownLoadThreader, TheInformationJobAsksOnceAndFetchesNoData) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    TclDownLoadThreader threader(QString::fromStdString(server.url("/track.mp3")), nullptr, true);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(recorder.infos.size(), 1u);
    EXPECT_EQ(recorder.infos[0].size, resourceSize);
    EXPECT_EQ(recorder.infos[0].name, QStringLiteral("/track.mp3"));
    EXPECT_TRUE(recorder.positions.empty());
}

TEST(DownLoadThreader, TheInformationJobAsksFromTheFirstByteAndTakesTheSizeTheAnswerNamesForTheResource) {
    // One scripted server per case: what it answers, the size the threader must conclude, and how
    // its requests must look.
    struct Case {
        const char *name;
        std::vector<std::string> answers; // to the first request and, where there is one, the second
        qint64 size;
        bool askedAgainPlain;   // a second request, without a range
        qint64 firstPartAt = 0; // where the download's first part goes on
        // The open range "0-" asks for everything from the first byte on, so one answer can tell
        // both the size and whether ranges are honoured.
        std::string asked = "0-";
    };
    // Builds an answer whose body has exactly the promised length, so no case fails for a broken
    // transfer. The letters in it don't matter, since these tests look at the headers' effect
    // only. An empty AContentRange leaves that line out.
    const auto headers = [](const std::string &AStatus, const std::string &AContentRange, qint64 ALength) {
        return RawHttpServer::answer(
            AStatus,
            "Content-Type: audio/mpeg\r\nDate: Tue, 15 Dec 2026 10:00:00 GMT\r\n" +
                (AContentRange.empty() ? "" : "Content-Range: " + AContentRange + "\r\n") +
                "Content-Length: " + std::to_string(ALength) + "\r\n",
            std::string(static_cast<size_t>(ALength), 'a'));
    };
    // The size is the number after the slash, not the body's length: "bytes 0-999/5000" with 1000
    // bytes gives 5000. A "*" there means unknown and gives 0, and a 200 falls back on
    // Content-Length. An empty resource has no byte 0, so the range earns a 416 and the question
    // is repeated without one.
    const std::vector<Case> cases = {
        {"the whole as a range", {headers("206 Partial Content", "bytes 0-4999/5000", 5000)}, 5000, false},
        {"less than asked", {headers("206 Partial Content", "bytes 0-999/5000", 1000)}, 5000, false},
        {"of unknown size", {headers("206 Partial Content", "bytes 0-999/*", 1000)}, 0, false},
        {"the range ignored", {headers("200 OK", "", 5000)}, 5000, false},
        {"an empty resource",
         {headers("416 Range Not Satisfiable", "bytes */0", 0), headers("200 OK", "", 0)},
         0,
         true},
        // Its body would flow unread into the connection's buffers: only one byte is asked for.
        {"for a first part that goes on at byte 1000",
         {headers("206 Partial Content", "bytes 0-0/5000", 1)},
         5000,
         false,
         1000,
         "0-0"},
    };
    for (const Case &scenario : cases) {
        SCOPED_TRACE(scenario.name);
        // Requests beyond the script get its last answer again. Without the clamp at() would throw
        // in the server's handler; this way a surplus request is caught by the count check below.
        RawHttpServer server([&scenario](const std::string &, int AIndex) {
            return scenario.answers.at(
                std::min<size_t>(static_cast<size_t>(AIndex), scenario.answers.size() - 1));
        });
        TclDownLoadThreader threader(QString::fromStdString(server.url("/track.mp3")), nullptr, true);
        // A position other than 0 is what turns the question from "0-" into "0-0"; the scenario's
        // size then comes from the total after the slash, as the body is a single byte.
        threader.SetResourcePos(scenario.firstPartAt);
        ThreaderRecorder recorder(threader);
        runToEnd(threader);

        EXPECT_EQ(threader.Status(), psSuccess);
        const std::vector<std::string> requests = server.requests();
        // Fatal on purpose: the lines below index into the requests, which is valid only when the
        // count is right.
        ASSERT_EQ(requests.size(), scenario.askedAgainPlain ? 2u : 1u);
        EXPECT_EQ(rangeOf(requests[0]), scenario.asked);
        if (scenario.askedAgainPlain) {
            EXPECT_EQ(rangeOf(requests[1]), "");
        }
        ASSERT_EQ(recorder.infos.size(), 1u);
        EXPECT_EQ(recorder.infos[0].size, scenario.size);
    }
}

// Both threaders write to one stream, which gets its full size first so that either half can
// arrive before the other. The stream, lock and record are declared before the threaders and so
// outlive them.
TEST(DownLoadThreader, TwoPartsWrittenAtOnceLandAtTheirOwnPositions) {
    const QByteArray large = patternBytes(400000);
    RawHttpServer server(
        [&large](const std::string &ARequest, int) { return servedAnswer(ARequest, large); });
    TclMemoryStream stream;
    stream.SetSize(large.size());
    std::mutex streamLock;
    TclResourceInfo info;
    info.SetSize(large.size());
    const QString url = QString::fromStdString(server.url("/large"));
    TclDownLoadThreader first(url, &stream, false);
    TclDownLoadThreader second(url, &stream, false);
    // The halves are 200000 bytes each. The second part's range is 200000-400000, whose end lies
    // one past the last byte, so this also covers a request the server has to clamp.
    const qint64 half = large.size() / 2;
    configurePart(first, info, 0, half, 1);
    configurePart(second, info, half, large.size() - half, 1);
    // Both parts need the same mutex. Moving the stream's position and writing are two steps, and
    // if the other part moved the position in between, the bytes would land in its half.
    first.SetDataAccessor(&streamLock);
    second.SetDataAccessor(&streamLock);
    ThreaderRecorder firstRecorder(first);
    ThreaderRecorder secondRecorder(second);
    // Both runs are started before either is waited for; waiting after the first start would run
    // the parts one after the other and test nothing about sharing.
    first.Perform();
    second.Perform();
    first.Wait();
    second.Wait();

    EXPECT_EQ(first.Status(), psSuccess);
    EXPECT_EQ(second.Status(), psSuccess);
    EXPECT_TRUE(stream.Memory() == large);
    EXPECT_EQ(firstRecorder.positions.back(), half);
    EXPECT_EQ(secondRecorder.positions.back(), large.size());
}

TEST(DownLoadThreader, APartAsksForItsRangeAndWritesOnlyItsBytes) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 1000, 500, 1);
    // The inclusive end makes the server send 501 bytes for a part of 500. The mark still standing
    // at 1500 proves that the extra byte was dropped.
    EXPECT_EQ(threader.RangeHeader(), QStringLiteral("Range: bytes=1000-1500"));
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(rangeOf(server.requests()[0]), "1000-1500");
    EXPECT_EQ(marked.bytes(1000, 500), content().mid(1000, 500));
    EXPECT_EQ(marked.bytes(0, 1000), QByteArray(1000, 'x'));
    EXPECT_EQ(marked.bytes(1500, resourceSize - 1500), QByteArray(resourceSize - 1500, 'x'));
    // Positions are offsets in the resource, not counts within the part, so the last report of a
    // part at 1000 with 500 bytes is 1500.
    EXPECT_EQ(recorder.positions.back(), 1500);
    EXPECT_EQ(recorder.batchesWithoutTerminator, 0);
}

class DownLoadThreaderFaultyAnswer : public ::testing::TestWithParam<FaultyFirstAnswer> {};

TEST_P(DownLoadThreaderFaultyAnswer, FailsTheAttemptAndTheRetryCompletesThePartInPlace) {
    const FaultyFirstAnswer faulty = GetParam();
    // Only the first request gets the faulty answer. The retry is served by the range it really
    // asks for, so a wrong range would bring wrong bytes and not just a wrong header.
    RawHttpServer server([faulty](const std::string &ARequest, int AIndex) {
        return AIndex == 0 ? faulty.answer() : servedAnswer(ARequest);
    });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 1000, 500, 2);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    // An attempt that is followed by a retry is not reported as an error; the error event is left
    // for the part's final failure.
    EXPECT_TRUE(recorder.errors.empty());
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(rangeOf(requests[0]), "1000-1500");
    EXPECT_EQ(rangeOf(requests[1]), GetParam().retriedRange);
    EXPECT_EQ(marked.bytes(1000, 500), content().mid(1000, 500));
    EXPECT_EQ(marked.bytes(0, 1000), QByteArray(1000, 'x'));
    EXPECT_EQ(marked.bytes(1500, resourceSize - 1500), QByteArray(resourceSize - 1500, 'x'));
    EXPECT_EQ(recorder.positions.back(), 1500);
}

// The server repeats the fault for any request, and the single try leaves no room for recovery, so
// this shows what the stream holds after a failure.
TEST_P(DownLoadThreaderFaultyAnswer, WithoutATryLeftThePartFailsAndNothingLandsOutsideIt) {
    const FaultyFirstAnswer faulty = GetParam();
    RawHttpServer server([faulty](const std::string &, int) { return faulty.answer(); });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 1000, 500, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_FALSE(recorder.errors[0].text.isEmpty());
    EXPECT_NE(recorder.errors[0].code, 0);
    // Whatever was written is the part's own content at its own place.
    const QByteArray part = marked.bytes(1000, 500);
    // Both outcomes are allowed for each byte: the short bodies may leave up to 300 bytes of
    // content, while the refused answers leave marks. What must not appear is a byte from another
    // place in the resource.
    for (qsizetype i = 0; i < part.size(); ++i) {
        if (part[i] != 'x') {
            ASSERT_EQ(part[i], content()[1000 + i]) << "at " << 1000 + i;
        }
    }
    EXPECT_EQ(marked.bytes(0, 1000), QByteArray(1000, 'x'));
    EXPECT_EQ(marked.bytes(1500, resourceSize - 1500), QByteArray(resourceSize - 1500, 'x'));
}

// The name function turns each table entry's name into part of the test's name, so names in the
// table must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, DownLoadThreaderFaultyAnswer, ::testing::ValuesIn(faultyAnswers),
                         faultyAnswerName);

// The text counts against the part's 500 bytes, not the 501 that the inclusive range asks for, so
// the number matches what the caller set.
TEST(DownLoadThreader, AShortAnswerIsReportedWithTheBytesItLacked) {
    RawHttpServer server([](const std::string &, int) { return shortBodyUntilClose(); });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 1000, 500, 1);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastError(),
              QStringLiteral("The answer ended after 300 of the 500 bytes of the part"));
}

TEST(DownLoadThreader, AKeptConnectionAsksForTheRangeOfTheCurrentRun) {
    RawHttpServer server([](const std::string &ARequest, int AIndex) {
        return AIndex == 0 ? shortBodyUntilClose() : servedAnswer(ARequest);
    });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 1000, 500, 2);
    // With the connection kept, settings of the first run could survive into the second. A
    // leftover range would ask for 1000-1500 again and put the bytes of 1000 at 1300; the expected
    // "1300-1800" rules that out.
    threader.SetKeepConnection(true);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(rangeOf(requests[1]), "1300-1800");
    EXPECT_EQ(marked.bytes(1000, 500), content().mid(1000, 500));
}

// A write that stores fewer bytes than given, as on a full disk.
class FullDiskStream : public TclMemoryStream {
public:
    // The stream stores half of each write, so a batch of 128 puts down 64 and returns that. The
    // error code is set after the base class has written, so that call cannot replace it. The
    // lower count is the sign of failure and the code gives the reason.
    qint64 Write(const void *ABuffer, qint64 ACount) override {
        const qint64 stored = TclMemoryStream::Write(ABuffer, ACount / 2);
        SetLastErrorCode(ENOSPC);
        return stored;
    }
};

TEST(DownLoadThreader, AShortWriteFailsWithTheSystemsText) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    FullDiskStream stream;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &stream, false);
    configurePart(threader, info, 0, resourceSize, 1);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), ENOSPC);
    // The expected text is taken from strerror at run time, as its wording depends on the system
    // and its locale.
    EXPECT_TRUE(threader.LastError().contains(QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << threader.LastError().toStdString();
    // The batch that was not stored is not reported as done.
    EXPECT_TRUE(recorder.positions.empty());
}

// A disk that is full once: the write that crosses AFullAt stores the bytes before it and fails.
class FullOnceStream : public TclMemoryStream {
public:
    explicit FullOnceStream(qint64 AFullAt) : FFullAt(AFullAt) {}
    qint64 Write(const void *ABuffer, qint64 ACount) override {
        // A negative FFullAt means the disk has already failed once and takes everything from then
        // on. Before that, a write that ends at or below the limit passes whole. With a limit of
        // 3000, a write of 128 bytes at 2944 would end at 3072, so it stores 56 bytes and fails.
        if (FFullAt < 0 || Position() + ACount <= FFullAt)
            return TclMemoryStream::Write(ABuffer, ACount);
        const qint64 stored = TclMemoryStream::Write(ABuffer, FFullAt - Position());
        // Disarmed only after the stored count has been computed from it, and before returning, so
        // that the retry's writes go through.
        FFullAt = -1;
        SetLastErrorCode(ENOSPC);
        return stored;
    }

private:
    qint64 FFullAt;
};

// Blocks are stored a batch at a time: a batch the disk refuses is neither reported nor counted, and the
// retry asks again from its first byte, so the part completes without a gap or a byte reported twice.
TEST(DownLoadThreader, ABatchThatCannotBeStoredIsFetchedAgainByTheRetry) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    // The limit of 3000 is no multiple of the 128-byte batch, so the disk fills up in the middle
    // of a batch and leaves part of it in the stream. The retry has to overwrite those bytes.
    FullOnceStream stream(3000);
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &stream, false);
    configurePart(threader, info, 0, resourceSize, 2);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_EQ(stream.Memory(), content());
    EXPECT_EQ(recorder.data, content());
    qint64 reportedEnd = 0;
    for (size_t i = 0; i < recorder.positions.size(); ++i) {
        // A report's position minus its size is where the batch began, and that must be where the
        // report before ended. A gap or a batch reported twice breaks the chain, also across the
        // retry.
        EXPECT_EQ(recorder.positions[i] - recorder.sizes[i], reportedEnd) << "report " << i;
        reportedEnd = recorder.positions[i];
    }
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The conversion stops at the dash, so a range "2944-7944" yields 2944. Without a Range line
    // the text would be empty and stoll would throw, which fails the test as well.
    const qint64 retryStart = std::stoll(rangeOf(requests[1]));
    EXPECT_LE(retryStart, 3000);
    // The retry may start at 0 or at the end of a batch reported exactly once. Any other start
    // would mean that the threader counted bytes it had not reported.
    EXPECT_TRUE(retryStart == 0 || std::ranges::count(recorder.positions, retryStart) == 1) << retryStart;
}

TEST(DownLoadThreader, APartWithoutBoundCountsAgainFromZeroWhenItRunsAgain) {
    // The first answer promises 5000 bytes and sends 2000, which fails the first attempt after
    // some data has been written and counted. The second try then gets the whole resource.
    RawHttpServer server([](const std::string &ARequest, int AIndex) {
        if (AIndex == 0)
            return RawHttpServer::answer(
                "200 OK",
                "Content-Type: audio/mpeg\r\nContent-Length: " + std::to_string(resourceSize) + "\r\n",
                contentSlice(0, 2000));
        return servedAnswer(ARequest);
    });
    MarkedStream marked;
    TclResourceInfo info;
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    // Started past 0, as an unbounded part resumed by its owner would be.
    configurePart(threader, info, 3000, -1, 2);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    // Without a bound no range is sent, so each answer starts at byte 0 whatever position was set.
    // That is why counting has to restart there: going on from 3000 would end at 8000, past the
    // resource, and the check on the positions would catch it.
    for (const auto &request : server.requests())
        EXPECT_FALSE(hasHeader(request, "Range:"));
    ASSERT_FALSE(recorder.positions.empty());
    for (const qint64 position : recorder.positions)
        EXPECT_LE(position, resourceSize);
    EXPECT_EQ(recorder.positions.back(), resourceSize);
    EXPECT_TRUE(marked.stream.Memory() == content());
}

// There is nothing to store here, so the reports alone carry the data to the owner. The 5000 bytes
// in batches of 2000 make two full ones and a rest of 1000, which has to be reported too.
TEST(DownLoadThreader, WithoutAStreamEveryBatchIsStillReported) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    TclResourceInfo info;
    TclDownLoadThreader threader(QString::fromStdString(server.url()), nullptr, false);
    configurePart(threader, info, 0, -1, 1);
    // Must come after configurePart, which sets batches of 128.
    threader.SetBatchSize(2000);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_EQ(recorder.sizes, (std::vector<qint32>{2000, 2000, 1000}));
    EXPECT_EQ(recorder.positions, (std::vector<qint64>{2000, 4000, 5000}));
    EXPECT_TRUE(recorder.data == content());
    EXPECT_EQ(recorder.batchesWithoutTerminator, 0);
}

// The threader reads ahead of the reports' handling: a stop from a report ends the reading within the few
// blocks already read, each of which is written and reported.
TEST(DownLoadThreader, AStopFromABlockReportEndsTheReadingSoon) {
    const QByteArray large = patternBytes(4 * 1024 * 1024);
    RawHttpServer server(
        [&large](const std::string &ARequest, int) { return servedAnswer(ARequest, large); });
    TclMemoryStream stream;
    stream.SetSize(large.size());
    TclResourceInfo info;
    info.SetSize(large.size());
    TclDownLoadThreader threader(QString::fromStdString(server.url("/large")), &stream, false);
    configurePart(threader, info, 0, large.size(), 3);
    ThreaderRecorder recorder(threader);
    // The recorder's handler is copied before it is replaced, so the new one can pass each report
    // on and then stop. The copy outlives the run, which is why the lambda may hold it by
    // reference.
    const TclOnDataItemProceed record = threader.OnDataItemProceed;
    threader.OnDataItemProceed = [&record](TclCustomThreader *ASender, TclResourceInfo *AInfo,
                                           qint64 APosition, const char *AData, qint32 ASize) {
        record(ASender, AInfo, APosition, AData, ASize);
        // Called from every report, also those that arrive after the first stop, so stopping
        // repeatedly must do no harm.
        ASender->Stop();
    };
    runToEnd(threader);

    // Three tries were allowed, yet a stop counts neither as a failure to retry nor as an error to
    // report.
    EXPECT_EQ(threader.Status(), psTerminated);
    EXPECT_TRUE(recorder.errors.empty());
    ASSERT_FALSE(recorder.positions.empty());
    for (size_t i = 0; i < recorder.positions.size(); ++i)
        ASSERT_EQ(recorder.positions[i], qint64(i + 1) * 128);
    const qint64 reported = recorder.positions.back();
    // A loose limit, since how far the reading gets ahead depends on timing: an eighth of 4 MiB is
    // 512 KiB, or 4096 batches. It shows that the rest of the resource was not read.
    EXPECT_LT(reported, large.size() / 8);
    EXPECT_TRUE(recorder.data == large.left(reported));
    EXPECT_TRUE(stream.Memory().left(reported) == large.left(reported));
}

// A handler's exception reaches the threader although the report did not hold it up: the part fails with it.
TEST(DownLoadThreader, AReportHandlersExceptionFailsThePart) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    configurePart(threader, info, 0, resourceSize, 3);
    ThreaderRecorder recorder(threader);
    // Takes the place of the recorder's data handler; its handler for errors stays and collects
    // the failure checked below.
    threader.OnDataItemProceed = [](TclCustomThreader *, TclResourceInfo *, qint64 APosition, const char *,
                                    qint32) {
        // The third batch ends at 384, so two reports succeed before the exception, and more data
        // may already be read when it is thrown.
        if (APosition == 3 * 128)
            throw std::runtime_error("the row is gone");
    };
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psFailed);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0].text, QStringLiteral("the row is gone"));
    // Two tries are left, but a failure in the owner's handler is not the server's, and asking
    // again would only run into the same handler.
    EXPECT_EQ(server.requests().size(), 1u) << "no run again for a handler's failure";
}

TEST(DownLoadThreader, ContentHeaderLinesGoWithNeitherRequest) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    // No record is set, so the threader first asks for the information itself and then for the
    // data. That makes the two requests counted below, and both must carry the owner's header
    // lines.
    TclDownLoadThreader threader(QString::fromStdString(server.url()), nullptr, false);
    threader.SetRequestHeader({QStringLiteral("Content-Type: text/plain"), QStringLiteral("X-Album: 42")});
    threader.SetTryCount(1);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    // The Content-Type line is gone from the threader's own list as well, not just left out when
    // sending.
    EXPECT_EQ(threader.RequestHeader(), QStringList{QStringLiteral("X-Album: 42")});
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string &request : requests) {
        EXPECT_TRUE(hasHeader(request, "X-Album: 42")) << request;
        EXPECT_FALSE(hasHeader(request, "Content-Type")) << request;
    }
}

// A length of 0 is a part that is already complete, unlike -1, which has no bound. The run must
// succeed without touching the network, as a range for nothing cannot be written.
TEST(DownLoadThreader, ANothingLeftPartMakesNoDataRequest) {
    RawHttpServer server([](const std::string &ARequest, int) { return servedAnswer(ARequest); });
    TclResourceInfo info = knownResource();
    TclDownLoadThreader threader(QString::fromStdString(server.url()), nullptr, false);
    configurePart(threader, info, 1000, 0, 1);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_TRUE(server.requests().empty());
}

TEST(DownLoadThreaderFtp, APartAfterTheFirstByteIsFilledFromItsOwnStart) {
    if (!FtpTestServer::isAvailable())
        GTEST_SKIP() << FtpTestServer::missingMessage().toStdString();
    FtpTestServer ftp;
    ASSERT_TRUE(ftp.isRunning()) << ftp.error().toStdString();
    // A name with a blank and Chinese text travels percent-encoded in the URL and plain to the server.
    QFile file(ftp.rootFolder() + QStringLiteral("/曲目 track.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content());
    // Closing flushes the content to the disk before the FTP server is asked for it.
    file.close();
    // The URL is given with the blank and the Chinese text as they are, so the encoding is left to
    // the threader. The first arg call fills %1 and %2 together and leaves %3 for the port.
    const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/曲目 track.bin")
                            .arg(ftp.userName(), ftp.password())
                            .arg(ftp.port());

    struct FtpCase {
        qint64 position;
        qint64 length;
    };
    TclDownLoadThreader information(url, nullptr, true);
    information.SetPassiveFTPMode(true);
    ThreaderRecorder informationRecorder(information);
    runToEnd(information);
    EXPECT_EQ(information.Status(), psSuccess) << information.LastError().toStdString();
    ASSERT_EQ(informationRecorder.infos.size(), 1u);
    EXPECT_EQ(informationRecorder.infos[0].size, resourceSize);
    // Over FTP the job does learn the size but reports no random access, unlike the HTTP answers
    // above.
    EXPECT_FALSE(informationRecorder.infos[0].allowsRandomAccess);

    // The first part has no bound and takes the whole file; the second starts at 1000 and its 4000
    // bytes reach exactly to the end at 5000. Both therefore finish at the same last position.
    for (const FtpCase part : {FtpCase{0, -1}, FtpCase{1000, 4000}}) {
        SCOPED_TRACE(part.position);
        MarkedStream marked;
        // The record is the prepared one, not what the information job found: it allows random
        // access, so the part at 1000 is tried from its own start.
        TclResourceInfo info = knownResource();
        TclDownLoadThreader threader(url, &marked.stream, false);
        configurePart(threader, info, part.position, part.length, 1);
        threader.SetPassiveFTPMode(true);
        ThreaderRecorder recorder(threader);
        runToEnd(threader);

        EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
        EXPECT_EQ(marked.bytes(part.position, resourceSize - part.position),
                  content().mid(part.position, resourceSize - part.position));
        // For the part at 0 both sides are empty and the check holds trivially; for the one at
        // 1000 it shows that the file's beginning was not written there or before it.
        EXPECT_EQ(marked.bytes(0, part.position), QByteArray(part.position, 'x'));
        EXPECT_EQ(recorder.positions.back(), resourceSize);
    }
}

namespace {

// An answer to a part's range that tells the parts apart: its status text and file name carry the part's
// number.
std::string numberedPartAnswer(const std::string &ARequest, qint64 APartSize) {
    const std::string range = rangeOf(ARequest);
    const auto [first, last] = rangeBounds(range, resourceSize);
    const std::string part = std::to_string(first / APartSize);
    return RawHttpServer::answer(
        "206 Part " + part,
        "Content-Type: audio/mpeg\r\nContent-Disposition: attachment; filename=\"part" + part +
            ".mp3\"\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(resourceSize) + "\r\nContent-Length: " + std::to_string(last - first + 1) + "\r\n",
        contentSlice(first, last - first + 1));
}

} // namespace

// Whether the parts take the information from their data answers (no information request before).
class DownLoadThreaderSharedRecord : public ::testing::TestWithParam<bool> {};

// Ten threaders run at once with one owner's record. Each must hand its handler a record of its
// own answer, and after the runs the owner's record must hold what it held before.
TEST_P(DownLoadThreaderSharedRecord, TenPartsReportTheirOwnAnswersAndLeaveTheOwnersRecordWhole) {
    constexpr int parts = 10;
    // The size has to divide evenly: ten parts of 500 cover the 5000 bytes, while a remainder
    // would leave marks at the end and fail the comparison with the content.
    constexpr qint64 partSize = resourceSize / parts;
    RawHttpServer server(
        [](const std::string &ARequest, int) { return numberedPartAnswer(ARequest, partSize); });
    MarkedStream marked;
    std::mutex streamLock;
    TclResourceInfo owner = knownResource();
    std::vector<std::unique_ptr<TclDownLoadThreader>> threaders;
    std::vector<QString> mismatches; // touched on the main thread only, where the events run
    for (int part = 0; part < parts; ++part) {
        auto threader = std::make_unique<TclDownLoadThreader>(QString::fromStdString(server.url()),
                                                              &marked.stream, false);
        configurePart(*threader, owner, part * partSize, partSize, 1);
        threader->SetDataAccessor(&streamLock);
        // When true, the file name has to come from the data answer, as there is no other source
        // for it. When false, the handler below checks only the status and leaves the file name
        // out.
        threader->SetDoNotGetResourceInfo(GetParam());
        const QString statusText = QStringLiteral("Part %1").arg(part);
        const QString fileName = QStringLiteral("part%1.mp3").arg(part);
        // The two texts are captured by copy because they end with each turn of the loop, while
        // the handler runs later. The record and the list of mismatches live until the test's end
        // and can be held by reference.
        threader->OnDataItemProceed = [&, statusText, fileName](TclCustomThreader *, TclResourceInfo *AInfo,
                                                                qint64, const char *, qint32) {
            // The comparison with the owner's address catches a threader that passes on the shared
            // record. The status text would then name whichever part had written last.
            if (!AInfo || AInfo == &owner || AInfo->StatusText() != statusText ||
                AInfo->StatusCode() != 206 || (GetParam() && !AInfo->ContentDisposition().contains(fileName)))
                mismatches.push_back(statusText);
        };
        threaders.push_back(std::move(threader));
    }
    // All ten are started before the first wait, so their answers overlap and a shared record
    // would be overwritten while others still use it.
    for (auto &threader : threaders)
        threader->Perform();
    for (auto &threader : threaders) {
        threader->Wait();
        EXPECT_EQ(threader->Status(), psSuccess) << threader->LastError().toStdString();
    }

    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(mismatches.empty()) << mismatches.front().toStdString();
    EXPECT_TRUE(marked.stream.Memory() == content());
    EXPECT_EQ(owner.Size(), resourceSize);
    EXPECT_TRUE(owner.AllowsRandomAccess());
    // A status of 0 and empty texts are the state of a record that no answer has filled in, while
    // the size and random access set by the owner are kept.
    EXPECT_EQ(owner.StatusCode(), 0);
    EXPECT_TRUE(owner.StatusText().isEmpty());
    EXPECT_TRUE(owner.Name().isEmpty());
    EXPECT_TRUE(owner.ContentDisposition().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(InformationFrom, DownLoadThreaderSharedRecord, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &AInfo) {
                             return std::string(AInfo.param ? "DataAnswers" : "Owner");
                         });

// Pairs what the information said about the encoding with what the data answer says, and whether
// the part may be written.
struct EncodingCase {
    const char *name;
    // Goes into the owner's record as if an information request had found it. The deflate case
    // shows that it stands for gzip and not for just any encoding.
    bool recordedCompressed;
    const char *answerEncoding; // none: the answer has no Content-Encoding line
    bool accepted;
};

class DownLoadThreaderEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(DownLoadThreaderEncoding, APartIsWrittenOnlyWhenItsAnswerIsEncodedAsTheInformationSaid) {
    const EncodingCase encodingCase = GetParam();
    RawHttpServer server([encodingCase](const std::string &, int) {
        const std::string encoding = encodingCase.answerEncoding ? std::string("Content-Encoding: ") +
                                                                       encodingCase.answerEncoding + "\r\n"
                                                                 : std::string();
        // The body is plain content whatever the header claims, so the accepted gzip case also
        // shows that the bytes are stored as they arrive and not unpacked.
        return RawHttpServer::answer("206 Partial Content",
                                     "Content-Type: audio/mpeg\r\n" + encoding +
                                         "Content-Range: bytes 1000-1500/5000\r\nContent-Length: 501\r\n",
                                     contentSlice(1000, 501));
    });
    MarkedStream marked;
    TclResourceInfo info = knownResource();
    info.SetCompressed(encodingCase.recordedCompressed);
    TclDownLoadThreader threader(QString::fromStdString(server.url()), &marked.stream, false);
    // Two tries, so that a refused answer is asked for once more; the server gives the same one
    // again, and the part fails after exactly two requests.
    configurePart(threader, info, 1000, 500, 2);
    runToEnd(threader);

    if (encodingCase.accepted) {
        EXPECT_EQ(threader.Status(), psSuccess) << threader.LastError().toStdString();
        EXPECT_EQ(marked.bytes(1000, 500), content().mid(1000, 500));
        return;
    }
    EXPECT_EQ(threader.Status(), psFailed);
    EXPECT_EQ(threader.LastErrorCode(), 12152);
    EXPECT_TRUE(threader.LastError().contains(QStringLiteral("information request reported")))
        << threader.LastError().toStdString();
    EXPECT_EQ(server.requests().size(), 2u);
    // The encoding is judged before the first byte is stored, so not one mark is gone after two
    // refused answers.
    EXPECT_EQ(marked.bytes(0, resourceSize), QByteArray(resourceSize, 'x'));
}

// A missing line and "identity" both count as plain. The two accepted cases are those where record
// and answer agree; the other three differ in one direction or the other, or in the kind of
// compression.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownLoadThreaderEncoding,
    ::testing::Values(EncodingCase{"GzipAnswerToAPlainResource", false, "gzip", false},
                      EncodingCase{"PlainAnswerToAGzipResource", true, nullptr, false},
                      EncodingCase{"DeflateAnswerToAGzipResource", true, "deflate", false},
                      EncodingCase{"GzipAnswerToAGzipResource", true, "gzip", true},
                      EncodingCase{"IdentityAnswerToAPlainResource", false, "identity", true}),
    [](const ::testing::TestParamInfo<EncodingCase> &AInfo) { return std::string(AInfo.param.name); });

namespace {

// Used both as the threaders' timeout and as the test's own wait in milliseconds. It is long so
// that a slow machine doesn't end a request that is held back on purpose.
constexpr qint32 generousWait = 30000;

// The path of a request's first line.
std::string pathOf(const std::string &ARequest) {
    const size_t start = ARequest.find(' ') + 1;
    return ARequest.substr(start, ARequest.find(' ', start) - start);
}

// Each resource of a server is its own pattern, offset by its name, so that bytes of another resource show.
QByteArray resourceOf(const std::string &APath) {
    QByteArray bytes = patternBytes(3000 + static_cast<qsizetype>(APath.size()) * 100);
    for (char &byte : bytes)
        byte = static_cast<char>(byte + APath.back());
    return bytes;
}

// The server is only pointed to, so it has to outlive the list of parts.
struct SharedPart {
    RawHttpServer *server;
    std::string path;
};

} // namespace

class DownLoadThreaderSharedConnection : public ::testing::TestWithParam<bool> {};

TEST_P(DownLoadThreaderSharedConnection, FivePartsOfResourcesOnTwoServersLandByteExact) {
    const auto serve = [](const std::string &ARequest, int) {
        return servedAnswer(ARequest, resourceOf(pathOf(ARequest)));
    };
    RawHttpServer first(serve);
    RawHttpServer second(serve);
    const std::vector<SharedPart> parts{
        {&first, "/a"}, {&second, "/b"}, {&first, "/cc"}, {&second, "/dd"}, {&first, "/eee"}};
    // Declared outside the rounds so that it outlives the threaders of both, and what the first
    // round leaves on it is there for the second.
    TclInternetConnection shared;
    const bool keepConnection = GetParam();
    // Two rounds: on a kept connection the second reuses what the first returned.
    for (int round = 0; round < 2; ++round) {
        // Streams and records come before the threaders, so they are destroyed after them. They
        // are held by pointer because the threaders get their addresses, which would change if the
        // vectors moved the objects themselves while growing.
        std::vector<std::unique_ptr<TclMemoryStream>> streams;
        std::vector<std::unique_ptr<TclResourceInfo>> infos;
        std::vector<std::unique_ptr<TclDownLoadThreader>> threaders;
        for (const SharedPart &part : parts) {
            const QByteArray expected = resourceOf(part.path);
            streams.push_back(std::make_unique<TclMemoryStream>());
            streams.back()->SetSize(expected.size());
            infos.push_back(std::make_unique<TclResourceInfo>());
            infos.back()->SetSize(expected.size());
            threaders.push_back(std::make_unique<TclDownLoadThreader>(
                QString::fromStdString(part.server->url(part.path)), streams.back().get(), false));
            configurePart(*threaders.back(), *infos.back(), 0, expected.size(), 1);
            threaders.back()->SetConnection(&shared);
            threaders.back()->SetKeepConnection(keepConnection);
        }
        // All five start before the first wait, so parts for two different servers use the shared
        // connection at the same time. An answer handed to the wrong part would show in its bytes
        // or its size.
        for (const auto &threader : threaders)
            threader->Perform();
        for (const auto &threader : threaders)
            threader->Wait();
        for (size_t index = 0; index < parts.size(); ++index) {
            EXPECT_EQ(threaders[index]->Status(), psSuccess)
                << parts[index].path << ": " << threaders[index]->LastError().toStdString();
            EXPECT_TRUE(streams[index]->Memory() == resourceOf(parts[index].path)) << parts[index].path;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeptOrNot, DownLoadThreaderSharedConnection, ::testing::Bool());

TEST(DownLoadThreaderSharedConnection, StoppingOneThreaderLeavesTheOtherOnTheConnectionRunning) {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    int dataRequests = 0;
    // Data requests (those with a range) are held until released; every part reaches its read first.
    RawHttpServer server([&](const std::string &ARequest, int) {
        if (!rangeOf(ARequest).empty()) {
            std::unique_lock guard(lock);
            ++dataRequests;
            changed.notify_all();
            changed.wait(guard, [&] { return released; });
        }
        return servedAnswer(ARequest, resourceOf(pathOf(ARequest)));
    });
    TclInternetConnection shared;
    const QByteArray expected = resourceOf("/kept");
    TclMemoryStream stoppedStream;
    TclMemoryStream runningStream;
    TclResourceInfo stoppedInfo;
    TclResourceInfo runningInfo;
    TclThreaderInstance<TclDownLoadThreader> stopped(QString::fromStdString(server.url("/stopped")),
                                                     &stoppedStream, false);
    TclThreaderInstance<TclDownLoadThreader> running(QString::fromStdString(server.url("/kept")),
                                                     &runningStream, false);
    for (auto [threader, info] : {std::pair{&stopped, &stoppedInfo}, std::pair{&running, &runningInfo}}) {
        info->SetSize(expected.size());
        // A second try: a stop that cuts a call short on the last try fails the part instead.
        configurePart(*threader, *info, 0, 1000, 2);
        threader->SetTimeOut(generousWait);
        threader->SetConnection(&shared);
    }
    stopped.Perform();
    running.Perform();
    {
        // No event handler is set: the threaders need no dispatching meanwhile.
        std::unique_lock guard(lock);
        // Stopping only makes sense once both requests are at the server; an earlier stop could
        // end a threader before it ever used the connection. The time limit keeps a request that
        // does not come from blocking the test for good.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::milliseconds(generousWait),
                                     [&] { return dataRequests == 2; }));
    }
    // Both answers are still held back here, so the wait can end only if the stop cuts a waiting
    // read short. The other threader is in the same state on the same connection and must not be
    // cut off with it.
    stopped.Stop();
    stopped.Wait();
    {
        // The flag is changed under the lock, so a handler cannot check it and then miss the
        // notification before it starts waiting.
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();
    running.Wait();

    EXPECT_EQ(stopped.Status(), psTerminated)
        << int(stopped.Status()) << " " << stopped.LastError().toStdString();
    EXPECT_EQ(running.Status(), psSuccess) << running.LastError().toStdString();
    // The part covers the first 1000 bytes of a resource of 3500, so only these are compared.
    EXPECT_TRUE(runningStream.Memory().left(1000) == expected.left(1000));
}
