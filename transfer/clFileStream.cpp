/*
 * Read and Write work at the stream's own position, move it by the count the file reports and
 * store the error code in the stream. The positioned writes go straight to the file and hand their
 * error to the caller, so they leave both position and stored error alone.
 */
#include "clFileStream.h"

TclFileStream::TclFileStream(const QString &AFileName, TclFileOpenMode AMode) : FFile(AFileName, AMode) {}

qint64 TclFileStream::Size() const {
    return FFile.Size();
}

void TclFileStream::SetSize(qint64 ASize) {
    // A negative size is ignored: the file keeps its length.
    if (ASize >= 0)
        FFile.Truncate(ASize);
}

qint64 TclFileStream::Read(void *ABuffer, qint64 ACount) {
    int errorCode = 0;
    // A count of zero or less never reaches the file; it reads nothing and resets the stored error
    // to 0.
    const qint64 read = ACount > 0 ? FFile.ReadAt(Position(), ABuffer, ACount, errorCode) : 0;
    SetLastErrorCode(errorCode);
    MovePosition(read);
    return read;
}

qint64 TclFileStream::Write(const void *ABuffer, qint64 ACount) {
    int errorCode = 0;
    const qint64 written = WriteAt(Position(), ABuffer, ACount, errorCode);
    SetLastErrorCode(errorCode);
    MovePosition(written);
    return written;
}

qint64 TclFileStream::WriteAt(qint64 APosition, const void *ABuffer, qint64 ACount, int &AErrorCode) {
    const TclWriteBlock block{static_cast<const char *>(ABuffer), ACount};
    return WriteBlocksAt(APosition, {&block, 1}, AErrorCode);
}

qint64 TclFileStream::WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks, int &AErrorCode) {
    return FFile.WriteBlocksAt(APosition, ABlocks, AErrorCode);
}
