/*
 * Copies bytes between the caller's buffers and a memory mapping of the file. SetSize builds and
 * replaces that mapping, also for the constructor. Read and Write clamp each transfer to FSize, so
 * neither touches FMapping while it is empty.
 */
#include "clMappedFileStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

TclMappedFileStream::TclMappedFileStream(const QString &AFileName, TclFileOpenMode AMode, qint64 ASize)
    : FFile(AFileName, AMode) {
    SetSize(std::max<qint64>(ASize, 0));
}

void TclMappedFileStream::SetSize(qint64 ASize) {
    if (ASize < 0)
        return;
    // The old mapping and size go first: if a call below throws, the stream is left empty, not
    // with a size that has no mapping behind it.
    FMapping.reset();
    FSize = 0;
    FFile.Truncate(ASize);
    FFile.Reserve(ASize);
    if (ASize > 0)
        FMapping = std::make_unique<TclFileMapping>(FFile, ASize);
    FSize = ASize;
}

qint64 TclMappedFileStream::Read(void *ABuffer, qint64 ACount) {
    const qint64 count = std::clamp<qint64>(FSize - Position(), 0, std::max<qint64>(ACount, 0));
    if (count > 0)
        std::memcpy(ABuffer, FMapping->Data() + Position(), static_cast<size_t>(count));
    SetLastErrorCode(0);
    MovePosition(count);
    return count;
}

qint64 TclMappedFileStream::Write(const void *ABuffer, qint64 ACount) {
    if (ACount <= 0) {
        SetLastErrorCode(0);
        return 0;
    }
    const qint64 count = std::clamp<qint64>(FSize - Position(), 0, ACount);
    if (count > 0)
        std::memcpy(FMapping->Data() + Position(), ABuffer, static_cast<size_t>(count));
    SetLastErrorCode(count < ACount ? EFBIG : 0);
    MovePosition(count);
    return count;
}
