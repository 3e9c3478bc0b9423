#include "clNativeFile.h"

#include "clStream.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <vector>

// Positions and sizes go unchanged into pread, pwrite and ftruncate: a 32-bit off_t would cut them at 2 GiB.
static_assert(sizeof(off_t) == sizeof(qint64), "file offsets must be 64 bits wide (_FILE_OFFSET_BITS=64)");

namespace {
// Positioned transfers may move fewer bytes than asked for (signals, pipes, limits); the rest is tried
// again, so a shortfall only ever means an error (or the end of the file when reading).
template <typename Transfer> qint64 transferAll(qint64 ACount, int &AErrorCode, Transfer transfer) {
    qint64 done = 0;
    AErrorCode = 0;
    while (done < ACount) {
        const ssize_t moved = transfer(done);
        if (moved > 0) {
            done += moved;
        } else if (moved == 0) {
            break;
        } else if (errno != EINTR) {
            AErrorCode = errno;
            break;
        }
    }
    return done;
}

int openFlags(TclFileOpenMode AMode) {
    // O_EXCL refuses any existing name, a link included; O_NOFOLLOW refuses a link as the last name.
    switch (AMode) {
    case fmCreate:
        return O_CREAT | O_TRUNC | O_NOFOLLOW;
    case fmCreateNew:
        return O_CREAT | O_EXCL;
    case fmOpenReadWrite:
        return O_NOFOLLOW;
    }
    return 0;
}

// The system's text alone would not say what is wrong with the name.
EclStreamError openError(const QString &AFileName, TclFileOpenMode AMode, int AErrorCode) {
    const QString action = QStringLiteral("Cannot open \"%1\"").arg(AFileName);
    struct stat status {};
    const bool isLink =
        ::lstat(QFile::encodeName(AFileName).constData(), &status) == 0 && S_ISLNK(status.st_mode);
    if ((AErrorCode == ELOOP || AErrorCode == EEXIST) && isLink)
        return EclStreamError(
            action + QStringLiteral(": it is a symbolic link, which is never written through"), AErrorCode);
    if (AErrorCode == EEXIST && AMode == fmCreateNew)
        return EclStreamError(action + QStringLiteral(": a file of that name exists already and is kept"),
                              AErrorCode);
    return EclStreamError::FromErrno(action, AErrorCode);
}

} // namespace

TclNativeFile::TclNativeFile(const QString &AFileName, TclFileOpenMode AMode) : FFileName(AFileName) {
    const int flags = O_RDWR | O_CLOEXEC | openFlags(AMode);
    do {
        FHandle = ::open(QFile::encodeName(AFileName).constData(), flags, 0666);
    } while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0)
        throw openError(AFileName, AMode, errno);
}

TclNativeFile::~TclNativeFile() {
    ::close(FHandle);
}

qint64 TclNativeFile::ReadAt(qint64 APosition, void *ABuffer, qint64 ACount, int &AErrorCode) const {
    return transferAll(ACount, AErrorCode, [&](qint64 done) {
        return ::pread(FHandle, static_cast<char *>(ABuffer) + done, ACount - done, APosition + done);
    });
}

qint64 TclNativeFile::WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks,
                                   int &AErrorCode) const {
    std::vector<iovec> left;
    left.reserve(ABlocks.size());
    qint64 count = 0;
    for (const TclWriteBlock &block : ABlocks) {
        left.push_back({const_cast<char *>(block.FData), static_cast<size_t>(block.FSize)});
        count += block.FSize;
    }
    auto next = left.begin();
    qint64 passed = 0;
    const qint64 written = transferAll(count, AErrorCode, [&](qint64 done) {
        // A short write goes on from the first byte it did not store.
        for (qint64 skip = done - passed; skip > 0;) {
            const qint64 step = qMin(skip, static_cast<qint64>(next->iov_len));
            next->iov_base = static_cast<char *>(next->iov_base) + step;
            next->iov_len -= static_cast<size_t>(step);
            skip -= step;
            if (next->iov_len == 0)
                ++next;
        }
        passed = done;
        const int vectors = static_cast<int>(qMin<qint64>(left.end() - next, IOV_MAX));
        return ::pwritev(FHandle, &*next, vectors, APosition + done);
    });
    // A write that stores nothing without an error code would otherwise look like success.
    if (written < count && AErrorCode == 0)
        AErrorCode = EIO;
    return written;
}

qint64 TclNativeFile::Size() const {
    struct stat status {};
    if (::fstat(FHandle, &status) != 0)
        throw EclStreamError::FromErrno(QStringLiteral("Cannot read the size of \"%1\"").arg(FFileName),
                                        errno);
    return status.st_size;
}

void TclNativeFile::Truncate(qint64 ASize) const {
    int result;
    do {
        result = ::ftruncate(FHandle, ASize);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        throw EclStreamError::FromErrno(QStringLiteral("Cannot set the size of \"%1\"").arg(FFileName),
                                        errno);
}

void TclNativeFile::Reserve(qint64 ASize) const {
    if (ASize <= 0)
        return;
    int result;
    do {
        result = ::posix_fallocate(FHandle, 0, ASize); // returns the error instead of setting errno
    } while (result == EINTR);
    if (result != 0)
        throw EclStreamError::FromErrno(
            QStringLiteral("Cannot reserve %1 bytes for \"%2\"").arg(ASize).arg(FFileName), result);
}
