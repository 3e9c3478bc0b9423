/*
 * Builds the error type, the positioning and the default positioned writes on the virtual Size and
 * Write. WriteBlocksAt goes through WriteAt, which moves the stream's one position and then calls
 * Write.
 */
#include "clStream.h"

#include "inet/clSystemError_linux.h"

EclStreamError::EclStreamError(const QString &AMessage, int AErrorCode)
    : std::runtime_error(AMessage.toStdString()), FErrorCode(AErrorCode) {}

EclStreamError EclStreamError::FromErrno(const QString &AAction, int AErrorCode) {
    return EclStreamError(AAction + QStringLiteral(": ") + TclStream::SystemErrorText(AErrorCode),
                          AErrorCode);
}

void TclStream::SetPosition(qint64 APosition) {
    if (APosition >= 0)
        FPosition = APosition;
}

qint64 TclStream::Seek(qint64 AOffset, TclSeekOrigin AOrigin) {
    switch (AOrigin) {
    case soBeginning:
        SetPosition(AOffset);
        break;
    case soCurrent:
        SetPosition(FPosition + AOffset);
        break;
    case soEnd:
        // The offset is added to the size, so -10 means ten bytes before the end; a sum below zero
        // leaves the position unchanged.
        SetPosition(Size() + AOffset);
        break;
    }
    return FPosition;
}

qint64 TclStream::WriteAt(qint64 APosition, const void *ABuffer, qint64 ACount, int &AErrorCode) {
    SetPosition(APosition);
    const qint64 written = Write(ABuffer, ACount);
    // LastErrorCode counts only after a short write.
    AErrorCode = written < ACount ? LastErrorCode() : 0;
    return written;
}

qint64 TclStream::WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks, int &AErrorCode) {
    qint64 written = 0;
    AErrorCode = 0;
    for (const TclWriteBlock &block : ABlocks) {
        // Each call resets AErrorCode, so stopping at the first short block keeps its error.
        // Blocks of 4 and 6 bytes from position 100 land at 100 and 104.
        const qint64 stored = WriteAt(APosition + written, block.FData, block.FSize, AErrorCode);
        written += stored;
        if (stored < block.FSize)
            break;
    }
    return written;
}

QString TclStream::LastErrorText() const {
    return SystemErrorText(FLastErrorCode);
}

QString TclStream::SystemErrorText(int AErrorCode) {
    return SystemErrorMessage(AErrorCode).value_or(QStringLiteral("Unknown error %1").arg(AErrorCode));
}
