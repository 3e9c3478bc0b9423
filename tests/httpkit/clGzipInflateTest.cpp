/*
 * Runs InflateGzipFile on real files and checks its result, its error text and what it leaves on
 * disk. The bodies are built in memory, whole or deliberately damaged, and written into a
 * temporary folder that belongs to the running test. A success must give exactly the expected
 * bytes; after a failure the tests look for leftovers, such as a partial output or a file created
 * through a link. Expected system errors are composed from errno values, so they match whatever
 * wording the machine uses. One test also lowers a limit of the whole process, which is why that
 * part is kept in a short scope.
 */
#include "httpkit/clGzipInflate.h"

#include "support/gzipTestData.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>

namespace {
// Bytes that do not compress, so that the compressed body spans several read buffers.
QByteArray randomBytes(qsizetype ASize, unsigned ASeed) {
    // The fixed seed makes the bytes the same in every run, so a failure can be repeated.
    std::mt19937 generator(ASeed);
    QByteArray result(ASize, '\0');
    for (char &byte : result)
        byte = static_cast<char>(generator() & 0xFF);
    return result;
}

// Text that compresses about a thousandfold, so that one read buffer inflates into many write buffers.
QByteArray repetitiveText(qsizetype ASize) {
    QByteArray result;
    // The loop may overshoot by part of a phrase; the truncation below brings the result to
    // exactly ASize.
    while (result.size() < ASize)
        result += "Vortlane track listing line, again and again. ";
    result.truncate(ASize);
    return result;
}

QString systemText(int AErrorCode) {
    return QString::fromLocal8Bit(std::strerror(AErrorCode));
}

// While it lives, no file of this process may grow: writes fail with EFBIG instead of raising SIGXFSZ.
class NoFileGrowth {
public:
    NoFileGrowth() {
        // The signal is ignored before the limit drops, because its default action ends the
        // process. The destructor goes the other way round: it lifts the limit first and only then
        // restores the handler.
        FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &FPrevious), 0);
        // Only the soft limit becomes 0. The hard limit keeps its value, since a process without
        // privileges could not raise it again and the destructor's restore would fail.
        const rlimit none{0, FPrevious.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    }
    ~NoFileGrowth() {
        (void)setrlimit(RLIMIT_FSIZE, &FPrevious);
        (void)std::signal(SIGXFSZ, FPreviousHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly while another object
    // still relies on them.
    NoFileGrowth(const NoFileGrowth &) = delete;
    NoFileGrowth &operator=(const NoFileGrowth &) = delete;

private:
    rlimit FPrevious{};
    void (*FPreviousHandler)(int) = nullptr;
};

// GoogleTest builds a new fixture for each test, so each starts with an empty folder of its own
// and the tests can reuse names such as body.gz~ without meeting each other's files.
class GzipInflate : public ::testing::Test {
protected:
    QString path(const QString &AName) const { return FDir.filePath(AName); }

    // Opening with WriteOnly truncates, so a loop may write the same name again for every case.
    // The QFile closes on return, which flushes it: the caller gets the path of a complete file.
    QString writeFile(const QString &AName, const QByteArray &AContents) const {
        QFile file(path(AName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(AContents), AContents.size());
        return file.fileName();
    }

    // A file that cannot be opened records a failure and reads as empty. A case that expects empty
    // output therefore still fails when the output is missing.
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
    // The extra 17 bytes keep the size off any multiple of a KiB, so the end of the text does not
    // coincide with the end of a buffer of whole KiB.
    const QByteArray text = repetitiveText(5 * 1024 * 1024 + 17);
    const QByteArray small = QByteArrayLiteral("\xE9\x9F\xB3 a short member");
    // A gzip file may hold several members in a row, and its content is their contents joined. A
    // file of no bytes counts as a success with an empty output, unlike a body that breaks off
    // after its first byte.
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
        const QString destination = path(QStringLiteral("body"));
        // Every case uses the same destination, and NewFile refuses one that exists, so the
        // previous case's output has to go first.
        QFile::remove(destination);
        // The text is filled beforehand to show that a success clears it and does not merely leave
        // it untouched.
        QString error = QStringLiteral("left over");
        EXPECT_TRUE(InflateGzipFile(source, destination, TclGzipTarget::NewFile, error));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of both arrays.
        EXPECT_TRUE(readFile(destination) == c.inflated);
    }
}

// Whatever stops the inflation before the end of a whole member fails it: the output, which is not the
// server's data, is removed, and the compressed file keeps every byte.
TEST_F(GzipInflate, ABodyThatIsNotWholeGzipFailsAndLeavesNoOutput) {
    const QByteArray first = randomBytes(200 * 1024, 3);
    const QByteArray second = repetitiveText(100 * 1024);
    const QByteArray firstBody = gzipMember(first);
    QByteArray badChecksum = firstBody;
    // A member ends with eight bytes: four of CRC-32, then four of the uncompressed length, low
    // byte first. Offset size - 8 is thus the first checksum byte, and the XOR guarantees that it
    // changes.
    badChecksum[badChecksum.size() - 8] = static_cast<char>(badChecksum[badChecksum.size() - 8] ^ 0xFF);
    QByteArray badLength = firstBody;
    // Offset size - 4 is the lowest byte of the length. Flipping its last bit makes the length
    // wrong by one while the checksum stays right, so only the length check can object.
    badLength[badLength.size() - 4] = static_cast<char>(badLength[badLength.size() - 4] ^ 0x01);
    QByteArray badSecondHeader = gzipMember(second);
    // The first byte of a member must be 0x1F. The member before this one is intact, so the
    // failure comes after good output has already been produced.
    badSecondHeader[0] = 'X';
    QByteArray badData = firstBody;
    for (qsizetype i = 100; i < 200; ++i)
        badData[i] = static_cast<char>(0xFF);
    // Cutting off the last 8 bytes leaves all the compressed data and loses just the trailer: even
    // then the body counts as incomplete. Zero bytes after a member are read as a bad header, not
    // accepted as padding.
    struct Case {
        const char *label;
        QByteArray body;
        const char *reason;
    } cases[] = {
        {"wrong checksum", badChecksum, "incorrect data check"},
        {"wrong length", badLength, "incorrect length check"},
        {"damaged data", badData, ""},
        {"second member without a gzip header", firstBody + badSecondHeader, "incorrect header check"},
        {"garbage after a member", firstBody + QByteArray(100, '\0'), "incorrect header check"},
        {"not gzip at all", repetitiveText(1000), "incorrect header check"},
        {"cut in the middle", firstBody.left(firstBody.size() / 2), "ends before its end"},
        {"cut before the checksum", firstBody.left(firstBody.size() - 8), "ends before its end"},
        {"cut in the second member", firstBody + gzipMember(second).left(30), "ends before its end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const QString source = writeFile(QStringLiteral("damaged.gz~"), c.body);
        const QString destination = path(QStringLiteral("damaged"));
        QString error;
        EXPECT_FALSE(InflateGzipFile(source, destination, TclGzipTarget::NewFile, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot inflate \"%1\": ").arg(source)))
            << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << error.toStdString();
        EXPECT_FALSE(QFile::exists(destination));
        // The damaged source must survive the failure unchanged.
        EXPECT_TRUE(readFile(source) == c.body);
    }
}

TEST_F(GzipInflate, ABodyThatInflatesFarBeyondItsSizeFails) {
    // 65 MiB of zeros compress to about 65 KiB: a thousandfold, over the limit's floor.
    const QByteArray zeros(65 * 1024 * 1024, '\0');
    const QString source = writeFile(QStringLiteral("bomb.gz~"), gzipMember(zeros));
    const QString destination = path(QStringLiteral("bomb"));
    QString error;
    EXPECT_FALSE(InflateGzipFile(source, destination, TclGzipTarget::NewFile, error));
    // The message names the floor, so that is the limit that stopped the 68157440 bytes. The 5 MiB
    // text of the first test compresses at a similar rate and passes, so a high ratio alone does
    // not fail a body.
    EXPECT_TRUE(error.contains(QStringLiteral("more than %1 bytes").arg(gzipInflatedSizeFloor)))
        << error.toStdString();
    EXPECT_FALSE(QFile::exists(destination));
}

// A link is never written through nor replaced; a regular file is replaced only when the caller says so.
TEST_F(GzipInflate, ALinkOrAFileAtTheDestinationIsLeftAloneUnlessAFileMayBeReplaced) {
    const QString source = writeFile(QStringLiteral("body.gz~"), gzipMember(QByteArrayLiteral("new data")));
    const QString target = writeFile(QStringLiteral("target"), QByteArrayLiteral("the user's file"));
    const QString existing = writeFile(QStringLiteral("existing"), QByteArrayLiteral("the user's file"));
    const QString link = path(QStringLiteral("link"));
    const QString dangling = path(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(target, link));
    // QFile::exists follows links and reports false for this one, so a check by existence would
    // take the name for free, and an ordinary create would make the file "nowhere" through it.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("nowhere")), dangling));
    // The pair of the regular file with ReplaceFile is absent here because it is the one that
    // succeeds; it is tested at the end.
    struct Case {
        QString destination;
        TclGzipTarget target;
    } refused[] = {{existing, TclGzipTarget::NewFile},
                   {link, TclGzipTarget::NewFile},
                   {dangling, TclGzipTarget::NewFile},
                   {link, TclGzipTarget::ReplaceFile},
                   {dangling, TclGzipTarget::ReplaceFile}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.destination.toStdString() +
                     (c.target == TclGzipTarget::NewFile ? ", new" : ", replace"));
        QString error;
        EXPECT_FALSE(InflateGzipFile(source, c.destination, c.target, error));
        EXPECT_EQ(error, QStringLiteral("Cannot create \"%1\": %2").arg(c.destination, systemText(EEXIST)));
    }
    EXPECT_TRUE(readFile(existing) == "the user's file");
    EXPECT_TRUE(readFile(target) == "the user's file");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    // The dangling link's target must not have been created by any of the attempts.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("nowhere"))));

    QString error;
    // This comes last because it overwrites the content that the checks above need to find
    // unchanged.
    EXPECT_TRUE(InflateGzipFile(source, existing, TclGzipTarget::ReplaceFile, error)) << error.toStdString();
    EXPECT_TRUE(readFile(existing) == "new data");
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
        // Reading this process's memory at offset 0, which is never mapped, fails with an I/O error.
        {"unreadable source", QStringLiteral("/proc/self/mem"), path(QStringLiteral("from memory.mp3")),
         QStringLiteral("Cannot read \"/proc/self/mem\": %1").arg(systemText(EIO))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        QString error;
        EXPECT_FALSE(InflateGzipFile(c.source, c.destination, TclGzipTarget::NewFile, error));
        EXPECT_EQ(error, c.error);
    }
    // A missing source must not leave an empty destination behind, and a missing folder must not
    // be created on the way.
    EXPECT_FALSE(QFile::exists(notCreated));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("no such folder"))));

    // A file that may not grow stands for a full disk: the first write fails at once.
    const QString notWritten = path(QStringLiteral("not written.mp3"));
    QString error;
    {
        // The limit holds for the whole process, including a test log redirected to a file, so the
        // scope covers the one call and the checks wait until it has ended.
        const NoFileGrowth noGrowth;
        EXPECT_FALSE(InflateGzipFile(body, notWritten, TclGzipTarget::NewFile, error));
    }
    EXPECT_EQ(error, QStringLiteral("Cannot write \"%1\": %2").arg(notWritten, systemText(EFBIG)));
    EXPECT_FALSE(QFile::exists(notWritten));
}

TEST_F(GzipInflate, ABodyCutAnywhereFails) {
    // About a thousandfold compression: each few dozen bytes of the body fill a write buffer, so the cuts
    // below also fall where the body ends just as zlib has filled the output and still holds more of it.
    const QByteArray data(1024 * 1024, 'a');
    const QByteArray body = gzipMember(data);
    // With more than 256 bytes, even the longest cut below loses something, so each of them must
    // fail.
    ASSERT_GT(body.size(), 256);
    const QString destination = path(QStringLiteral("cut"));
    // The cuts start at 1 because a body of 0 bytes is a valid empty one.
    for (qsizetype cut = 1; cut <= 256; ++cut) {
        SCOPED_TRACE(cut);
        QString error;
        EXPECT_FALSE(InflateGzipFile(writeFile(QStringLiteral("cut.gz~"), body.left(cut)), destination,
                                     TclGzipTarget::NewFile, error));
        // This also prepares the next round: a leftover would make NewFile refuse the name, and
        // the call would then fail for a reason other than the cut.
        EXPECT_FALSE(QFile::exists(destination));
    }
    QString error;
    // The uncut body inflates to the same destination, which shows that the failures above came
    // from the cuts and not from the data or the path.
    EXPECT_TRUE(InflateGzipFile(writeFile(QStringLiteral("whole.gz~"), body), destination,
                                TclGzipTarget::NewFile, error));
    EXPECT_TRUE(readFile(destination) == data);
}
