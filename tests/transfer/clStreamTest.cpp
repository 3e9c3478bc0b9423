#include "transfer/clFileStream.h"
#include "transfer/clMappedFileStream.h"
#include "transfer/clMemoryStream.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace {
QByteArray readFile(const QString &AFileName) {
    QFile file(AFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &AFileName, const QByteArray &AContent) {
    QFile file(AFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(AContent), AContent.size());
}

QByteArray readAll(TclStream &AStream) {
    QByteArray content(AStream.Size(), '\0');
    AStream.SetPosition(0);
    EXPECT_EQ(AStream.Read(content.data(), content.size()), content.size());
    return content;
}

// Each kind of stream, created with a size; the file kinds keep their file for a look from outside.
struct StreamKind {
    const char *name;
    std::function<std::unique_ptr<TclStream>(const QString &AFileName, qint64 ASize)> create;
    bool hasFile;
};

const StreamKind streamKinds[] = {
    {"file",
     [](const QString &AFileName, qint64 ASize) {
         auto stream = std::make_unique<TclFileStream>(AFileName, fmCreate);
         stream->SetSize(ASize);
         return std::unique_ptr<TclStream>(std::move(stream));
     },
     true},
    {"mapped",
     [](const QString &AFileName, qint64 ASize) {
         return std::unique_ptr<TclStream>(std::make_unique<TclMappedFileStream>(AFileName, fmCreate, ASize));
     },
     true},
    {"memory",
     [](const QString &, qint64 ASize) {
         auto stream = std::make_unique<TclMemoryStream>();
         stream->SetSize(ASize);
         return std::unique_ptr<TclStream>(std::move(stream));
     },
     false},
};

class Stream : public ::testing::TestWithParam<StreamKind> {
protected:
    QString fileName() const { return FDir.filePath(QStringLiteral("target.vdl")); }
    QTemporaryDir FDir;
};

// The file of a file stream is only sure to hold what was written once the stream is gone.
QByteArray contentAfterClose(std::unique_ptr<TclStream> AStream, const StreamKind &AKind,
                             const QString &AFileName) {
    QByteArray content = readAll(*AStream);
    AStream.reset();
    return AKind.hasFile ? readFile(AFileName) : content;
}
} // namespace

TEST_P(Stream, WritesLandAtTheirPositionsWithinTheSize) {
    std::unique_ptr<TclStream> stream = GetParam().create(fileName(), 100);
    ASSERT_EQ(stream->Size(), 100);
    EXPECT_EQ(stream->Position(), 0);

    QByteArray expected(100, '\0');
    struct Write {
        qint64 position;
        QByteArray data;
    } writes[] = {{90, "0123456789"}, {0, "head"}, {40, "middle"}, {2, "XY"}, {44, "LE"}};
    for (const Write &write : writes) {
        stream->SetPosition(write.position);
        EXPECT_EQ(stream->Write(write.data.constData(), write.data.size()), write.data.size());
        EXPECT_EQ(stream->LastErrorCode(), 0);
        EXPECT_EQ(stream->Position(), write.position + write.data.size());
        expected.replace(write.position, write.data.size(), write.data);
    }
    EXPECT_EQ(stream->Size(), 100);

    char buffer[8] = {};
    stream->SetPosition(40);
    EXPECT_EQ(stream->Read(buffer, 6), 6);
    EXPECT_EQ(QByteArray(buffer, 6), QByteArray("middLE"));
    stream->SetPosition(97);
    EXPECT_EQ(stream->Read(buffer, 8), 3); // only what is there
    EXPECT_EQ(stream->Read(buffer, 8), 0);

    EXPECT_EQ(contentAfterClose(std::move(stream), GetParam(), fileName()), expected);
}

TEST_P(Stream, SeeksFromEachOriginAndIgnoresNegativePositions) {
    std::unique_ptr<TclStream> stream = GetParam().create(fileName(), 50);
    EXPECT_EQ(stream->Seek(10, soBeginning), 10);
    EXPECT_EQ(stream->Seek(5, soCurrent), 15);
    EXPECT_EQ(stream->Seek(-20, soEnd), 30);
    EXPECT_EQ(stream->Seek(-31, soCurrent), 30);
    stream->SetPosition(-1);
    EXPECT_EQ(stream->Position(), 30);
}

TEST_P(Stream, SetSizeKeepsTheBytesWithinTheNewSize) {
    std::unique_ptr<TclStream> stream = GetParam().create(fileName(), 10);
    stream->Write("abcdefghij", 10);
    stream->SetSize(4);
    EXPECT_EQ(stream->Size(), 4);
    stream->SetSize(8);
    stream->SetSize(-5); // ignored
    EXPECT_EQ(stream->Size(), 8);
    EXPECT_EQ(contentAfterClose(std::move(stream), GetParam(), fileName()), QByteArray("abcd\0\0\0\0", 8));
}

// Two parts of one download write at the same time, as the transfer threads do: through WriteAt, under the
// download's lock unless the stream takes concurrent positioned writes.
TEST_P(Stream, PartsWrittenFromTwoThreadsLandAtTheirOwnPositions) {
    constexpr qint64 blockSize = 8192;
    constexpr int blocksPerPart = 64;
    constexpr qint64 partSize = blockSize * blocksPerPart;
    std::unique_ptr<TclStream> stream = GetParam().create(fileName(), 2 * partSize);
    std::mutex dataAccessor;

    auto writePart = [&](int APart) {
        QByteArray block(blockSize, '\0');
        for (int i = 0; i < blocksPerPart; ++i) {
            block.fill(static_cast<char>('A' + APart * 16 + i % 16));
            std::unique_lock<std::mutex> lock;
            if (!stream->ConcurrentWritesAt())
                lock = std::unique_lock<std::mutex>(dataAccessor);
            int errorCode = -1;
            ASSERT_EQ(
                stream->WriteAt(APart * partSize + i * blockSize, block.constData(), blockSize, errorCode),
                blockSize);
            ASSERT_EQ(errorCode, 0);
        }
    };
    std::thread first(writePart, 0);
    std::thread second(writePart, 1);
    first.join();
    second.join();

    const QByteArray content = contentAfterClose(std::move(stream), GetParam(), fileName());
    ASSERT_EQ(content.size(), 2 * partSize);
    for (int part = 0; part < 2; ++part) {
        for (int i = 0; i < blocksPerPart; ++i) {
            const QByteArray expected(blockSize, static_cast<char>('A' + part * 16 + i % 16));
            ASSERT_EQ(content.mid(part * partSize + i * blockSize, blockSize), expected)
                << "part " << part << ", block " << i;
        }
    }
}

// A transfer thread stores the blocks it read since its last hand-over with one gathered write.
TEST_P(Stream, GatheredBlocksLandOneAfterTheOtherAtTheirPosition) {
    std::unique_ptr<TclStream> stream = GetParam().create(fileName(), 40);
    stream->Write("0123456789", 10);
    const TclWriteBlock blocks[] = {{"abc", 3}, {"", 0}, {"defghij", 7}, {"k", 1}};
    int errorCode = -1;
    EXPECT_EQ(stream->WriteBlocksAt(4, blocks, errorCode), 11);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(stream->WriteBlocksAt(15, {}, errorCode), 0);
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(contentAfterClose(std::move(stream), GetParam(), fileName()).left(15),
              QByteArray("0123abcdefghijk"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Stream, ::testing::ValuesIn(streamKinds),
                         [](const auto &AInfo) { return std::string(AInfo.param.name); });

TEST(FileStream, CreateTruncatesAndReadWriteKeepsTheContent) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("a.vdl"));
    writeFile(fileName, "previous content");
    {
        TclFileStream stream(fileName, fmOpenReadWrite);
        EXPECT_EQ(stream.Size(), 16);
        stream.SetPosition(9);
        stream.Write("CONTENT", 7);
    }
    EXPECT_EQ(readFile(fileName), QByteArray("previous CONTENT"));
    {
        TclFileStream stream(fileName, fmCreate);
        EXPECT_EQ(stream.Size(), 0);
        // Writing past the end grows the file; the gap reads as zero.
        stream.SetPosition(3);
        EXPECT_EQ(stream.Write("x", 1), 1);
    }
    EXPECT_EQ(readFile(fileName), QByteArray("\0\0\0x", 4));
}

// No mode writes through a link at the name, whether its target exists or not, and a new file never
// takes the place of an existing one.
TEST(FileStream, NoModeOpensThroughALinkAndANewFileKeepsAnExistingOne) {
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.mp3"));
    const QString missingTarget = dir.filePath(QStringLiteral("missing.mp3"));
    const QString link = dir.filePath(QStringLiteral("link.vdl"));
    const QString danglingLink = dir.filePath(QStringLiteral("dangling.vdl"));
    const QString existing = dir.filePath(QStringLiteral("existing.vdl"));
    writeFile(target, "target");
    writeFile(existing, "existing");
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(QFile::link(missingTarget, danglingLink));
    const struct {
        QString fileName;
        TclFileOpenMode mode;
        const char *reason;
    } cases[] = {
        {link, fmCreate, "symbolic link"},
        {link, fmCreateNew, "symbolic link"},
        {link, fmOpenReadWrite, "symbolic link"},
        {danglingLink, fmCreate, "symbolic link"},
        {danglingLink, fmCreateNew, "symbolic link"},
        {existing, fmCreateNew, "exists already"},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.fileName.toStdString() + " " + std::to_string(refused.mode));
        try {
            TclFileStream stream(refused.fileName, refused.mode);
            ADD_FAILURE() << "opened";
        } catch (const EclStreamError &error) {
            EXPECT_NE(std::string(error.what()).find(refused.reason), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(readFile(target), QByteArray("target"));
    EXPECT_EQ(readFile(existing), QByteArray("existing"));
    EXPECT_FALSE(QFile::exists(missingTarget));
    TclFileStream created(dir.filePath(QStringLiteral("new.vdl")), fmCreateNew);
    EXPECT_EQ(created.Size(), 0);
}

TEST(FileStream, AMissingFileOrFolderIsAClearError) {
    QTemporaryDir dir;
    const QString missing[] = {dir.filePath(QStringLiteral("missing.vdl")),
                               dir.filePath(QStringLiteral("no/such/folder/a.vdl"))};
    for (const QString &fileName : missing) {
        SCOPED_TRACE(fileName.toStdString());
        try {
            TclFileStream stream(fileName,
                                 fileName.contains(QLatin1String("folder")) ? fmCreate : fmOpenReadWrite);
            ADD_FAILURE() << "opened";
        } catch (const EclStreamError &error) {
            EXPECT_EQ(error.ErrorCode(), ENOENT);
            EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find(fileName.toStdString()), std::string::npos)
                << error.what();
        }
        EXPECT_THROW(TclMappedFileStream(fileName, fmOpenReadWrite, 10), EclStreamError);
    }
}

// /dev/full refuses every write with "no space", as a full disk does.
TEST(FileStream, AWriteToAFullDiskFallsShortWithTheSystemsText) {
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "/dev/full is missing";
    TclFileStream stream(QStringLiteral("/dev/full"), fmOpenReadWrite);
    const QByteArray block(8192, 'x');
    EXPECT_LT(stream.Write(block.constData(), block.size()), block.size());
    EXPECT_EQ(stream.LastErrorCode(), ENOSPC);
    EXPECT_EQ(stream.LastErrorText(), QStringLiteral("No space left on device"));
    EXPECT_EQ(stream.Position(), 0);
}

namespace {
// Lowers this process's file size limit and lets writes past it fail with EFBIG instead of a signal.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t ALimit) {
        FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &FPrevious);
        rlimit lowered = FPrevious;
        lowered.rlim_cur = ALimit;
        FActive = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &FPrevious);
        std::signal(SIGXFSZ, FPreviousHandler);
    }
    bool Active() const { return FActive; }

private:
    rlimit FPrevious{};
    void (*FPreviousHandler)(int) = nullptr;
    bool FActive = false;
};
} // namespace

TEST(FileStream, AWriteCutByTheFileSizeLimitReportsWhatWasStored) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("limited.vdl"));
    FileSizeLimit limit(10000);
    ASSERT_TRUE(limit.Active());
    TclFileStream stream(fileName, fmCreate);
    const QByteArray block(8192, 'x');
    EXPECT_EQ(stream.Write(block.constData(), block.size()), block.size());
    EXPECT_EQ(stream.Write(block.constData(), block.size()), 10000 - 8192);
    EXPECT_EQ(stream.LastErrorCode(), EFBIG);
    EXPECT_EQ(stream.LastErrorText(), QStringLiteral("File too large"));
    EXPECT_EQ(stream.Position(), 10000);
    int errorCode = 0;
    EXPECT_EQ(stream.WriteAt(9000, block.constData(), 4096, errorCode), 1000);
    EXPECT_EQ(errorCode, EFBIG);
    const TclWriteBlock blocks[] = {{block.constData(), 4096}, {block.constData(), 4096}, {block.constData(), 4096}};
    EXPECT_EQ(stream.WriteBlocksAt(4000, blocks, errorCode), 6000);
    EXPECT_EQ(errorCode, EFBIG);
    EXPECT_THROW(stream.SetSize(20000), EclStreamError);
}

// A mapped file that cannot get its blocks fails when it is made, never later with a fatal signal.
TEST(MappedFileStream, AFileThatCannotBeSizedFailsWhenItIsMade) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("mapped.vdl"));
    FileSizeLimit limit(1 << 20);
    ASSERT_TRUE(limit.Active());
    try {
        TclMappedFileStream stream(fileName, fmCreate, 4 << 20);
        ADD_FAILURE() << "sized beyond the limit";
    } catch (const EclStreamError &error) {
        EXPECT_EQ(error.ErrorCode(), EFBIG);
        EXPECT_NE(std::string(error.what()).find("File too large"), std::string::npos) << error.what();
    }
}

TEST(MappedFileStream, WritesPastTheSizeStoreOnlyWhatFits) {
    QTemporaryDir dir;
    const QString fileName = dir.filePath(QStringLiteral("mapped.vdl"));
    {
        TclMappedFileStream stream(fileName, fmCreate, 8);
        stream.SetPosition(5);
        EXPECT_EQ(stream.Write("abcdef", 6), 3);
        EXPECT_EQ(stream.LastErrorCode(), EFBIG);
        EXPECT_EQ(stream.Write("z", 1), 0);
        EXPECT_EQ(stream.Position(), 8);
        EXPECT_EQ(stream.Size(), 8);
    }
    EXPECT_EQ(readFile(fileName), QByteArray("\0\0\0\0\0abc", 8));
    {
        // Reopened for a resume: the content stays.
        TclMappedFileStream stream(fileName, fmOpenReadWrite, 8);
        stream.Write("12", 2);
        TclMappedFileStream empty(dir.filePath(QStringLiteral("empty.vdl")), fmCreate, 0);
        EXPECT_EQ(empty.Size(), 0);
        EXPECT_EQ(empty.Write("x", 1), 0);
    }
    EXPECT_EQ(readFile(fileName), QByteArray("12\0\0\0abc", 8));
}

TEST(MemoryStream, GrowsAsItIsWritten) {
    TclMemoryStream stream;
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Write("ab", 2), 2);
    stream.SetPosition(5);
    EXPECT_EQ(stream.Write("c", 1), 1);
    EXPECT_EQ(stream.Memory(), QByteArray("ab\0\0\0c", 6));
}
