#pragma once
// A seekable byte stream. The parts of one download write into one stream from several threads with WriteAt;
// they hold the download's lock around it unless the stream takes concurrent positioned writes.
// Read and Write never throw: they return the bytes actually moved, and a shortfall caused by the system
// (a full disk, a file size limit) leaves its errno in LastErrorCode. Opening and SetSize throw
// EclStreamError, which carries the system's text.

#include <QString>
#include <QtGlobal>

#include <span>
#include <stdexcept>

class EclStreamError : public std::runtime_error {
public:
    EclStreamError(const QString &AMessage, int AErrorCode);
    // errno of the failing call.
    int ErrorCode() const { return FErrorCode; }

    // "<AAction>: <system text>" for an errno value.
    static EclStreamError FromErrno(const QString &AAction, int AErrorCode);

private:
    int FErrorCode;
};

enum TclSeekOrigin { soBeginning, soCurrent, soEnd };

// One buffer of a gathered write.
struct TclWriteBlock {
    const char *FData;
    qint64 FSize;
};

class TclStream {
public:
    TclStream() = default;
    TclStream(const TclStream &) = delete;
    TclStream &operator=(const TclStream &) = delete;
    virtual ~TclStream() = default;

    virtual qint64 Size() const = 0;
    // Grows or shrinks the stream; the position stays. Throws EclStreamError; a negative size is ignored.
    virtual void SetSize(qint64 ASize) = 0;

    qint64 Position() const { return FPosition; }
    // A negative position is ignored; a position past the end is allowed where the stream can grow.
    void SetPosition(qint64 APosition);
    // Returns the new position.
    qint64 Seek(qint64 AOffset, TclSeekOrigin AOrigin);

    // Reads up to ACount bytes at the position and moves it on; fewer at the end, 0 past it.
    virtual qint64 Read(void *ABuffer, qint64 ACount) = 0;
    // Writes ACount bytes at the position and moves it on by the bytes stored. Fewer than ACount means
    // failure: LastErrorCode tells why.
    virtual qint64 Write(const void *ABuffer, qint64 ACount) = 0;

    // Writes ACount bytes at APosition; returns the bytes stored and sets AErrorCode (errno, 0 when all were
    // stored). The stream's own position and LastErrorCode may change: with several writers, the caller holds
    // their lock unless ConcurrentWritesAt is true.
    virtual qint64 WriteAt(qint64 APosition, const void *ABuffer, qint64 ACount, int &AErrorCode);
    // Writes the blocks one after the other from APosition, as one WriteAt of their bytes would.
    virtual qint64 WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks, int &AErrorCode);
    // True when WriteAt touches no state of the stream, so that writers of disjoint ranges need no lock.
    virtual bool ConcurrentWritesAt() const { return false; }

    // errno of the last Read or Write that fell short for a system reason; 0 after one that did not.
    int LastErrorCode() const { return FLastErrorCode; }
    // The system's text for LastErrorCode.
    QString LastErrorText() const;
    static QString SystemErrorText(int AErrorCode);

protected:
    void MovePosition(qint64 ADelta) { FPosition += ADelta; }
    void SetLastErrorCode(int AValue) { FLastErrorCode = AValue; }

private:
    qint64 FPosition = 0;
    int FLastErrorCode = 0;
};
