#pragma once
// A file as a stream, written with positioned writes: one system call per write, also for a gathered one.

#include "clNativeFile.h"
#include "clStream.h"

class TclFileStream : public TclStream {
public:
    // Throws EclStreamError with the system's text.
    TclFileStream(const QString &AFileName, TclFileOpenMode AMode);

    qint64 Size() const override;
    // Sets the file's length; new bytes read as zero.
    void SetSize(qint64 ASize) override;
    qint64 Read(void *ABuffer, qint64 ACount) override;
    qint64 Write(const void *ABuffer, qint64 ACount) override;
    // One pwrite: the kernel keeps writes at disjoint positions apart, and the stream's state is untouched.
    qint64 WriteAt(qint64 APosition, const void *ABuffer, qint64 ACount, int &AErrorCode) override;
    qint64 WriteBlocksAt(qint64 APosition, std::span<const TclWriteBlock> ABlocks, int &AErrorCode) override;
    bool ConcurrentWritesAt() const override { return true; }

    QString FileName() const { return FFile.FileName(); }

private:
    TclNativeFile FFile;
};
