#include "httpkit/clGzipInflate.h"

#include "support/gzipTestData.h"

#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace {
// Bytes that do not compress, so that the compressed body spans several read buffers.
QByteArray randomBytes(qsizetype ASize, unsigned ASeed) {
    std::mt19937 generator(ASeed);
    QByteArray result(ASize, '\0');
    for (char &byte : result)
        byte = static_cast<char>(generator() & 0xFF);
    return result;
}

// Text that compresses about a thousandfold, so that one read buffer inflates into many write buffers.
QByteArray repetitiveText(qsizetype ASize) {
    QByteArray result;
    while (result.size() < ASize)
        result += "Vortlane track listing line, again and again. ";
    result.truncate(ASize);
    return result;
}

// What zlib itself makes of ABody given all the room it wants: everything before a damage or the cut end.
QByteArray inflatedPrefix(const QByteArray &ABody, qsizetype AMaxSize) {
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    QByteArray result(AMaxSize, '\0');
    pointStreamAt(stream, ABody, result);
    inflate(&stream, Z_SYNC_FLUSH);
    result.resize(static_cast<qsizetype>(stream.total_out));
    inflateEnd(&stream);
    return result;
}

QString systemText(int AErrorCode) {
    return QString::fromLocal8Bit(std::strerror(AErrorCode));
}

class GzipInflate : public ::testing::Test {
protected:
    QString path(const QString &AName) const { return FDir.filePath(AName); }

    QString writeFile(const QString &AName, const QByteArray &AContents) const {
        QFile file(path(AName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(AContents), AContents.size());
        return file.fileName();
    }

    static QByteArray readFile(const QString &AFileName) {
        QFile file(AFileName);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << AFileName.toStdString();
        return file.readAll();
    }

    QTemporaryDir FDir;
};
} // namespace

TEST_F(GzipInflate, InflatesWholeBodiesAndEveryMember) {
    const QByteArray random = randomBytes(300 * 1024, 1);
    const QByteArray text = repetitiveText(5 * 1024 * 1024 + 17);
    const QByteArray small = QByteArrayLiteral("\xE9\x9F\xB3 a short member");
    struct Case {
        const char *label;
        QByteArray body;
        QByteArray inflated;
    } cases[] = {
        {"incompressible", gzipMember(random), random},
        {"highly compressible", gzipMember(text), text},
        {"empty member", gzipMember(QByteArray()), QByteArray()},
        {"empty file", QByteArray(), QByteArray()},
        {"two members", gzipMember(small) + gzipMember(random), small + random},
        {"three members, an empty one between",
         gzipMember(text) + gzipMember(QByteArray()) + gzipMember(small), text + small},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString source = writeFile(QStringLiteral("body.gz~"), c.body);
        // A longer file left from before is truncated.
        const QString destination = writeFile(QStringLiteral("body"), randomBytes(6 * 1024 * 1024, 2));
        QString error = QStringLiteral("left over");
        EXPECT_TRUE(InflateGzipFile(source, destination, error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(readFile(destination) == c.inflated);
    }
}

TEST_F(GzipInflate, ADamagedBodyKeepsWhatCameBeforeTheDamage) {
    const QByteArray first = randomBytes(200 * 1024, 3);
    const QByteArray second = repetitiveText(100 * 1024);
    const QByteArray firstBody = gzipMember(first);
    ASSERT_GT(inflatedPrefix(firstBody.left(firstBody.size() / 2), first.size()).size(), 64 * 1024);
    QByteArray badChecksum = firstBody;
    badChecksum[badChecksum.size() - 8] = static_cast<char>(badChecksum[badChecksum.size() - 8] ^ 0xFF);
    QByteArray badSecondHeader = gzipMember(second);
    badSecondHeader[0] = 'X';
    struct Case {
        const char *label;
        QByteArray body;
        QByteArray kept;
    } cases[] = {
        {"wrong checksum", badChecksum, first},
        {"second member without a gzip header", firstBody + badSecondHeader, first},
        {"garbage after a member", firstBody + QByteArray(100, '\0'), first},
        {"not gzip at all", repetitiveText(1000), QByteArray()},
        {"cut in the middle", firstBody.left(firstBody.size() / 2),
         inflatedPrefix(firstBody.left(firstBody.size() / 2), first.size())},
        {"cut before the checksum", firstBody.left(firstBody.size() - 8), first},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString source = writeFile(QStringLiteral("damaged.gz~"), c.body);
        const QString destination = path(QStringLiteral("damaged"));
        QString error;
        EXPECT_TRUE(InflateGzipFile(source, destination, error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        const QByteArray inflated = readFile(destination);
        EXPECT_EQ(inflated.size(), c.kept.size());
        EXPECT_TRUE(inflated == c.kept);
    }
}

TEST_F(GzipInflate, AFileThatCannotBeOpenedReadOrWrittenFailsWithTheSystemsText) {
    // Small enough to sit in a write buffer until the file is closed, were the destination buffered.
    const QString body = writeFile(QStringLiteral("body.gz~"), gzipMember(QByteArrayLiteral("a short body")));
    const QString missingSource = path(QStringLiteral("missing.gz~"));
    const QString notCreated = path(QStringLiteral("not created.mp3"));
    const QString inMissingFolder = path(QStringLiteral("no such folder/track.mp3"));
    struct Case {
        const char *label;
        QString source;
        QString destination;
        QString error;
    } cases[] = {
        {"missing source", missingSource, notCreated,
         QStringLiteral("Cannot open \"%1\": %2").arg(missingSource, systemText(ENOENT))},
        {"destination in a missing folder", body, inMissingFolder,
         QStringLiteral("Cannot create \"%1\": %2").arg(inMissingFolder, systemText(ENOENT))},
        {"full disk", body, QStringLiteral("/dev/full"),
         QStringLiteral("Cannot write \"/dev/full\": %1").arg(systemText(ENOSPC))},
        // Reading this process's memory at offset 0, which is never mapped, fails with an I/O error.
        {"unreadable source", QStringLiteral("/proc/self/mem"), path(QStringLiteral("from memory.mp3")),
         QStringLiteral("Cannot read \"/proc/self/mem\": %1").arg(systemText(EIO))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        EXPECT_FALSE(InflateGzipFile(c.source, c.destination, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(QFile::exists(notCreated));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("no such folder"))));
}

TEST_F(GzipInflate, ACutBodyKeepsAllThatItsBytesHold) {
    // About a thousandfold compression: each few dozen bytes of the body fill a write buffer, so the cuts
    // below also fall where the body ends just as zlib has filled the output and still holds more of it.
    const QByteArray data(1024 * 1024, 'a');
    const QByteArray body = gzipMember(data);
    ASSERT_GT(body.size(), 256);
    const QString destination = path(QStringLiteral("cut"));
    for (qsizetype cut = 0; cut <= 256; ++cut) {
        SCOPED_TRACE(cut);
        const QByteArray cutBody = body.left(cut);
        QString error;
        EXPECT_TRUE(InflateGzipFile(writeFile(QStringLiteral("cut.gz~"), cutBody), destination, error));
        const QByteArray inflated = readFile(destination);
        EXPECT_EQ(inflated.size(), inflatedPrefix(cutBody, data.size()).size());
        EXPECT_TRUE(data.startsWith(inflated));
    }
}
