// The download threader on a resource past 4 GiB: sizes and positions must keep all 64 bits on the way from
// the server's headers to the file. nginx serves a sparse file, so the test needs no real 4 GiB of disk.

#include "transfer/clDownLoadThreader.h"
#include "transfer/clFileStream.h"

#include "support/nginxTestServer.h"
#include "threaderRecorder.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The part fetched further down starts 100 bytes into this block and takes 5000, so it and the one
// extra byte its range names end by offset 5100, well inside the 8192 known bytes.
constexpr qsizetype knownBytesCount = 8 * 1024;

const QByteArray &knownBytes() {
    static const QByteArray bytes = patternBytes(knownBytesCount);
    return bytes;
}

// The parameter is the resource's size; the known bytes lie near its end.
class DownLoadThreaderLargeResource : public ::testing::TestWithParam<qint64> {
protected:
    void SetUp() override {
        if (!NginxTestServer::isAvailable())
            GTEST_SKIP() << NginxTestServer::missingMessage().toStdString();
        ASSERT_TRUE(FServedFolder.isValid());
        ASSERT_TRUE(FLocalFolder.isValid());
        QFile resource(FServedFolder.filePath(QStringLiteral("large.bin")));
        ASSERT_TRUE(resource.open(QIODevice::WriteOnly));
        ASSERT_TRUE(resource.resize(largeSize)); // sparse: only the known bytes take room
        ASSERT_TRUE(resource.seek(knownBytesAt));
        ASSERT_EQ(resource.write(knownBytes()), knownBytesCount);
        // Closing flushes what QFile still buffers, so the server started next reads the known
        // bytes and not a hole.
        resource.close();
        FNginx = std::make_unique<NginxTestServer>(FServedFolder.path());
        ASSERT_TRUE(FNginx->isRunning()) << FNginx->error().toStdString();
    }

    QString url() const { return QString::fromStdString(FNginx->url("/large.bin")); }

    const qint64 largeSize = GetParam();
    // Must stay after largeSize, as members are initialized in declaration order. For the size of
    // 4 GiB + 5 MiB (4300210176) the known bytes start at 4300197888, already past 4 GiB, and end
    // 4 KiB before the resource does.
    const qint64 knownBytesAt = largeSize - 12 * 1024;
    QTemporaryDir FServedFolder;
    QTemporaryDir FLocalFolder;
    // Declared after the folders and so destroyed before them: the server goes first, then the
    // folder it serves.
    std::unique_ptr<NginxTestServer> FNginx;
};

} // namespace

TEST_P(DownLoadThreaderLargeResource, TheInformationJobReportsTheWholeSizeAndRandomAccess) {
    TclDownLoadThreader threader(url(), nullptr, true);
    threader.SetTimeOut(30000);
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    ASSERT_EQ(recorder.infos.size(), 1u);
    EXPECT_EQ(recorder.infos[0].size, largeSize);
    EXPECT_TRUE(recorder.infos[0].allowsRandomAccess);
    ASSERT_NE(threader.ResourceInfo(), nullptr);
    EXPECT_EQ(threader.ResourceInfo()->Size(), largeSize);
    EXPECT_TRUE(threader.ResourceInfo()->AllowsRandomAccess());
}

TEST_P(DownLoadThreaderLargeResource, APartPastFourGibibytesLandsAtItsPositionInTheFile) {
    const qint64 partStart = knownBytesAt + 100;
    const qint64 partLength = 5000;
    TclFileStream file(FLocalFolder.filePath(QStringLiteral("large.part")), fmCreate);
    TclResourceInfo info;
    info.SetSize(largeSize);
    info.SetAllowsRandomAccess(true);
    TclDownLoadThreader threader(url(), &file, false);
    threader.SetResourceInfo(&info);
    threader.SetResourcePos(partStart);
    threader.SetBytesToProceed(partLength);
    threader.SetBatchSize(1024);
    threader.SetTryCount(1);
    threader.SetTimeOut(30000);
    // The range's end is inclusive, so it names one byte more than the part's 5000. The size check
    // on the file below shows that this byte is not stored.
    EXPECT_EQ(threader.RangeHeader(),
              QStringLiteral("Range: bytes=%1-%2").arg(partStart).arg(partStart + partLength));
    ThreaderRecorder recorder(threader);
    runToEnd(threader);

    EXPECT_EQ(threader.Status(), psSuccess);
    EXPECT_TRUE(recorder.errors.empty());
    ASSERT_FALSE(recorder.positions.empty());
    // With batches of 1024 the 5000 bytes come as four full batches and one of 904. Positions are
    // absolute in the resource and name the end of a batch, so a value cut to 32 bits would show
    // in the first report.
    EXPECT_EQ(recorder.positions.front(), partStart + 1024);
    EXPECT_EQ(recorder.positions.back(), partStart + partLength);
    const QByteArray expected = knownBytes().mid(100, partLength);
    EXPECT_TRUE(recorder.data == expected);

    // Written at its place past 4 GiB, and nothing after the part.
    EXPECT_EQ(file.Size(), partStart + partLength);
    QByteArray written(partLength, '\0');
    file.SetPosition(partStart);
    ASSERT_EQ(file.Read(written.data(), partLength), partLength);
    EXPECT_TRUE(written == expected);
}

// Cut to 32 bits the first size would read as 5 MiB, a plausible but wrong number, and the second
// as 32 one bits, which is -1 when signed.
INSTANTIATE_TEST_SUITE_P(PastFourGibibytes, DownLoadThreaderLargeResource,
                         ::testing::Values((qint64(4) << 30) + (5 << 20), (qint64(8) << 30) - 1));
