/*
 * Keeps the stream's bytes in one QByteArray whose length is the stream's size. Read stops at that
 * length. Write extends the array before it copies, so a failed growth stores nothing and leaves
 * the position where it was.
 */
#include "clMemoryStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

void TclMemoryStream::SetSize(qint64 ASize) {
    if (ASize < 0)
        return;
    try {
        FData.resize(ASize, '\0');
    } catch (const std::bad_alloc &) {
        throw EclStreamError::FromErrno(
            QStringLiteral("Cannot size the memory stream to %1 bytes").arg(ASize), ENOMEM);
    }
}

qint64 TclMemoryStream::Read(void *ABuffer, qint64 ACount) {
    const qint64 count = std::clamp<qint64>(FData.size() - Position(), 0, std::max<qint64>(ACount, 0));
    if (count > 0)
        std::memcpy(ABuffer, FData.constData() + Position(), static_cast<size_t>(count));
    SetLastErrorCode(0);
    MovePosition(count);
    return count;
}

qint64 TclMemoryStream::Write(const void *ABuffer, qint64 ACount) {
    SetLastErrorCode(0);
    if (ACount <= 0)
        return 0;
    // At position 8 of a 5-byte stream, a write of 4 bytes gives end 12: bytes 5 to 7 stay zero
    // and 8 to 11 take the data.
    const qint64 end = Position() + ACount;
    if (end > FData.size()) {
        try {
            FData.resize(end, '\0');
        } catch (const std::bad_alloc &) {
            SetLastErrorCode(ENOMEM);
            return 0;
        }
    }
    std::memcpy(FData.data() + Position(), ABuffer, static_cast<size_t>(ACount));
    MovePosition(ACount);
    return ACount;
}
